/*
 * Drives the question editor dialog through real keyboard and mouse input on shown windows,
 * checking the defaults for a new question, trimming on save, validation messages and when they
 * clear, enum option rows and their notices, fitting on the screen, the duplicate-label check,
 * what editing keeps, and round-tripping unusual text. Host supplies the parent window and a
 * Notices bar, records every notice emitted, and opens each dialog with layer 7, field
 * "pole_photo" and a given order index. Each test builds its own Host, so recorded notices never
 * carry over between tests. Each dialog's unique_ptr is declared after the Host, so it is
 * destroyed first, while its parent window still exists.
 */
#include "ui/icons.h"
#include "ui/notices.h"
#include "ui/text_area.h"
#include "ui/text_field.h"
#include "utils/question_rules.h"
#include "widgets/enum_options_editor.h"
#include "widgets/question_editor_dialog.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTest>
#include <QToolButton>

#include <memory>

namespace {

// One emission of Notices::shown, kept so tests can check the text, kind and duration of each
// notice in order.
struct NoticeRecord
{
    QString text;
    Notices::Kind kind;
    int durationMs;
};

// A window with a notice bar, as the dialog finds it in the application.
class Host
{
public:
    // The notices member is built from &window, which is valid only because window is declared
    // first and so is constructed first.
    Host()
        : notices(&window)
    {
        window.resize(900, 700);
        // Using the notices object as the connection context ties the lambda's lifetime to it. The
        // lambda captures this, so every notice lands in shown.
        QObject::connect(&notices, &Notices::shown, &notices,
                         [this](const QString &text, Notices::Kind kind, int durationMs) {
                             shown.append({text, kind, durationMs});
                         });
        // The window is shown so that dialogs opened over it can become active and receive key
        // events.
        window.show();
    }

    // The dialog gets the optional stored question, layer 7, field "pole_photo", the order index
    // and the shared notices. Without a question it works as "Add Question", and the saved
    // question takes its layer, field and index from these arguments.
    std::unique_ptr<QuestionEditorDialog> open(std::optional<AnalysisQuestionDto> question = std::nullopt,
                                               qint64 orderIndex = 3)
    {
        auto dialog = std::make_unique<QuestionEditorDialog>(std::move(question), 7, QStringLiteral("pole_photo"),
                                                             orderIndex, notices, &window);
        dialog->show();
        dialog->activateWindow();
        // Keyboard-driven checks need an active window, but a failure here only warns, so the
        // later assertions report what went wrong.
        if (!QTest::qWaitForWindowActive(dialog.get()))
            qWarning("the editor did not become active");
        return dialog;
    }

    QWidget window;
    Notices notices;
    QList<NoticeRecord> shown;
};

// A fully filled enum question with id 41, three options and a microsecond timestamp, so equality
// checks prove that identity and createdAt survive a save. Its orderIndex of 5 differs from the 9
// used in one test, which shows that the index passed in wins.
AnalysisQuestionDto storedEnumQuestion()
{
    AnalysisQuestionDto q;
    q.id = 41;
    q.layerId = 7;
    q.fieldName = QStringLiteral("pole_photo");
    q.questionLabel = QStringLiteral("Lamp state");
    q.promptTemplate = QStringLiteral("Is the lamp lit?");
    q.answerType = QStringLiteral("enum");
    q.enumOptions = QStringList{QStringLiteral("on"), QStringLiteral("off"), QStringLiteral("broken")};
    q.orderIndex = 5;
    q.createdAt = LocalDateTime::parse(QStringLiteral("2024-05-06T07:08:09.123456"));
    return q;
}

// Chooses the answer type with the keyboard, as a user would.
void chooseType(QuestionEditorDialog &dialog, const QString &value)
{
    // Steps one index per key press, choosing the direction by comparing indices. For example,
    // going from the default "text" (index 3) to "enum" (index 1) takes two Up presses.
    QComboBox *box = dialog.typeBox();
    box->setFocus();
    const int target = box->findData(value);
    QVERIFY(target >= 0);
    while (box->currentIndex() != target)
        QTest::keyClick(box, box->currentIndex() < target ? Qt::Key_Down : Qt::Key_Up);
}

void typeInto(QLineEdit *edit, const QString &text)
{
    // Focus is set first so the text arrives the way a user's typing would.
    edit->setFocus();
    QTest::keyClicks(edit, text);
}

void pressSave(QuestionEditorDialog &dialog)
{
    // Clicking runs the same validation and accept path as a user pressing Save.
    QTest::mouseClick(dialog.saveButton(), Qt::LeftButton);
}

} // namespace

class QuestionEditorTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Test mode points QStandardPaths at test locations, so the run leaves the user's real
        // files alone. Icon resources are loaded before any dialog is built.
        QStandardPaths::setTestModeEnabled(true);
        Icons::initResources();
    }

    // The type list must appear in this order with "text" selected. Text needs no options, so no
    // options editor exists until enum is chosen.
    void newQuestionStartsEmptyAndSavesTrimmedText()
    {
        Host host;
        auto dialog = host.open();
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Add Question"));
        QVERIFY(dialog->labelField()->edit()->hasFocus());
        QCOMPARE(dialog->labelField()->edit()->placeholderText(), QStringLiteral("e.g., Is the pole damaged?"));
        QCOMPARE(dialog->promptField()->edit()->placeholderText(),
                 QStringLiteral("Describe what the LLM should analyze..."));
        QCOMPARE(dialog->typeBox()->currentData().toString(), QStringLiteral("text"));
        QStringList shown;
        for (int i = 0; i < dialog->typeBox()->count(); ++i)
            shown << dialog->typeBox()->itemText(i);
        QCOMPARE(shown, (QStringList{"Yes/No (Boolean)", "Multiple Choice (Enum)", "Number", "Text"}));
        QVERIFY(!dialog->optionsEditor());

        const LocalDateTime before = LocalDateTime::now();
        // The leading and trailing spaces must be gone from the saved label.
        typeInto(dialog->labelField()->edit(), QStringLiteral("  Is the pole leaning?  "));
        dialog->promptField()->edit()->setFocus();
        QTest::keyClicks(dialog->promptField()->edit(), QStringLiteral("\tLook at the pole. "));
        pressSave(*dialog);
        // The saved copy has no id, takes its layer, field and index 3 from Host, and is stamped
        // with a createdAt no earlier than the moment before typing.
        QCOMPARE(dialog->result(), int(QDialog::Accepted));
        const AnalysisQuestionDto saved = *dialog->question();
        QCOMPARE(saved.id, std::nullopt);
        QCOMPARE(saved.layerId, 7);
        QCOMPARE(saved.fieldName, QStringLiteral("pole_photo"));
        QCOMPARE(saved.orderIndex, 3);
        QCOMPARE(saved.questionLabel, QStringLiteral("Is the pole leaning?"));
        QCOMPARE(saved.promptTemplate, QStringLiteral("Look at the pole."));
        QCOMPARE(saved.answerType, QStringLiteral("text"));
        QCOMPARE(saved.enumOptions, std::nullopt);
        QVERIFY(saved.createdAt.toMicrosecondsSinceEpoch() >= before.toMicrosecondsSinceEpoch());
        QVERIFY(host.shown.isEmpty());
    }

    // A label made only of spaces counts as blank. One save attempt flags both blank fields
    // together and puts focus on the first one, the label.
    void blankFieldsShowTheirMessagesUntilEdited()
    {
        Host host;
        auto dialog = host.open();
        typeInto(dialog->labelField()->edit(), QStringLiteral("   "));
        QTest::keyClick(dialog->labelField()->edit(), Qt::Key_Return); // Enter saves
        QVERIFY(dialog->isVisible());
        QVERIFY(!dialog->question());
        QCOMPARE(dialog->labelField()->error(), QStringLiteral("Please enter a question label"));
        QCOMPARE(dialog->promptField()->error(), QStringLiteral("Please enter a prompt template"));
        QVERIFY(dialog->labelField()->edit()->hasFocus());

        // Editing a field clears only that field's error. The prompt keeps its message.
        QTest::keyClicks(dialog->labelField()->edit(), QStringLiteral("x"));
        QCOMPARE(dialog->labelField()->error(), QString());
        QCOMPARE(dialog->promptField()->error(), QStringLiteral("Please enter a prompt template"));
        dialog->promptField()->edit()->setFocus();
        QTest::keyClick(dialog->promptField()->edit(), Qt::Key_Space);
        QTest::keyClick(dialog->promptField()->edit(), Qt::Key_Return); // a new line, not a save
        QVERIFY(dialog->isVisible());
        // Typing into the prompt cleared its error. Its text is now a space and a newline, which
        // is still blank once trimmed, so the Ctrl+Enter save flags it again and keeps focus
        // there.
        QCOMPARE(dialog->promptField()->error(), QString());
        // Ctrl+Enter saves from inside the prompt, where Enter starts a line.
        QTest::keyClick(dialog->promptField()->edit(), Qt::Key_Return, Qt::ControlModifier);
        QCOMPARE(dialog->promptField()->error(), QStringLiteral("Please enter a prompt template"));
        QVERIFY(dialog->promptField()->edit()->hasFocus());
        QVERIFY(!dialog->question());
        QVERIFY(host.shown.isEmpty());
    }

    // With many options the editor still fits on its screen: its body
    // scrolls while Save and Cancel stay in view.
    void fitsTheScreenWithManyOptions()
    {
        // The dialog is moved so its frame's bottom sits on the edge of the available area.
        // Choosing enum then grows it by two rows, and it must still fit.
        Host host;
        auto dialog = host.open();
        // Placed low while small, as a window manager may put it: growing
        // with the options must not take its buttons past the screen's edge.
        const QRect area = dialog->screen()->availableGeometry();
        dialog->move(dialog->x(), area.bottom() - dialog->frameGeometry().height());
        chooseType(*dialog, QStringLiteral("enum"));
        QVERIFY(area.contains(dialog->frameGeometry()));
        for (int i = 0; i < 10; ++i)
            QTest::mouseClick(dialog->optionsEditor()->addButton(), Qt::LeftButton);
        // The two starting rows plus ten added rows give 12.
        QCOMPARE(dialog->optionsEditor()->rowCount(), 12);
        auto *scroll = dialog->findChild<QScrollArea *>(QStringLiteral("editorScroll"));
        QVERIFY(scroll);
        // QTRY waits for the layout to settle in the event loop. A scroll maximum above 0 shows
        // that the body scrolls instead of the dialog growing off screen.
        QTRY_VERIFY(scroll->verticalScrollBar()->maximum() > 0);
        const QRect screen = dialog->screen()->availableGeometry();
        QVERIFY(screen.contains(dialog->frameGeometry()));
        for (QPushButton *button : {dialog->saveButton(), dialog->cancelButton()}) {
            QVERIFY(button->isVisible());
            QVERIFY(dialog->rect().contains(QRect(button->mapTo(dialog.get(), QPoint(0, 0)), button->size())));
        }
    }

    // A fresh enum editor has two empty rows. Saving with them is refused through a 4000 ms error
    // notice instead of a field message.
    void enumNeedsTwoOptionsTypedIntoItsRows()
    {
        Host host;
        auto dialog = host.open();
        typeInto(dialog->labelField()->edit(), QStringLiteral("Lamp"));
        dialog->promptField()->setText(QStringLiteral("State of the lamp"));
        chooseType(*dialog, QStringLiteral("enum"));
        EnumOptionsEditor *editor = dialog->optionsEditor();
        QVERIFY(editor && editor->isVisible());
        QCOMPARE(editor->rowCount(), 2);
        QCOMPARE(editor->row(0)->caption(), QStringLiteral("Option 1"));
        QCOMPARE(editor->row(1)->caption(), QStringLiteral("Option 2"));
        QCOMPARE(editor->row(1)->edit()->placeholderText(), QStringLiteral("Enter option value"));
        QCOMPARE(editor->removeButton(0)->toolTip(), QStringLiteral("Remove option"));

        pressSave(*dialog);
        QVERIFY(!dialog->question());
        QCOMPARE(host.shown.size(), 1);
        QCOMPARE(host.shown.last().text, QStringLiteral("Enum type requires at least 2 options"));
        QCOMPARE(host.shown.last().kind, Notices::Kind::Error);
        QCOMPARE(host.shown.last().durationMs, 4000);
        // Shown once, over the dialog: the window's bar behind it stays hidden.
        QCOMPARE(host.notices.shownOver(), dialog.get());
        QCOMPARE(host.notices.currentText(), QStringLiteral("Enum type requires at least 2 options"));
        int visibleBars = 0;
        for (QWidget *bar : dialog->findChildren<QWidget *>(QStringLiteral("dialogNotice")))
            visibleBars += bar->isVisible() ? 1 : 0;
        QCOMPARE(visibleBars, 1);
        QVERIFY(!dialog->findChild<Notices *>());

        // Removing at two rows keeps both and says why.
        QTest::mouseClick(editor->removeButton(1), Qt::LeftButton);
        QCOMPARE(editor->rowCount(), 2);
        QCOMPARE(host.shown.last().text, QStringLiteral("At least 2 options are required"));
        QCOMPARE(host.shown.last().kind, Notices::Kind::Plain);
        QCOMPARE(host.shown.last().durationMs, 2000);

        // options() reports trimmed values, so " a " becomes "a", and it keeps duplicates. A newly
        // added row gets focus and a caption numbered after the others.
        typeInto(editor->row(0)->edit(), QStringLiteral(" a "));
        typeInto(editor->row(1)->edit(), QStringLiteral("a"));
        QCOMPARE(dialog->options(), (QStringList{"a", "a"}));
        QTest::mouseClick(editor->addButton(), Qt::LeftButton);
        QCOMPARE(editor->rowCount(), 3);
        QVERIFY(editor->row(2)->edit()->hasFocus());
        QCOMPARE(editor->row(2)->caption(), QStringLiteral("Option 3"));
        QCOMPARE(dialog->options(), (QStringList{"a", "a"})); // adding does not report
        QTest::keyClicks(editor->row(2)->edit(), QStringLiteral("c"));

        // Tab runs row by row and ends on "Add Option".
        QTRY_VERIFY(editor->row(2)->isVisible());
        // Starting from the first row's edit, each Tab must land on the next widget in this list.
        editor->row(0)->edit()->setFocus();
        const QList<QWidget *> tabStops = {editor->removeButton(0), editor->row(1)->edit(),  editor->removeButton(1),
                                           editor->row(2)->edit(),  editor->removeButton(2), editor->addButton()};
        for (QWidget *expected : tabStops) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), expected);
        }

        // Removing the first row renumbers the rest and reports what is left.
        QTest::mouseClick(editor->removeButton(0), Qt::LeftButton);
        QCOMPARE(editor->rowCount(), 2);
        QCOMPARE(editor->row(0)->caption(), QStringLiteral("Option 1"));
        QCOMPARE(editor->row(0)->text(), QStringLiteral("a"));
        QCOMPARE(editor->row(1)->caption(), QStringLiteral("Option 2"));
        QCOMPARE(dialog->options(), (QStringList{"a", "c"}));

        pressSave(*dialog);
        QVERIFY(dialog->question());
        QCOMPARE(dialog->question()->answerType, QStringLiteral("enum"));
        QCOMPARE(dialog->question()->enumOptions, (QStringList{"a", "c"}));
    }

    void editingKeepsIdentityAndOptionsUntilTheTypeChanges()
    {
        // The blocks share one Host. Each dialog is destroyed at its closing brace before the next
        // one opens.
        Host host;
        const AnalysisQuestionDto stored = storedEnumQuestion();
        {
            // Saving an edit with no changes returns the stored question with only orderIndex
            // replaced, from 5 to 9.
            auto dialog = host.open(stored, 9);
            QCOMPARE(dialog->windowTitle(), QStringLiteral("Edit Question"));
            QCOMPARE(dialog->typeBox()->currentText(), QStringLiteral("Multiple Choice (Enum)"));
            QCOMPARE(dialog->optionsEditor()->rowCount(), 3);
            pressSave(*dialog);
            AnalysisQuestionDto expected = stored;
            expected.orderIndex = 9; // the index it was given
            QCOMPARE(*dialog->question(), expected);
        }
        {
            // Leaving enum drops the stored options. Coming back to enum gives two empty rows, and
            // saving as number stores no options but keeps the id and createdAt.
            auto dialog = host.open(stored, 5);
            chooseType(*dialog, QStringLiteral("number"));
            QVERIFY(!dialog->optionsEditor());
            // Back to enum: the options were dropped, two empty rows again.
            chooseType(*dialog, QStringLiteral("enum"));
            QCOMPARE(dialog->optionsEditor()->rowCount(), 2);
            QCOMPARE(dialog->optionsEditor()->row(0)->text(), QString());
            chooseType(*dialog, QStringLiteral("number"));
            pressSave(*dialog);
            QCOMPARE(dialog->question()->answerType, QStringLiteral("number"));
            QCOMPARE(dialog->question()->enumOptions, std::nullopt);
            QCOMPARE(dialog->question()->id, stored.id);
            QCOMPARE(dialog->question()->createdAt, stored.createdAt);
        }
        {
            auto dialog = host.open(stored);
            // Cancel and Escape both close the dialog without producing a question.
            QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
            QCOMPARE(dialog->result(), int(QDialog::Rejected));
            QVERIFY(!dialog->question());
        }
        {
            auto dialog = host.open(stored);
            QTest::keyClick(dialog->labelField()->edit(), Qt::Key_Escape);
            QVERIFY(!dialog->isVisible());
            QVERIFY(!dialog->question());
        }
    }

    // The check receives the trimmed label once per save and returns true when the label is taken.
    // A taken label is reported under the field, not as a notice.
    void aTakenLabelIsRefusedUnderTheField()
    {
        Host host;
        auto dialog = host.open();
        QStringList asked;
        dialog->setLabelCheck([&asked](const QString &label) {
            asked << label;
            return label == QLatin1String("rust");
        });
        typeInto(dialog->labelField()->edit(), QStringLiteral(" rust "));
        dialog->promptField()->setText(QStringLiteral("Any rust?"));
        pressSave(*dialog);
        QVERIFY(!dialog->question());
        QCOMPARE(asked, QStringList{"rust"});
        QCOMPARE(dialog->labelField()->error(),
                 QStringLiteral("A question with this label already exists for this field"));
        QVERIFY(host.shown.isEmpty());
        // Typing clears the error. The label is now " rust y", which is saved as "rust y" and
        // passes the check.
        QTest::keyClicks(dialog->labelField()->edit(), QStringLiteral("y"));
        QCOMPARE(dialog->labelField()->error(), QString());
        pressSave(*dialog);
        QCOMPARE(dialog->question()->questionLabel, QStringLiteral("rust y"));
    }

    void unusualTextComesBackUnchanged()
    {
        Host host;
        // Placeholders such as %1, quotes, HTML tags, emoji and accented letters must come back
        // unchanged: the label is shown as plain text with no argument substitution.
        const QString label = QStringLiteral("\"Quoted\" %1 %2 50% ✅ 🔌 <b>not bold</b>");
        QString prompt = QStringLiteral("Line one \"%1\"\nLine two 🙂\n");
        while (prompt.size() < 10 * 1024)
            prompt += QStringLiteral("Repeat %1 with ünïcödé and emoji 🔧 ");
        // The prompt is repeated past 10 KiB and then trimmed, because saving trims and would
        // otherwise make the equality check fail.
        prompt = prompt.trimmed();
        AnalysisQuestionDto stored = storedEnumQuestion();
        stored.questionLabel = label;
        stored.promptTemplate = prompt;
        stored.enumOptions = QStringList{QStringLiteral("%1"), QStringLiteral("\"yes\" ✅")};
        auto dialog = host.open(stored, 5);
        QCOMPARE(dialog->labelField()->text(), label);
        pressSave(*dialog);
        QCOMPARE(*dialog->question(), stored);
    }
};

// QTEST_MAIN creates the QApplication and runs the slots in order, starting with initTestCase. The
// moc include is needed because the Q_OBJECT class lives in this .cpp file.
QTEST_MAIN(QuestionEditorTest)
#include "question_editor_test.moc"
