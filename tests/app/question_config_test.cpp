/*
 * Tests the question configuration screen through an AppHarness backed by a sandbox GIS service.
 * Each test signs in, opens the screen from the home screen, and works it with keys and clicks as
 * a user would. The editor and the delete confirmation are handled through onNextEditor and
 * onNextConfirm. These must be set up before the click that opens the dialog; they hook the
 * screen's signal once and act on the dialog from a queued call. Results are read back from the
 * screen's widgets, from the database through stored(), and from the notices the harness records.
 */
#include "app_harness.h"

#include "screens/home_screen.h"
#include "screens/question_config_screen.h"
#include "ui/confirm_dialog.h"
#include "ui/content_width.h"
#include "ui/elided_label.h"
#include "ui/text_area.h"
#include "ui/text_field.h"
#include "utils/question_rules.h"
#include "widgets/question_editor_dialog.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTest>
#include <QToolButton>

#include <functional>

namespace {

// Signs in, opens the screen from the home screen's button and waits until
// its first loads have ended.
QuestionConfigScreen *openScreen(AppHarness &harness)
{
    // Blocks on the login coroutine, so the screen opens for a signed-in user.
    QCoro::waitFor(harness.app().auth().login(QString::fromLatin1(AppHarness::kEmail),
                                              QString::fromLatin1(AppHarness::kPassword)));
    auto *home = new HomeScreen(harness.app().context());
    // Replaces the navigator's content with a new home screen, so every test starts from the same
    // place.
    harness.app().navigator().replace(home);
    auto *button = home->findChild<QPushButton *>(QStringLiteral("configureQuestionsButton"));
    // Any failed step returns nullptr, so the caller's QVERIFY reports it instead of crashing on a
    // null pointer.
    if (!button || !button->isEnabled())
        return nullptr;
    QTest::mouseClick(button, Qt::LeftButton);
    if (!QTest::qWaitFor([&] { return harness.top<QuestionConfigScreen>() != nullptr; }))
        return nullptr;
    QuestionConfigScreen *screen = harness.top<QuestionConfigScreen>();
    // The screen loads its layers and fields asynchronously. Tests start only once isLoading()
    // turns false.
    if (!QTest::qWaitFor([&] { return !screen->isLoading(); }))
        return nullptr;
    return screen;
}

// The captions of a sandbox layer's photo fields, in the service's order.
QStringList photoCaptions(AppHarness &harness, int layerPosition)
{
    QStringList captions;
    // Reads the layer straight from the sandbox dataset the screen loads from. It keeps photo
    // fields, matched case-insensitively, in the dataset's order.
    for (const SandboxField &field : harness.sandbox().gis().dataset().layers().at(layerPosition).fields) {
        if (field.type.toLower() == QLatin1String("photo"))
            captions << field.caption;
    }
    return captions;
}

QStringList itemTexts(const QComboBox *box)
{
    // Lists a combo box's entries in order, for comparing with expected names or captions.
    QStringList texts;
    for (int i = 0; i < box->count(); ++i)
        texts << box->itemText(i);
    return texts;
}

// Picks an entry with the keyboard, as a user would.
void choose(QComboBox *box, int index)
{
    // Focus first, so the key presses reach the box.
    box->setFocus();
    // With nothing chosen, the first Down picks entry 0.
    if (box->currentIndex() < 0)
        QTest::keyClick(box, Qt::Key_Down);
    // Moves one entry per key toward index. Choosing 2 from no selection takes three Down presses:
    // one to pick entry 0, then two more.
    while (box->currentIndex() != index)
        QTest::keyClick(box, box->currentIndex() < index ? Qt::Key_Down : Qt::Key_Up);
}

// Runs `fill` on the next editor the screen opens.
void onNextEditor(QuestionConfigScreen *screen, std::function<void(QuestionEditorDialog *)> fill)
{
    // The connection lives in a shared_ptr that the slot itself captures, so the slot can
    // disconnect itself and handles a single editor.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(screen, &QuestionConfigScreen::editorOpened, screen,
                                   [connection, fill](QuestionEditorDialog *dialog) {
                                       // Disconnecting first means an editor opened later, hooked
                                       // by another onNextEditor call, is not filled twice.
                                       QObject::disconnect(*connection);
                                       // After the dialog is shown, as a user meets it.
                                       QMetaObject::invokeMethod(
                                           dialog, [dialog, fill] { fill(dialog); }, Qt::QueuedConnection);
                                   });
}

