/*
 * Exercises the shared GUI building blocks under QtTest: the screen stack and dialog helper that
 * hand their results to coroutines, the order of window setup steps, the icon font, the themed
 * style sheet, transient notices, the accessible scroll area, and two start-up failures of the
 * built executable run as a child process. The file-local capture coroutine is the bridge for the
 * first two: it awaits a OneShot and writes the value into an optional that the test then polls
 * with QTRY_ macros, so results appear only after the event loop has turned. initTestCase puts
 * QStandardPaths into test mode before any other slot runs.
 */
#include "theme/app_theme.h"
#include "ui/dialog_helper.h"
#include "ui/icons.h"
#include "ui/navigator.h"
#include "ui/notices.h"
#include "ui/scroll_area_accessible.h"
#include "ui/window_control.h"

#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <qcorotask.h>

#include <optional>

namespace {

// Begins awaiting as soon as it is called and stores the value once the OneShot yields. The
// returned task is dropped by every caller, so the result is seen only through into, which must
// outlive the await.
template<typename T>
QCoro::Task<> capture(OneShot<T> shot, std::optional<T> &into)
{
    // Suspends until the shot fires; until then into stays empty, which is why the tests wait on
    // has_value() with QTRY_VERIFY instead of checking it once.
    into = co_await shot;
}

} // namespace

class GuiKitTest : public QObject
{
    Q_OBJECT

private slots:
    // Test mode points QStandardPaths' writable locations at separate test folders, so the slots
    // below do not read or write the user's real settings and data.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // Covers the three ways a pushed screen can leave the navigator (popped with a value,
    // replaced, deleted) and that the bottom screen stays.
    void navigatorYieldsTheResultEachScreenLeavesWith()
    {
        Navigator navigator;
        // The root is pushed first and is the floor of the stack for the rest of the test.
        auto *root = new QWidget;
        navigator.push(root);

        // Popped with a result.
        auto *settings = new QWidget;
        std::optional<QVariant> popped;
        // The awaitable that push returns yields whatever value is later passed to pop for this
        // screen.
        capture(navigator.push(settings), popped);
        QCOMPARE(navigator.top(), settings);
        // QPointer becomes null when settings is destroyed, so it shows that popping deletes the
        // screen, possibly later, hence the QTRY_VERIFY.
        QPointer<QWidget> gone(settings);
        // pop with a widget succeeds only for the top screen; root lies under settings, so it
        // returns false and the stack is unchanged.
        QVERIFY(!navigator.pop(root, true)); // not the top one
        QVERIFY(navigator.pop(settings, true));
        QTRY_VERIFY(popped.has_value());
        QCOMPARE(*popped, QVariant(true));
        QCOMPARE(navigator.top(), root);
        QTRY_VERIFY(gone.isNull());

        // Replaced: no result, and the replaced screen is off the stack.
        auto *first = new QWidget;
        std::optional<QVariant> replaced;
        capture(navigator.push(first), replaced);
        auto *second = new QWidget;
        navigator.replace(second);
        QTRY_VERIFY(replaced.has_value());
        // A replaced screen does not get a result, so its awaiter gets an invalid QVariant.
        QVERIFY(!replaced->isValid());
        QVERIFY(!navigator.contains(first));
        // Two screens remain: root and second, with first gone from the stack.
        QCOMPARE(navigator.depth(), 2);

        // Deleted while on the stack: no result, the one below shows.
        std::optional<QVariant> deleted;
        auto *doomed = new QWidget;
        capture(navigator.push(doomed), deleted);
        // Deleted directly and not through the navigator: the stack must drop it, give its awaiter
        // an invalid QVariant and show the screen below.
        delete doomed;
        QTRY_VERIFY(deleted.has_value());
        QVERIFY(!deleted->isValid());
        QCOMPARE(navigator.top(), second);
        QCOMPARE(navigator.currentWidget(), second);

        // The last screen is never popped.
        navigator.pop();
        // The stack is root and second: the first pop removes second and the second pop is
        // refused, leaving depth 1.
        navigator.pop();
        QCOMPARE(navigator.depth(), 1);
        QCOMPARE(navigator.top(), root);
    }