// Fills both fields, then clicks Save as a user would, so the dialog's own checks run.
void fillAndSave(QuestionEditorDialog *dialog, const QString &label, const QString &prompt)
{
    dialog->labelField()->edit()->setText(label);
    dialog->promptField()->edit()->setPlainText(prompt);
    QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
}

void onNextConfirm(QuestionConfigScreen *screen, bool confirm, QString *text = nullptr)
{
    // Same one-shot pattern as onNextEditor, for the delete confirmation. It also checks the
    // dialog's title and button texts.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(
        screen, &QuestionConfigScreen::deleteConfirmOpened, screen, [connection, confirm, text](ConfirmDialog *dialog) {
            QObject::disconnect(*connection);
            QCOMPARE(dialog->windowTitle(), QStringLiteral("Delete Question"));
            QCOMPARE(dialog->confirmButton()->text(), QStringLiteral("Delete"));
            QCOMPARE(dialog->cancelButton()->text(), QStringLiteral("Cancel"));
            // The text is copied before the click, since the dialog may be gone afterwards.
            if (text)
                *text = dialog->text();
            QMetaObject::invokeMethod(
                dialog,
                [dialog, confirm] {
                    // The click is queued, so it runs after the dialog is shown.
                    QTest::mouseClick(confirm ? dialog->confirmButton() : dialog->cancelButton(), Qt::LeftButton);
                },
                Qt::QueuedConnection);
        });
}

QList<AnalysisQuestionEntity> stored(AppHarness &harness, const QuestionConfigScreen *screen)
{
    // Reads the stored questions for the screen's first layer and its selected field. With no
    // field chosen, an empty name is passed.
    return harness.services().database().getQuestionsForLayerAndField(screen->layers().first().layerId,
                                                                      screen->selectedField().value_or(QString()));
}

// The badge label shows a card's 1-based position in the list.
QString badge(QWidget *card)
{
    return card->findChild<QLabel *>(QStringLiteral("positionBadge"))->text();
}

QString cardTitle(QWidget *card)
{
    return card->findChild<ElidedLabel *>(QStringLiteral("questionTitle"))->text();
}

// Builds a question with a generated prompt. order becomes the stored orderIndex, which the screen
// sorts by but does not show as the badge.
AnalysisQuestionEntity question(qint64 layerId, const QString &field, const QString &label, qint64 order)
{
    AnalysisQuestionEntity q;
    q.layerId = layerId;
    q.fieldName = field;
    q.questionLabel = label;
    q.promptTemplate = QStringLiteral("Prompt of ") + label;
    q.orderIndex = order;
    return q;
}

} // namespace

class QuestionConfigTest : public QObject
{
    Q_OBJECT

private slots:
    // Test mode keeps QStandardPaths locations apart from a user's real ones.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void opensWithTheFirstLayerAndOnlyItsPhotoFields()
    {
        AppHarness harness;
        QuestionConfigScreen *screen = openScreen(harness);
        QVERIFY(screen);
        QStringList layerNames;
        // The layer box must list the sandbox layers by name in the same order, with the first one
        // selected.
        for (const SandboxLayer &layer : harness.sandbox().gis().dataset().layers())
            layerNames << layer.name;
        QCOMPARE(itemTexts(screen->layerBox()), layerNames);
        QCOMPARE(screen->layerBox()->currentIndex(), 0);
        // Types written "Photo", "photo" and "PHOTO" all count; others do not.
        const QStringList captions = photoCaptions(harness, 0);
        // The first layer needs at least two photo fields, so index 1 exists when a later test
        // chooses it.
        QVERIFY(captions.size() >= 2);
        QCOMPARE(itemTexts(screen->fieldBox()), captions);
        QVERIFY(screen->fieldBox()->isEnabled());
        // No field is picked at first: the index is -1 and the placeholder shows.
        QCOMPARE(screen->fieldBox()->currentIndex(), -1);
        QCOMPARE(screen->fieldBox()->placeholderText(), QStringLiteral("Select a field"));
        QCOMPARE(screen->selectedField(), std::nullopt);
        QCOMPARE(screen->countLabel()->text(), QStringLiteral("Questions (0)"));
        QVERIFY(screen->findChild<QWidget *>(QStringLiteral("emptyView"))->isVisible());
        QVERIFY(screen->addButton()->isEnabled());

        // No field yet: adding is refused with a notice and no editor.
        bool editorOpened = false;
        // Records whether any editor opens at all.
        connect(screen, &QuestionConfigScreen::editorOpened, screen, [&] { editorOpened = true; });
        QTest::mouseClick(screen->addButton(), Qt::LeftButton);
        QTRY_COMPARE(harness.lastNotice(), QStringLiteral("Please select a layer and enter a field name"));
        QCOMPARE(harness.notices.last().kind, Notices::Kind::Error);
        QVERIFY(!editorOpened);

        // Escape goes back to the home screen.
        QTest::keyClick(screen, Qt::Key_Escape);
        QTRY_VERIFY(harness.top<HomeScreen>());
    }