    // DialogHelper::open shows the dialog as modal without blocking in exec(), and its result
    // reaches the awaiting coroutine.
    void dialogHelperYieldsTheAnswerWithoutANestedLoop()
    {
        QWidget parent;
        auto *dialog = new QDialog(&parent);
        std::optional<int> answer;
        capture(DialogHelper::open(dialog), answer);
        QVERIFY(dialog->isVisible());
        QVERIFY(dialog->isModal());
        // Still empty after open has returned, which shows that open did not wait in a nested loop
        // for the dialog to close.
        QVERIFY(!answer.has_value());
        dialog->accept();
        QTRY_VERIFY(answer.has_value());
        QCOMPARE(*answer, int(QDialog::Accepted));

        auto *closedByParent = new QDialog(&parent);
        std::optional<int> lost;
        capture(DialogHelper::open(closedByParent), lost);
        // A dialog destroyed without being accepted or rejected resolves as Rejected.
        delete closedByParent;
        QTRY_VERIFY(lost.has_value());
        QCOMPARE(*lost, int(QDialog::Rejected));
    }

    // The expected steps differ only in a leading step that first leaves the maximized or
    // full-screen state; the rest run in the same order.
    void windowControlRestoresAndAppliesOptionsInOrder_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<QStringList>("steps");
        const QStringList common{"size", "center", "minimumSize", "background", "taskbar", "title"};
        QTest::newRow("normal") << int(Qt::WindowNoState) << common;
        QTest::newRow("maximized") << int(Qt::WindowMaximized) << QStringList{"restore"} + common;
        QTest::newRow("full screen") << int(Qt::WindowFullScreen) << QStringList{"leaveFullScreen"} + common;
    }

    void windowControlRestoresAndAppliesOptionsInOrder()
    {
        QFETCH(int, state);
        QFETCH(QStringList, steps);
        QWidget window;
        window.resize(1000, 900);
        // The window starts at 1000x900 in the row's state, so the control has to undo that state
        // and resize.
        window.setWindowState(Qt::WindowStates(state));
        // The first screen chooses its field before the window shows.
        auto *field = new QLineEdit(&window);
        // Focus is given before the window shows; focus() afterwards is expected to land on this
        // field.
        field->setFocus();
        WindowControl control(&window);
        control.ensureInitialized();
        bool shownWhenReady = false;
        // The callback runs once the window is ready and records whether show() made it visible.
        control.waitUntilReadyToShow(WindowOptions{}, [&] {
            control.show();
            control.focus();
            shownWhenReady = window.isVisible();
        });
        // Nothing happens before the event loop turns.
        QVERIFY(control.appliedSteps().isEmpty());
        QTRY_VERIFY(shownWhenReady);
        QTRY_COMPARE(QApplication::focusWidget(), field);

        QCOMPARE(control.appliedSteps(), steps);
        QVERIFY(!(window.windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)));
        // Default WindowOptions are expected to give 800x600 with a 600x500 minimum.
        QCOMPARE(window.size(), QSize(800, 600));
        QCOMPARE(window.minimumSize(), QSize(600, 500));
        QCOMPARE(window.windowTitle(), QStringLiteral("Vistaline Photo QA"));
        QVERIFY(!window.windowFlags().testFlag(Qt::Tool));
        const QRect available = window.screen()->availableGeometry();
        // The window is centred in the available area: for example, 1920x1040 at (0,0) gives
        // ((1920-800)/2, (1040-600)/2) = (560, 220).
        QCOMPARE(window.pos(),
                 QPoint(available.x() + (available.width() - 800) / 2, available.y() + (available.height() - 600) / 2));
    }

    // Every icon name listed must map to a non-empty glyph whose first code point is in the icon
    // font at 24 px and renders to a pixmap; an unknown name gives has() false and a null icon.
    void everyIconTheScreensUseIsInTheFont()
    {
        const QStringList used{"settings",    "folder",       "delete_sweep",     "logout",
                               "folder_open", "download",     "photo_library",    "psychology",
                               "warning",     "quiz",         "batch_prediction", "analytics",
                               "email",       "lock",         "visibility",       "visibility_off",
                               "error",       "key",          "check_circle",     "check_circle_outline",
                               "save",        "content_copy", "arrow_back",       "more_vert"};
        const QFontMetrics metrics(Icons::font(24));
        for (const QString &name : used) {
            const QString glyph = Icons::glyph(name);
            QVERIFY2(!glyph.isEmpty(), qPrintable(name));
            // toUcs4 turns a glyph outside the Basic Multilingual Plane into one code point
            // instead of a surrogate pair, so first() is the whole glyph.
            QVERIFY2(metrics.inFontUcs4(glyph.toUcs4().first()), qPrintable(name));
            QVERIFY(!Icons::icon(name, Qt::black).pixmap(24, 24).isNull());
        }
        QVERIFY(!Icons::has(QStringLiteral("no_such_icon")));
        QVERIFY(Icons::icon(QStringLiteral("no_such_icon"), Qt::black).isNull());
    }

    // The sheet's colour placeholders must all be replaced. The regex with a word boundary catches
    // any token left over, and on failure the whole sheet is printed.
    void styleSheetIsLoadedWithEveryColourSubstituted()
    {
        // Called before the style sheet is read; the test relies on it.
        Icons::initResources();
        const QString css = AppTheme::styleSheet();
        QVERIFY(css.contains(QStringLiteral("QPushButton")));
        // The brand colour's name() form must appear, showing that substitution wrote real colour
        // values.
        QVERIFY(css.contains(AppTheme::brandBlue().name()));
        QVERIFY2(!css.contains(
                     QRegularExpression(QStringLiteral("@(titleBar|brand|secondary|resting|error|text|muted)\\b"))),
                 qPrintable(css));
    }

    // The first notice gets the default 4000 ms. The 10 ms error replaces it at once and then
    // expires, which QTRY_COMPARE waits for as the text clears.
    void noticesReplaceEachOtherAndExpire()
    {
        QWidget host;
        host.resize(800, 600);
        Notices notices(&host);
        host.show();
        notices.show(QStringLiteral("first"));
        QCOMPARE(notices.currentDurationMs(), 4000);
        notices.error(QStringLiteral("second"), 10);
        QCOMPARE(notices.currentText(), QStringLiteral("second"));
        QCOMPARE(notices.currentKind(), Notices::Kind::Error);
        // The notice bar sits inside the host window.
        QVERIFY(notices.geometry().bottom() < host.height());
        QTRY_COMPARE(notices.currentText(), QString());
    }

    // Where the notice sits on a dialog depends on whether the dialog's bottom widget is a button.
    void noticeOverADialogLeavesItsControlsFree_data()
    {
        QTest::addColumn<bool>("buttonsAtBottom");
        QTest::addColumn<bool>("expectAtTop");
        QTest::newRow("buttons at the bottom: over the heading") << true << true;
        QTest::newRow("only text at the bottom: at the bottom") << false << false;
    }

    void noticeOverADialogLeavesItsControlsFree()
    {
        QFETCH(bool, buttonsAtBottom);
        QFETCH(bool, expectAtTop);
        QWidget host;
        host.resize(800, 600);
        Notices notices(&host);
        host.show();
        QDialog dialog(&host);
        dialog.setWindowModality(Qt::ApplicationModal);
        auto *layout = new QVBoxLayout(&dialog);
        layout->addWidget(new QLabel(QStringLiteral("Heading")));
        layout->addWidget(new QLineEdit);
        // The cast gives both branches of the conditional the type QWidget *.
        auto *bottom = buttonsAtBottom ? static_cast<QWidget *>(new QPushButton(QStringLiteral("Clear")))
                                       : new QLabel(QStringLiteral("A description"));
        layout->addWidget(bottom);
        dialog.resize(400, 220);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // Waits until the dialog is the active modal widget, since the notice is expected to be
        // shown over that dialog and not over the host.
        QTRY_COMPARE(QApplication::activeModalWidget(), &dialog);

        notices.warning(QStringLiteral("Please select at least one option"));
        QCOMPARE(notices.shownOver(), &dialog);
        // Over a dialog the notice is a child of the dialog, found by its object name.
        auto *bar = dialog.findChild<QWidget *>(QStringLiteral("dialogNotice"));
        QVERIFY(bar && bar->isVisible());
        // A centre above half the dialog's height counts as at the top.
        QCOMPARE(bar->geometry().center().y() < dialog.height() / 2, expectAtTop);
        for (QWidget *control : dialog.findChildren<QWidget *>()) {
            // Each visible focusable widget outside the bar must not overlap it; the bar's own
            // children are left out.
            if (control->focusPolicy() != Qt::NoFocus && control->isVisible() && !bar->isAncestorOf(control))
                QVERIFY2(!control->geometry().intersects(bar->geometry()),
                         qPrintable(control->metaObject()->className()));
        }
    }

    // Runs the built binary offscreen with a data folder where the database cannot be created. It
    // expects exit code 1, an exception on stderr, and none of the home screen's text on stdout.
    void startUpEndsWithoutAWindowWhenTheDatabaseCannotOpen()
    {
        const QString binary = QStringLiteral(VISTALINE_BIN_DIR "/vistaline");
        // Skips instead of failing when the executable was not built.
        if (!QFile::exists(binary))
            QSKIP("the vistaline executable is not built");
        QTemporaryDir data;
        // A file where the database folder should be.
        QFile blocker(QDir(data.path()).filePath(QStringLiteral("databases")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();

        QProcess process;
        process.setProgram(binary);
        process.setArguments({QStringLiteral("--data-dir"), data.path(), QStringLiteral("--assets"),
                              QStringLiteral(VISTALINE_TEST_ASSETS_DIR), QStringLiteral("-platform"),
                              QStringLiteral("offscreen")});
        process.start();
        // Waits up to 60 s so a slow start does not fail the test.
        QVERIFY(process.waitForFinished(60000));
        QCOMPARE(process.exitCode(), 1);
        const QString errors = QString::fromUtf8(process.readAllStandardError());
        QVERIFY2(errors.contains(QLatin1String("Exception: ")), qPrintable(errors));
        // The window was never prepared or shown: no screen content was built.
        QVERIFY(!QString::fromUtf8(process.readAllStandardOutput()).contains(QLatin1String("Photos storage")));
    }

    // With every display variable removed the program cannot pick a platform and must end normally
    // with code 1 and exactly this one message.
    void startUpWithoutADisplaySaysSo()
    {
        const QString binary = QStringLiteral(VISTALINE_BIN_DIR "/vistaline");
        if (!QFile::exists(binary))
            QSKIP("the vistaline executable is not built");
        QTemporaryDir data;
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            environment.remove(QString::fromLatin1(name));
        process.setProcessEnvironment(environment);
        process.setProgram(binary);
        process.setArguments({QStringLiteral("--data-dir"), data.path()});
        process.start();
        QVERIFY(process.waitForFinished(60000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 1);
        QCOMPARE(QString::fromUtf8(process.readAllStandardError()).trimmed(),
                 QStringLiteral("No display found: run vistaline in a graphical session, or use vistaline-cli"));
    }

    // A screen reader reads a child count, then asks for each child by index;
    // in between, a scroll bar can go away as the screen fills in. The index
    // it then asks for is past the children and must be answered with none
    // (Qt 6.4's own interface read past its list and crashed).
    void scrollAreaAnswersAStaleChildIndexWithNoChild()
    {
        // Installed before the interface is queried, so the scroll area gets the custom accessible
        // interface.
        ScrollAreaAccessible::install();
        QScrollArea area;
        area.resize(200, 200);
        auto *content = new QWidget;
        // Content taller than the 200 px area forces the vertical scroll bar to show.
        content->setMinimumSize(150, 800);
        area.setWidget(content);
        area.setWidgetResizable(true);
        area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&area));
        QTRY_VERIFY(area.verticalScrollBar()->isVisible());

        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(&area);
        QVERIFY(accessible && accessible->isValid());
        QCOMPARE(accessible->role(), QAccessible::Client);
        const int before = accessible->childCount();
        // Two children: the viewport and the widget that holds the vertical scroll bar.
        QCOMPARE(before, 2);
        QCOMPARE(accessible->child(0)->object(), area.viewport());
        QCOMPARE(accessible->child(1)->object(), area.verticalScrollBar()->parentWidget());
        QCOMPARE(accessible->indexOfChild(accessible->child(1)), 1);

        // Shrinking the content removes the scroll bar, so the child count drops to 1.
        content->setMinimumSize(50, 50);
        QTRY_VERIFY(!area.verticalScrollBar()->isVisible());
        QCOMPARE(accessible->childCount(), 1);
        // With before = 2, indices 1 to 9 are each answered with no child.
        for (int stale = 1; stale < before + 8; ++stale)
            QCOMPARE(accessible->child(stale), nullptr);
        QCOMPARE(accessible->child(-1), nullptr);
        QCOMPARE(accessible->child(0)->object(), area.viewport());
        const QPoint inside = area.viewport()->mapToGlobal(QPoint(5, 5));
        // Hit-testing a point 5 px inside the viewport still resolves to the viewport after the
        // change.
        QCOMPARE(accessible->childAt(inside.x(), inside.y())->object(), area.viewport());
    }
};

// QTEST_MAIN creates a QApplication, which the widget tests need. The moc include is needed
// because the Q_OBJECT class is declared in this .cpp.
QTEST_MAIN(GuiKitTest)
#include "gui_kit_test.moc"