    void questionsAreAddedEditedAndDeletedInOrder()
    {
        AppHarness harness;
        QuestionConfigScreen *screen = openScreen(harness);
        QVERIFY(screen);
        // Picks the second photo field with the keyboard, which starts the load of that field's
        // questions.
        choose(screen->fieldBox(), 1);
        QTRY_VERIFY(screen->selectedField().has_value());
        QVERIFY(!screen->isLoading());

        // Set up before the click, because the click opens the editor.
        onNextEditor(screen, [](QuestionEditorDialog *dialog) {
            QCOMPARE(dialog->windowTitle(), QStringLiteral("Add Question"));
            fillAndSave(dialog, QStringLiteral("Leaning?"), QStringLiteral("Is the pole leaning?"));
        });
        QTest::mouseClick(screen->addButton(), Qt::LeftButton);
        QTRY_COMPARE(screen->cards().size(), 1);
        // A successful save gives a plain notice shown for 4000 ms.
        QCOMPARE(harness.lastNotice(), QStringLiteral("Question saved successfully"));
        QCOMPARE(harness.notices.last().kind, Notices::Kind::Plain);
        QCOMPARE(harness.notices.last().durationMs, 4000);

        onNextEditor(screen, [](QuestionEditorDialog *dialog) {
            fillAndSave(dialog, QStringLiteral("Rust"), QStringLiteral("Any rust?"));
        });
        QTest::mouseClick(screen->addButton(), Qt::LeftButton);
        QTRY_COMPARE(screen->cards().size(), 2);
        QList<AnalysisQuestionEntity> rows = stored(harness, screen);
        QCOMPARE(rows.size(), 2);
        // New questions take the next order index: 0, then 1.
        QCOMPARE(rows[0].orderIndex, 0);
        QCOMPARE(rows[1].orderIndex, 1);
        QCOMPARE(rows[1].fieldName, *screen->selectedField());
        QCOMPARE(screen->countLabel()->text(), QStringLiteral("Questions (2)"));
        // Badges count from 1, so the second card shows "2".
        QCOMPARE(badge(screen->cards().at(1)), QStringLiteral("2"));
        QCOMPARE(cardTitle(screen->cards().at(1)), QStringLiteral("Rust"));
        QCOMPARE(screen->cards().at(1)->findChild<QLabel *>(QStringLiteral("answerTypeChip"))->text(),
                 QStringLiteral("Text"));
        // Tab runs from the choices to "Add Question" and on through the cards.
        harness.window().activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&harness.window()));
        // The tab walk starts at the field box. Each Tab must land on the next widget in tabStops.
        screen->fieldBox()->setFocus();
        const QList<QWidget *> tabStops = {screen->addButton(), screen->editButton(0), screen->deleteButton(0),
                                           screen->editButton(1)};
        for (QWidget *expected : tabStops) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), expected);
        }
        QCOMPARE(screen->editButton(0)->toolTip(), QStringLiteral("Edit"));
        QCOMPARE(screen->deleteButton(0)->toolTip(), QStringLiteral("Delete"));

        // The label of an existing question: refused in the editor, nothing stored.
        const qsizetype noticesBefore = harness.notices.size();
        QString refusal;
        onNextEditor(screen, [&refusal](QuestionEditorDialog *dialog) {
            // " Rust " differs from "Rust" only by its spaces and is still refused as the same
            // label.
            fillAndSave(dialog, QStringLiteral(" Rust "), QStringLiteral("Replace it?"));
            refusal = dialog->labelField()->error();
            // Cancel closes the editor after the refusal, so the test can go on.
            QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
        });
        QTest::mouseClick(screen->addButton(), Qt::LeftButton);
        QTRY_VERIFY(!refusal.isEmpty());
        QCOMPARE(refusal, QStringLiteral("A question with this label already exists for this field"));
        QTRY_VERIFY(!screen->findChild<QuestionEditorDialog *>());
        // The stored rows are unchanged: nothing was written.
        QCOMPARE(stored(harness, screen), rows);
        QCOMPARE(harness.notices.size(), noticesBefore);

        // Editing keeps the id, the place and its own label.
        onNextEditor(screen, [](QuestionEditorDialog *dialog) {
            QCOMPARE(dialog->windowTitle(), QStringLiteral("Edit Question"));
            QCOMPARE(dialog->labelField()->text(), QStringLiteral("Rust"));
            dialog->promptField()->edit()->setPlainText(QStringLiteral("Any rust on the base?"));
            QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
        });
        // Edits the second card. The saved row must keep its id and its orderIndex of 1.
        QTest::mouseClick(screen->editButton(1), Qt::LeftButton);
        QTRY_COMPARE(stored(harness, screen).at(1).promptTemplate, QStringLiteral("Any rust on the base?"));
        QCOMPARE(stored(harness, screen).at(1).id, rows[1].id);
        QCOMPARE(stored(harness, screen).at(1).orderIndex, 1);
        QCOMPARE(harness.lastNotice(), QStringLiteral("Question saved successfully"));

        // Renaming onto the other question's label is refused the same way.
        QString renameRefusal;
        onNextEditor(screen, [&renameRefusal](QuestionEditorDialog *dialog) {
            fillAndSave(dialog, QStringLiteral("Leaning?"), QStringLiteral("x"));
            renameRefusal = dialog->labelField()->error();
            // Escape in the label field closes the editor without saving.
            QTest::keyClick(dialog->labelField()->edit(), Qt::Key_Escape);
        });
        QTest::mouseClick(screen->editButton(1), Qt::LeftButton);
        // The refusal text is the shared rule constant, the same text as in the add case.
        QTRY_COMPARE(renameRefusal, QString::fromLatin1(QuestionRules::kDuplicateLabel));

        // "Cancel" in the confirmation changes nothing and says nothing.
        const qsizetype beforeCancel = harness.notices.size();
        // Cancel is chosen in this confirmation.
        onNextConfirm(screen, false);
        QTest::mouseClick(screen->deleteButton(0), Qt::LeftButton);
        QTRY_VERIFY(!screen->findChild<ConfirmDialog *>());
        QCOMPARE(stored(harness, screen).size(), 2);
        QCOMPARE(harness.notices.size(), beforeCancel);

        // Its stored answers stay when a question goes.
        AnalysisResultEntity answer;
        // Attachment 77 gets an answer to the first question, "Leaning?", which is the one deleted
        // below.
        answer.attachmentId = 77;
        answer.questionId = *rows[0].id;
        answer.modelId = QStringLiteral("m");
        answer.answer = "yes";
        harness.services().database().insertResults({answer});
        QString confirmText;
        onNextConfirm(screen, true, &confirmText);
        // With the keyboard this time.
        harness.window().activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&harness.window()));
        // Space on the focused delete button opens the confirmation, just as a click does.
        screen->deleteButton(0)->setFocus();
        QTest::keyClick(screen->deleteButton(0), Qt::Key_Space);
        // Deleting "Leaning?" leaves "Rust" as the only card, now with badge 1.
        QTRY_COMPARE(screen->cards().size(), 1);
        QCOMPARE(confirmText, QStringLiteral("Are you sure you want to delete \"Leaning?\"?"));
        QCOMPARE(harness.lastNotice(), QStringLiteral("Question deleted"));
        // Focus comes back to the list: the delete button now at that place.
        QTRY_COMPARE(harness.window().focusWidget(), screen->deleteButton(0));
        QCOMPARE(harness.notices.last().kind, Notices::Kind::Plain);
        QCOMPARE(badge(screen->cards().at(0)), QStringLiteral("1"));
        QCOMPARE(cardTitle(screen->cards().at(0)), QStringLiteral("Rust"));
        // The answer for attachment 77 is still in the database.
        QCOMPARE(harness.services().database().getResultsForPhoto(77).size(), 1);
    }

    void badgesFollowListPositionAndNewQuestionsGoLast()
    {
        AppHarness harness;
        QuestionConfigScreen *screen = openScreen(harness);
        QVERIFY(screen);
        const qint64 layerId = screen->layers().first().layerId;
        const QString field = screen->fieldNames().at(0);
        DatabaseService &database = harness.services().database();
        // Inserted out of order, with order indexes 7, 2 and 5. The screen must sort them by
        // index, and the question on another field must not appear.
        database.insertQuestion(question(layerId, field, QStringLiteral("late"), 7));
        database.insertQuestion(question(layerId, field, QStringLiteral("early"), 2));
        database.insertQuestion(question(layerId, field, QStringLiteral("middle"), 5));
        database.insertQuestion(question(layerId, QStringLiteral("other_field"), QStringLiteral("elsewhere"), 0));
        choose(screen->fieldBox(), 0);
        QTRY_COMPARE(screen->cards().size(), 3);
        QStringList order;
        QStringList badges;
        for (QWidget *card : screen->cards()) {
            order << cardTitle(card);
            badges << badge(card);
        }
        QCOMPARE(order, (QStringList{"early", "middle", "late"}));
        // Badges are list positions 1, 2 and 3, not the stored indexes.
        QCOMPARE(badges, (QStringList{"1", "2", "3"}));

        // The new question's index is the number shown, whatever the stored ones are.
        onNextEditor(screen, [](QuestionEditorDialog *dialog) {
            fillAndSave(dialog, QStringLiteral("newest"), QStringLiteral("p"));
        });
        QTest::mouseClick(screen->addButton(), Qt::LeftButton);
        QTRY_COMPARE(screen->cards().size(), 4);
        // With three cards shown, the new question gets orderIndex 3. Sorted by index, the rows
        // are early 2, newest 3, middle 5 and late 7. So "newest" is second both in the database
        // and on screen, while the last card's badge reads 4.
        const QList<AnalysisQuestionEntity> rows = database.getQuestionsForLayerAndField(layerId, field);
        QCOMPARE(rows.at(1).questionLabel, QStringLiteral("newest"));
        QCOMPARE(rows.at(1).orderIndex, 3);
        QCOMPARE(cardTitle(screen->cards().at(1)), QStringLiteral("newest"));
        QCOMPARE(badge(screen->cards().at(3)), QStringLiteral("4"));

        // Another layer: the questions go at once, the field is cleared, the
        // new layer's photo fields come in.
        choose(screen->layerBox(), 1);
        QCOMPARE(screen->cards().size(), 0);
        QCOMPARE(screen->selectedField(), std::nullopt);
        QCOMPARE(screen->countLabel()->text(), QStringLiteral("Questions (0)"));
        // The second layer's fields arrive asynchronously, hence the wait.
        QTRY_COMPARE(itemTexts(screen->fieldBox()), photoCaptions(harness, 1));
        QCOMPARE(screen->fieldBox()->currentIndex(), -1);
    }

    void unusualTextRoundTrips()
    {
        AppHarness harness;
        QuestionConfigScreen *screen = openScreen(harness);
        QVERIFY(screen);
        choose(screen->fieldBox(), 0);
        QTRY_VERIFY(screen->selectedField().has_value());
        // The label mixes quotes, place markers, emoji, markup and a percent sign, to check that
        // none of them is filled in or altered on the way to storage and back.
        const QString label = QStringLiteral("\"Pole\" %1 %2 ✅ 🔌 <b>tag</b> 100%");
        QString prompt = QStringLiteral("First line \"quoted\" %1\nSecond line 🙂\n");
        // Grows the prompt past 10 KiB by repeating a chunk with place markers and non-ASCII
        // letters.
        while (prompt.size() < 10 * 1024)
            prompt += QStringLiteral("more text %1 %L2 ünïcödé 🔧 ");
        // Trimming drops the chunk's trailing space, so the expected text has no surrounding
        // whitespace.
        prompt = prompt.trimmed();
        onNextEditor(screen, [label, prompt](QuestionEditorDialog *dialog) { fillAndSave(dialog, label, prompt); });
        QTest::mouseClick(screen->addButton(), Qt::LeftButton);
        QTRY_COMPARE(screen->cards().size(), 1);
        const AnalysisQuestionEntity saved = stored(harness, screen).at(0);
        QCOMPARE(saved.questionLabel, label);
        QCOMPARE(saved.promptTemplate, prompt);
        QCOMPARE(cardTitle(screen->cards().at(0)), label);
        QCOMPARE(screen->cards().at(0)->findChild<ElidedLabel *>(QStringLiteral("questionPrompt"))->text(), prompt);
        // The long prompt shows as at most two lines.
        QVERIFY(screen->cards().at(0)->findChild<ElidedLabel *>(QStringLiteral("questionPrompt"))->shownLines().size()
                <= 2);

        QString confirmText;
        onNextConfirm(screen, false, &confirmText);
        QTest::mouseClick(screen->deleteButton(0), Qt::LeftButton);
        QTRY_VERIFY(!confirmText.isEmpty());
        // The confirmation quotes the label exactly as stored.
        QCOMPARE(confirmText, QStringLiteral("Are you sure you want to delete \"") + label + QStringLiteral("\"?"));

        QString shownLabel;
        QString shownPrompt;
        // Saving without changes must show the stored text in the editor and leave the record
        // equal to the saved one.
        onNextEditor(screen, [&](QuestionEditorDialog *dialog) {
            shownLabel = dialog->labelField()->text();
            shownPrompt = dialog->promptField()->text();
            QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
        });
        const qsizetype noticesBefore = harness.notices.size();
        QTest::mouseClick(screen->editButton(0), Qt::LeftButton);
        // Waits for exactly one new notice, the one from the save.
        QTRY_COMPARE(harness.notices.size(), noticesBefore + 1);
        QCOMPARE(harness.lastNotice(), QStringLiteral("Question saved successfully"));
        QCOMPARE(shownLabel, label);
        QCOMPARE(shownPrompt, prompt);
        QCOMPARE(stored(harness, screen).at(0), saved);
    }

    void contentKeepsToACentredColumn_data()
    {
        // A wide window uses the fixed list width. A 600-pixel window leaves 600 minus one margin
        // on each side.
        QTest::addColumn<QSize>("window");
        QTest::addColumn<int>("columnWidth");
        QTest::newRow("wide window: the list width") << QSize(1440, 900) << int(ContentWidth::kList);
        QTest::newRow("narrow window: all but the margins") << QSize(600, 500) << 600 - 2 * int(ContentWidth::kMargin);
    }

    void contentKeepsToACentredColumn()
    {
        QFETCH(QSize, window);
        QFETCH(int, columnWidth);
        AppHarness harness;
        harness.window().resize(window);
        QuestionConfigScreen *screen = openScreen(harness);
        QVERIFY(screen);
        auto *column = screen->findChild<QWidget *>(QStringLiteral("contentColumn"));
        QVERIFY(column);
        // The column width follows the resize through layout, so it is awaited.
        QTRY_COMPARE(column->width(), columnWidth);
        const int left = column->mapTo(screen, QPoint(0, 0)).x();
        // The left gap must equal the right gap to within a pixel, allowing for an odd leftover.
        QVERIFY2(std::abs(left - (screen->width() - column->width() - left)) <= 1, "not centred");
    }

    void noLayersLeaveNothingToChoose()
    {
        AppHarness harness;
        nlohmann::ordered_json config = harness.defaultConfig();
        // Writes an empty layer list into the config, then restarts so the app reads it.
        config["layers"] = nlohmann::ordered_json::array();
        harness.writeConfig(config);
        harness.restartApp();
        QuestionConfigScreen *screen = openScreen(harness);
        QVERIFY(screen);
        QCOMPARE(screen->layerBox()->count(), 0);
        QCOMPARE(screen->fieldBox()->count(), 0);
        // With no layers, the field box is disabled and its placeholder says why.
        QVERIFY(!screen->fieldBox()->isEnabled());
        QCOMPARE(screen->fieldBox()->placeholderText(), QStringLiteral("No photo fields available"));
        // Adding is still refused, with the same notice as when no field is picked.
        QTest::mouseClick(screen->addButton(), Qt::LeftButton);
        QTRY_COMPARE(harness.lastNotice(), QStringLiteral("Please select a layer and enter a field name"));
    }

    void fieldLoadFailuresLeaveTheScreenUsable_data()
    {
        // Each row is either a fault spec for SandboxFault::parse or, in the last row, no fault
        // but a slow service.
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("timeout");
        QTest::newRow("server error") << "status:/fields:500" << false;
        QTest::newRow("refused token") << "status:/fields:412" << false;
        QTest::newRow("dropped") << "drop:/fields" << false;
        QTest::newRow("no answer in time") << QString() << true;
    }

    void fieldLoadFailuresLeaveTheScreenUsable()
    {
        QFETCH(QString, fault);
        QFETCH(bool, timeout);
        SandboxOptions options = smallSandbox();
        if (!fault.isEmpty())
            options.faults << SandboxFault::parse(fault);
        if (timeout)
            options.latency = std::chrono::milliseconds(1500);
        AppHarness harness(options);
        QuestionConfigScreen *screen = openScreen(harness);
        QVERIFY(screen);
        if (timeout) {
            // The first layer's fields arrive slowly but do arrive; the
            // second layer's request, on a client that gives up sooner, fails.
            QCOMPARE(itemTexts(screen->fieldBox()), photoCaptions(harness, 0));
            ApiLimits limits;
            // Only requests made after this use the shorter idle timeout, so the second layer's
            // request gives up before the delayed answer.
            limits.idleTimeout = std::chrono::milliseconds(100);
            screen->setApiLimits(limits);
            choose(screen->layerBox(), 1);
        }
        // Every case ends with an error notice about the failed field load.
        QTRY_VERIFY(!harness.notices.isEmpty());
        QVERIFY2(harness.lastNotice().startsWith(QStringLiteral("Failed to load available fields: ")),
                 qPrintable(harness.lastNotice()));
        QCOMPARE(harness.notices.last().kind, Notices::Kind::Error);
        // The failure must leave the screen usable: loading has ended, no fields are listed, the
        // layer box and add button stay enabled, and the empty view shows.
        QVERIFY(!screen->isLoading());
        QCOMPARE(screen->fieldBox()->count(), 0);
        QVERIFY(!screen->fieldBox()->isEnabled());
        QVERIFY(screen->layerBox()->isEnabled());
        QVERIFY(screen->addButton()->isEnabled());
        QVERIFY(screen->findChild<QWidget *>(QStringLiteral("emptyView"))->isVisible());
    }
};

// Generates main() for the test object. The moc include is needed because the Q_OBJECT class is
// declared in this .cpp file.
QTEST_MAIN(QuestionConfigTest)
#include "question_config_test.moc"
