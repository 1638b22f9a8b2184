/*
 * Exercises the analysis tab of a photo, shown on its own or inside the photo dialog, against a
 * seeded layer, field, photos and questions and the harness's chat sandbox. It covers the tab's
 * views (not linked, loading, questions, empty, error), formatAnswer, reordering by traded order
 * indexes, test runs that show answers without storing them, and the editor and confirm dialogs.
 * The dialogs are driven through one-shot handlers: onNextEditor and onNextConfirm must be called
 * before the click that opens the dialog, and each acts once from the event loop. Answers are
 * checked by question id, so reordering between runs stays covered.
 */
#include "app_harness.h"

#include "screens/photo_viewer_screen.h"
#include "ui/busy_button.h"
#include "ui/confirm_dialog.h"
#include "ui/elided_label.h"
#include "ui/segmented_selector.h"
#include "ui/text_area.h"
#include "ui/text_field.h"
#include "widgets/analysis_tab_widget.h"
#include "widgets/photo_dialog.h"
#include "widgets/question_editor_dialog.h"

#include <QBuffer>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <functional>
#include <memory>

namespace {

// A photo counts as linked when its description equals kField. Questions are stored under the same
// layer and field, so a linked photo of kLayer reads them.
constexpr qint64 kLayer = 101;
const QString kField = QStringLiteral("pole_photo");

QByteArray jpegBytes()
{
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(QColor(40, 120, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return bytes;
}

// The field name travels in description. The default links the photo; std::nullopt or an empty
// text leaves it unlinked.
PhotoEntity photo(qint64 attachmentId, std::optional<QString> field = kField)
{
    PhotoEntity entity;
    entity.attachmentId = attachmentId;
    entity.layerId = kLayer;
    entity.primaryId = 1;
    entity.caption = QStringLiteral("IMG_%1.jpg").arg(attachmentId);
    entity.description = std::move(field);
    return entity;
}

// The prompt is built from the label, so two questions with different labels also have different
// prompts.
AnalysisQuestionEntity question(const QString &label, const QString &type, qint64 orderIndex,
                                std::optional<QStringList> options = std::nullopt)
{
    AnalysisQuestionEntity entity;
    entity.layerId = kLayer;
    entity.fieldName = kField;
    entity.questionLabel = label;
    entity.promptTemplate = QStringLiteral("Tell me about %1").arg(label);
    entity.answerType = type;
    entity.enumOptions = std::move(options);
    entity.orderIndex = orderIndex;
    return entity;
}

// Photo 11 (with a file) and 12 (file missing) of one feature, and three
// questions of different answer types at order indexes 10, 20, 30.
void seed(AppServices &services, bool withQuestions = true)
{
    // One feature with primary id 1 owns both photos. Only photo 11 gets a stored file; photo 12
    // has none and is used for the failed test.
    DatabaseService &database = services.database();
    FeatureEntity feature;
    feature.layerId = kLayer;
    feature.primaryId = 1;
    feature.label = QStringLiteral("Pole 1");
    database.insertFeatures({feature});
    database.insertPhotos({photo(11), photo(12)});
    // Order indexes 10, 20 and 30 leave gaps, so a move shows up as two questions trading their
    // values rather than renumbering.
    services.storage().savePhotoFile(11, jpegBytes());
    if (!withQuestions)
        return;
    database.addQuestion(question(QStringLiteral("Damaged"), QStringLiteral("boolean"), 10));
    database.addQuestion(question(QStringLiteral("Condition"), QStringLiteral("enum"), 20,
                                  QStringList{QStringLiteral("Good"), QStringLiteral("Fair"), QStringLiteral("Poor")}));
    database.addQuestion(question(QStringLiteral("Insulators"), QStringLiteral("number"), 30));
}

// A tab shown on its own, loaded.
std::unique_ptr<AnalysisTabWidget> openTab(AppHarness &harness, const PhotoEntity &shown)
{
    // Sized and shown on its own, so visibility and focus checks work without a dialog around the
    // tab.
    auto tab = std::make_unique<AnalysisTabWidget>(harness.app().context(), shown);
    tab->resize(900, 700);
    tab->show();
    return tab;
}

bool loaded(AnalysisTabWidget *tab)
{
    // QTest::qWaitFor waits up to its default of 5 s and returns false if the tab is still
    // loading.
    return QTest::qWaitFor([tab] { return !tab->isLoading(); });
}

QStringList cardTitles(const AnalysisTabWidget *tab)
{
    QStringList titles;
    for (QWidget *card : tab->cards())
        titles << card->findChild<ElidedLabel *>(QStringLiteral("questionTitle"))->text();
    return titles;
}

void onNextEditor(AnalysisTabWidget *tab, std::function<void(QuestionEditorDialog *)> fill)
{
    // The connection is held in a shared_ptr so the handler can disconnect itself. Only the next
    // editor is filled; a later one opened by the same tab is left alone.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection =
        QObject::connect(tab, &AnalysisTabWidget::editorOpened, tab, [connection, fill](QuestionEditorDialog *dialog) {
            QObject::disconnect(*connection);
            // Queued so that fill runs from the event loop after the editor is open, not inside
            // the editorOpened emission.
            QMetaObject::invokeMethod(
                dialog, [dialog, fill] { fill(dialog); }, Qt::QueuedConnection);
        });
}

void fillAndSave(QuestionEditorDialog *dialog, const QString &label, const QString &prompt)
{
    dialog->labelField()->edit()->setText(label);
    dialog->promptField()->edit()->setPlainText(prompt);
    QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
}

// Checks the dialog's title and button texts, optionally copies its text before it closes, then
// clicks Delete or Cancel. The same one-shot and queued pattern as onNextEditor applies.
void onNextConfirm(AnalysisTabWidget *tab, bool confirm, QString *text = nullptr)
{
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(
        tab, &AnalysisTabWidget::deleteConfirmOpened, tab, [connection, confirm, text](ConfirmDialog *dialog) {
            QObject::disconnect(*connection);
            QCOMPARE(dialog->windowTitle(), QStringLiteral("Delete Question"));
            QCOMPARE(dialog->confirmButton()->text(), QStringLiteral("Delete"));
            QCOMPARE(dialog->cancelButton()->text(), QStringLiteral("Cancel"));
            if (text)
                *text = dialog->text();
            QMetaObject::invokeMethod(
                dialog,
                [dialog, confirm] {
                    QTest::mouseClick(confirm ? dialog->confirmButton() : dialog->cancelButton(), Qt::LeftButton);
                },
                Qt::QueuedConnection);
        });
}

// Runs the test and waits for it to end.
bool runTest(AnalysisTabWidget *tab)
{
    QSignalSpy finished(tab, &AnalysisTabWidget::testFinished);
    QTest::mouseClick(tab->testButton(), Qt::LeftButton);
    // wait looks only for an emission after it starts. The size check also accepts a test that
    // ended during the click itself.
    return finished.wait(10000) || finished.size() == 1;
}

// Each card shows the answer of its own question, which fits that question.
void checkAnswersUnderTheirQuestions(AnalysisTabWidget *tab)
{
    // There is exactly one answer per shown question, so no card is left without one and none is
    // shown twice.
    QVERIFY(tab->testAnswers());
    QCOMPARE(tab->testAnswers()->size(), tab->questions().size());
    for (int i = 0; i < tab->cards().size(); ++i) {
        const AnalysisQuestionEntity &q = tab->questions().at(i);
        const QString shown = tab->cardResult(i);
        std::optional<nlohmann::ordered_json> answer;
        // The answer is looked up by question id, not by position. A card moved after the run must
        // still show its own question's answer.
        for (const auto &[id, value] : *tab->testAnswers()) {
            if (id == *q.id)
                answer = value;
        }
        QVERIFY(answer);
        QCOMPARE(shown, AnalysisTabWidget::formatAnswer(*answer, q));
        // Beyond matching formatAnswer, the text must fit the type. For example, a boolean shows
        // only Yes or No, and a number matches forms such as 3, -2.5 or 1e-3.
        if (q.answerType == QLatin1String("boolean"))
            QVERIFY2(shown == QLatin1String("Yes") || shown == QLatin1String("No"), qPrintable(shown));
        else if (q.answerType == QLatin1String("enum"))
            QVERIFY2(q.enumOptions->contains(shown), qPrintable(shown));
        else if (q.answerType == QLatin1String("number"))
            QVERIFY2(QRegularExpression(QStringLiteral("^-?\\d+(\\.\\d+)?([eE][+-]?\\d+)?$")).match(shown).hasMatch(),
                     qPrintable(shown));
    }
}

// Picks an entry with the keyboard, as a user would.
void choose(QComboBox *box, int index)
{
    // With no current entry, Down selects the first one. Key presses then step toward index, and
    // the box emits its user signals as it would for a real choice.
    box->setFocus();
    if (box->currentIndex() < 0)
        QTest::keyClick(box, Qt::Key_Down);
    while (box->currentIndex() != index)
        QTest::keyClick(box, box->currentIndex() < index ? Qt::Key_Down : Qt::Key_Up);
}

} // namespace

class AnalysisTabTest : public QObject
{
    Q_OBJECT

private slots:
    void formatAnswerShowsEachTypeAsText()
    {
        struct Case
        {
            const char *type;
            nlohmann::ordered_json value;
            const char *shown;
        };
        // Only a JSON true reads Yes. The text "true" and null read No. A real number keeps its
        // decimal, so 3.0 shows "3.0". An empty text stays empty.
        const QList<Case> cases = {
            {"boolean", true, "Yes"},       {"boolean", false, "No"}, {"boolean", "true", "No"},
            {"boolean", nullptr, "No"},     {"integer", 3, "3"},      {"integer", -12, "-12"},
            {"number", 2.5, "2.5"},         {"number", 3.0, "3.0"},   {"number", 0.1, "0.1"},
            {"text", "Leaning", "Leaning"}, {"enum", "Good", "Good"}, {"text", "", ""},
        };
        for (const Case &c : cases) {
            AnalysisQuestionEntity q = question(QStringLiteral("Q"), QString::fromLatin1(c.type), 0);
            QCOMPARE(AnalysisTabWidget::formatAnswer(c.value, q), QString::fromUtf8(c.shown));
        }
    }

    void viewsFollowTheirOrder()
    {
        AppHarness harness;
        seed(harness.services());

        // Not linked, whether the field is absent or empty: no question is
        // read and nothing can be added.
        for (const std::optional<QString> &field : {std::optional<QString>(), std::optional<QString>(QString())}) {
            // An absent field and an empty field are treated alike. The tab shows NotLinkedView at
            // once, before any load finishes, and keeps it after.
            auto tab = openTab(harness, photo(11, field));
            QCOMPARE(tab->currentView(), AnalysisTabWidget::NotLinkedView);
            QVERIFY(loaded(tab.get()));
            QCOMPARE(tab->currentView(), AnalysisTabWidget::NotLinkedView);
            QVERIFY(tab->questions().isEmpty());
            QVERIFY(!tab->addButton()->isVisible());
            QVERIFY(!tab->addFirstButton()->isVisible());
            const QList<QLabel *> heading =
                tab->findChild<QWidget *>(QStringLiteral("notLinkedView"))->findChildren<QLabel *>();
            QStringList texts;
            for (QLabel *label : heading)
                texts << label->text();
            QVERIFY(texts.contains(QStringLiteral("Photo not linked to a field")));
            QVERIFY(texts.contains(QStringLiteral(
                "This photo is not associated with a specific field, so questions cannot be configured.")));
        }

        // Loading first, then the list with its header.
        auto tab = openTab(harness, photo(11));
        // Right after construction the tab is loading. The question cards appear only once the
        // load finishes.
        QCOMPARE(tab->currentView(), AnalysisTabWidget::LoadingView);
        QVERIFY(loaded(tab.get()));
        QCOMPARE(tab->currentView(), AnalysisTabWidget::QuestionsView);
        QCOMPARE(cardTitles(tab.get()),
                 (QStringList{QStringLiteral("Damaged"), QStringLiteral("Condition"), QStringLiteral("Insulators")}));
        QVERIFY(tab->addButton()->isVisible());
        QCOMPARE(tab->addButton()->text(), QStringLiteral("Add Question"));
        QCOMPARE(tab->cards().at(0)->findChild<QLabel *>(QStringLiteral("answerTypeChip"))->text(),
                 QStringLiteral("boolean"));
        QCOMPARE(tab->cards().at(1)->findChild<QLabel *>(QStringLiteral("optionsChip"))->text(),
                 QStringLiteral("Options: Good, Fair, Poor"));
        QVERIFY(!tab->cards().at(0)->findChild<QLabel *>(QStringLiteral("optionsChip")));
        QCOMPARE(tab->modelBox()->currentText(), QStringLiteral("Sandbox Vision"));
        QCOMPARE(tab->selectedModelId(), std::optional<QString>(QStringLiteral("sandbox/vision")));
        QCOMPARE(tab->testButton()->text(), QStringLiteral("Test"));
        QVERIFY(!tab->clearResultsButton()->isVisible());
        QVERIFY(!tab->previewLabel()->isVisible());
        // The move buttons at the ends are disabled, all others enabled.
        for (int i = 0; i < 3; ++i) {
            // With three cards, the first cannot move up and the last cannot move down, so i > 0
            // and i < 2 give the enabled states.
            QCOMPARE(tab->moveUpButton(i)->isEnabled(), i > 0);
            QCOMPARE(tab->moveDownButton(i)->isEnabled(), i < 2);
            QCOMPARE(tab->moveUpButton(i)->toolTip(), QStringLiteral("Move up"));
            QCOMPARE(tab->moveDownButton(i)->toolTip(), QStringLiteral("Move down"));
            QCOMPARE(tab->editButton(i)->toolTip(), QStringLiteral("Edit"));
            QCOMPARE(tab->deleteButton(i)->toolTip(), QStringLiteral("Delete"));
        }

        // Every question deleted: the empty view, whose button adds the first
        // question at order index 0.
        DatabaseService &database = harness.services().database();
        // Deleted through the database, so a new tab opened afterwards finds no questions. The
        // earlier tab is not reloaded.
        for (const AnalysisQuestionEntity &q : database.getQuestionsForLayerAndField(kLayer, kField))
            database.deleteQuestion(*q.id);
        auto empty = openTab(harness, photo(11));
        QVERIFY(loaded(empty.get()));
        QCOMPARE(empty->currentView(), AnalysisTabWidget::EmptyView);
        QVERIFY(empty->addFirstButton()->isVisible());
        QCOMPARE(empty->addFirstButton()->text(), QStringLiteral("Add Your First Question"));
        bool detailShown = false;
        for (QLabel *label : empty->findChild<QWidget *>(QStringLiteral("emptyView"))->findChildren<QLabel *>())
            detailShown = detailShown || label->text() == QLatin1String("Layer: 101, Field: pole_photo");
        QVERIFY(detailShown);
        onNextEditor(empty.get(), [](QuestionEditorDialog *dialog) {
            fillAndSave(dialog, QStringLiteral("Leaning"), QStringLiteral("Is the pole leaning?"));
        });
        QTest::mouseClick(empty->addFirstButton(), Qt::LeftButton);
        QTRY_COMPARE(harness.lastNotice(), QStringLiteral("Question added successfully"));
        QCOMPARE(harness.notices.last().kind, Notices::Kind::Success);
        QCOMPARE(empty->currentView(), AnalysisTabWidget::QuestionsView);
        const QList<AnalysisQuestionEntity> stored = database.getQuestionsForLayerAndField(kLayer, kField);
        QCOMPARE(stored.size(), 1);
        // The first question gets order index 0, the number of questions shown when it was added.
        QCOMPARE(stored.first().orderIndex, 0);
    }

    void loadFailureShowsTheErrorViewAndRetryLoadsAgain()
    {
        AppHarness harness;
        seed(harness.services());
        // A top-level array is not a configuration the tab can read, so loading ends in the error
        // view with its "Failed to load data: " prefix.
        harness.writeConfig(nlohmann::ordered_json::array());
        harness.restartApp();
        auto tab = openTab(harness, photo(11));
        QVERIFY(loaded(tab.get()));
        QCOMPARE(tab->currentView(), AnalysisTabWidget::ErrorView);
        QVERIFY2(tab->errorLabel()->text().startsWith(QStringLiteral("Failed to load data: ")),
                 qPrintable(tab->errorLabel()->text()));
        QCOMPARE(tab->cancelErrorButton()->text(), QStringLiteral("Cancel"));
        QCOMPARE(tab->retryButton()->text(), QStringLiteral("Retry"));

        // The good configuration is written back without a restart. Retry succeeding shows that
        // each load reads the configuration again.
        harness.writeConfig(harness.defaultConfig());
        QTest::mouseClick(tab->retryButton(), Qt::LeftButton);
        QTRY_COMPARE(tab->currentView(), AnalysisTabWidget::QuestionsView);
        QCOMPARE(tab->cards().size(), 3);
        QVERIFY(!tab->errorMessage());
    }

    void reorderSwapsExactlyTwoOrderIndexes()
    {
        AppHarness harness;
        seed(harness.services());
        DatabaseService &database = harness.services().database();
        const QList<AnalysisQuestionEntity> before = database.getQuestionsForLayerAndField(kLayer, kField);
        auto tab = openTab(harness, photo(11));
        QVERIFY(loaded(tab.get()));

        // Question 2 of three moves up: 1 and 2 trade order indexes, 3 is
        // untouched.
        QSignalSpy loads(tab.get(), &AnalysisTabWidget::loadFinished);
        // Moving question 2 up: Condition takes order index 10 and Damaged takes 20, while
        // Insulators keeps 30. The tab reloads once.
        QTest::mouseClick(tab->moveUpButton(1), Qt::LeftButton);
        QTRY_COMPARE(loads.size(), 1);
        const QList<AnalysisQuestionEntity> after = database.getQuestionsForLayerAndField(kLayer, kField);
        QCOMPARE(after.at(0), before.at(1).copyWith(10));
        QCOMPARE(after.at(1), before.at(0).copyWith(20));
        QCOMPARE(after.at(2), before.at(2));
        QCOMPARE(cardTitles(tab.get()),
                 (QStringList{QStringLiteral("Condition"), QStringLiteral("Damaged"), QStringLiteral("Insulators")}));
        QVERIFY(!tab->moveUpButton(0)->isEnabled());
        QVERIFY(!tab->moveDownButton(2)->isEnabled());
        // A successful move posts no notice.
        QVERIFY(harness.notices.isEmpty());

        // Last one down: nothing happens.
        tab->moveDownButton(2)->click();
        // The last card's move-down button is disabled, and click() on a disabled button does
        // nothing, so the stored questions are unchanged.
        QCOMPARE(database.getQuestionsForLayerAndField(kLayer, kField), after);
    }

    void testShowsAnswersUnderTheirQuestionsAndStoresNothing()
    {
        AppHarness harness;
        seed(harness.services());
        DatabaseService &database = harness.services().database();
        auto tab = openTab(harness, photo(11));
        QVERIFY(loaded(tab.get()));

        QVERIFY(runTest(tab.get()));
        QVERIFY2(tab->currentView() == AnalysisTabWidget::QuestionsView, qPrintable(tab->errorLabel()->text()));
        // The test makes exactly one chat request, with the model the box shows by default.
        QCOMPARE(harness.chat().requestCount(), 1);
        QCOMPARE(QString::fromStdString(harness.chat().receivedBodies().first().at("model").get<std::string>()),
                 QStringLiteral("sandbox/vision"));
        checkAnswersUnderTheirQuestions(tab.get());
        // Test answers are shown only. No analysis result reaches the database, and the preview
        // label says so.
        QCOMPARE(database.getAnalysisResultCount(), 0);
        QVERIFY(tab->clearResultsButton()->isVisible());
        QCOMPARE(tab->clearResultsButton()->text(), QStringLiteral("Clear Results"));
        QVERIFY(tab->previewLabel()->isVisible());
        QCOMPARE(tab->previewLabel()->text(), QStringLiteral("Preview results (not saved to database)"));
        QCOMPARE(tab->testButton()->text(), QStringLiteral("Test"));
        QVERIFY(tab->testButton()->isEnabled());

        // The first question moved down: the answers stay with their
        // questions.
        QSignalSpy loads(tab.get(), &AnalysisTabWidget::loadFinished);
        // The move reloads the cards. The answers from before the move stay on screen and follow
        // their questions to the new positions.
        QTest::mouseClick(tab->moveDownButton(0), Qt::LeftButton);
        QTRY_COMPARE(loads.size(), 1);
        QCOMPARE(cardTitles(tab.get()),
                 (QStringList{QStringLiteral("Condition"), QStringLiteral("Damaged"), QStringLiteral("Insulators")}));
        checkAnswersUnderTheirQuestions(tab.get());

        // Tested again after the reorder, still each under its own.
        QVERIFY(runTest(tab.get()));
        checkAnswersUnderTheirQuestions(tab.get());
        QCOMPARE(database.getAnalysisResultCount(), 0);

        // Clearing removes the answers and hides both the clear button and the preview label.
        QTest::mouseClick(tab->clearResultsButton(), Qt::LeftButton);
        QVERIFY(!tab->testAnswers());
        QVERIFY(tab->cardResult(0).isEmpty());
        QVERIFY(!tab->clearResultsButton()->isVisible());
        QVERIFY(!tab->previewLabel()->isVisible());
    }

    void testingShowsTheBusyButton()
    {
        ChatSandboxOptions slow;
        slow.delay = std::chrono::milliseconds(300);
        // The sandbox holds each reply for 300 ms, long enough to see the busy state right after
        // the click.
        AppHarness harness(smallSandbox(), slow);
        seed(harness.services());
        auto tab = openTab(harness, photo(11));
        QVERIFY(loaded(tab.get()));
        QSignalSpy finished(tab.get(), &AnalysisTabWidget::testFinished);
        QTest::mouseClick(tab->testButton(), Qt::LeftButton);
        // While a request is pending, the test button is busy, disabled and reads "Testing...". It
        // returns to "Test" when the run ends.
        QVERIFY(tab->isTesting());
        QCOMPARE(tab->testButton()->text(), QStringLiteral("Testing..."));
        QVERIFY(!tab->testButton()->isEnabled());
        QVERIFY(tab->testButton()->isBusy());
        QVERIFY(finished.wait(10000));
        QCOMPARE(tab->testButton()->text(), QStringLiteral("Test"));
        QVERIFY(tab->testButton()->isEnabled());
    }

    void failedTestShowsTheErrorAndCancelReturnsWithoutAnswers()
    {
        AppHarness harness;
        seed(harness.services());
        // Photo 12 has no stored file, so the test fails before any request is sent and the
        // request count stays 0.
        auto tab = openTab(harness, photo(12)); // its file is missing
        QVERIFY(loaded(tab.get()));
        QVERIFY(runTest(tab.get()));
        QCOMPARE(tab->currentView(), AnalysisTabWidget::ErrorView);
        QVERIFY2(tab->errorLabel()->text().startsWith(QStringLiteral("Test failed: ")),
                 qPrintable(tab->errorLabel()->text()));
        QVERIFY2(tab->errorLabel()->text().contains(QStringLiteral("Photo file not found")),
                 qPrintable(tab->errorLabel()->text()));
        QCOMPARE(harness.chat().requestCount(), 0);

        // Cancel leaves the error view without reloading. The three cards remain, none with an
        // answer.
        QTest::mouseClick(tab->cancelErrorButton(), Qt::LeftButton);
        QCOMPARE(tab->currentView(), AnalysisTabWidget::QuestionsView);
        QVERIFY(!tab->testAnswers());
        QCOMPARE(tab->cards().size(), 3);
        for (int i = 0; i < 3; ++i)
            QVERIFY(tab->cardResult(i).isEmpty());

        // Retry reloads but does not repeat the test.
        QVERIFY(runTest(tab.get()));
        QCOMPARE(tab->currentView(), AnalysisTabWidget::ErrorView);
        QSignalSpy loads(tab.get(), &AnalysisTabWidget::loadFinished);
        // Retry reloads the questions only. It does not repeat the failed test, so no request is
        // made and there are still no answers.
        QTest::mouseClick(tab->retryButton(), Qt::LeftButton);
        QTRY_COMPARE(loads.size(), 1);
        QCOMPARE(tab->currentView(), AnalysisTabWidget::QuestionsView);
        QVERIFY(!tab->testAnswers());
        QCOMPARE(harness.chat().requestCount(), 0);
    }

    void addEditDeleteAndMoveTellTheUserAndRestoreTheDefaultModel()
    {
        AppHarness harness;
        // A second model makes a non-default choice possible. After each add, edit, delete or
        // move, the box must be back on the default model.
        nlohmann::ordered_json config = harness.defaultConfig();
        config["openrouter"]["models"].push_back(
            {{"id", "sandbox/other"}, {"name", "Other Model"}, {"description", "Second"}});
        harness.writeConfig(config);
        harness.restartApp();
        seed(harness.services());
        DatabaseService &database = harness.services().database();
        auto tab = openTab(harness, photo(11));
        QVERIFY(loaded(tab.get()));
        QCOMPARE(tab->modelBox()->count(), 2);

        auto pickOther = [&] {
            choose(tab->modelBox(), 1);
            QCOMPARE(tab->selectedModelId(), std::optional<QString>(QStringLiteral("sandbox/other")));
        };
        auto backOnDefault = [&] {
            QCOMPARE(tab->selectedModelId(), std::optional<QString>(QStringLiteral("sandbox/vision")));
            QCOMPARE(tab->modelBox()->currentText(), QStringLiteral("Sandbox Vision"));
        };

        // Add: a label the field already has is refused in the editor.
        pickOther();
        bool refused = false;
        onNextEditor(tab.get(), [&](QuestionEditorDialog *dialog) {
            fillAndSave(dialog, QStringLiteral("Damaged"), QStringLiteral("Again?"));
            // The first save uses a label the field already has. The editor staying visible shows
            // it was refused, and the same dialog is then saved with a new label.
            refused = dialog->isVisible();
            fillAndSave(dialog, QStringLiteral("Leaning"), QStringLiteral("Is the pole leaning?"));
        });
        QTest::mouseClick(tab->addButton(), Qt::LeftButton);
        QTRY_COMPARE(harness.lastNotice(), QStringLiteral("Question added successfully"));
        QVERIFY(refused);
        QCOMPARE(harness.notices.last().kind, Notices::Kind::Success);
        QList<AnalysisQuestionEntity> stored = database.getQuestionsForLayerAndField(kLayer, kField);
        QCOMPARE(stored.size(), 4);
        // The new question's order index is the number of questions shown.
        QCOMPARE(stored.first().questionLabel, QStringLiteral("Leaning"));
        // The new question's order index is 3, the number of cards shown. 3 sorts before 10, so
        // Leaning becomes the first card.
        QCOMPARE(stored.first().orderIndex, 3);
        QCOMPARE(cardTitles(tab.get()).size(), 4);
        backOnDefault();

        // Edit keeps the id and order index.
        const std::optional<qint64> leaningId = stored.first().id;
        pickOther();
        onNextEditor(tab.get(), [](QuestionEditorDialog *dialog) {
            fillAndSave(dialog, QStringLiteral("Badly damaged"), QStringLiteral("Is it badly damaged?"));
        });
        // Edit button 0 belongs to Leaning, now the first card.
        QTest::mouseClick(tab->editButton(0), Qt::LeftButton);
        QTRY_COMPARE(harness.lastNotice(), QStringLiteral("Question updated successfully"));
        QCOMPARE(harness.notices.last().kind, Notices::Kind::Success);
        stored = database.getQuestionsForLayerAndField(kLayer, kField);
        QCOMPARE(stored.at(0).questionLabel, QStringLiteral("Badly damaged"));
        QCOMPARE(stored.at(0).orderIndex, 3);
        // The edit keeps the question's id, so stored answers stay tied to it.
        QCOMPARE(stored.at(0).id, leaningId);
        QCOMPARE(cardTitles(tab.get()).first(), QStringLiteral("Badly damaged"));
        backOnDefault();

        // Delete, refused first, then confirmed.
        pickOther();
        const int noticesBefore = static_cast<int>(harness.notices.size());
        QSignalSpy confirms(tab.get(), &AnalysisTabWidget::deleteConfirmOpened);
        onNextConfirm(tab.get(), false);
        QTest::mouseClick(tab->deleteButton(1), Qt::LeftButton);
        QTRY_COMPARE(confirms.size(), 1);
        // Waits until the cancelled confirm dialog is closed before opening the next. A cancel
        // deletes nothing and posts no notice.
        QTRY_VERIFY(!tab->findChild<ConfirmDialog *>() || !tab->findChild<ConfirmDialog *>()->isVisible());
        QCOMPARE(database.getQuestionsForLayerAndField(kLayer, kField).size(), 4);
        QCOMPARE(harness.notices.size(), noticesBefore);
        QString text;
        onNextConfirm(tab.get(), true, &text);
        QTest::mouseClick(tab->deleteButton(1), Qt::LeftButton);
        QTRY_COMPARE(harness.lastNotice(), QStringLiteral("Question deleted successfully"));
        // Delete button 1 is Damaged, second after the card at order index 3. The confirm text
        // quotes the label.
        QCOMPARE(text, QStringLiteral("Are you sure you want to delete \"Damaged\"?"));
        QCOMPARE(cardTitles(tab.get()), (QStringList{QStringLiteral("Badly damaged"), QStringLiteral("Condition"),
                                                     QStringLiteral("Insulators")}));
        backOnDefault();

        // Move.
        pickOther();
        // A move, like the other actions, must also put the default model back.
        QSignalSpy loads(tab.get(), &AnalysisTabWidget::loadFinished);
        QTest::mouseClick(tab->moveDownButton(0), Qt::LeftButton);
        QTRY_COMPARE(loads.size(), 1);
        backOnDefault();
    }

    void photoDialogBuildsTheTabAtOpeningAndKeepsItsState()
    {
        AppHarness harness;
        seed(harness.services());
        PhotoViewerScreen *screen = openPhotoViewer(harness);
        QVERIFY(screen);
        // Selecting the seeded feature lists its photos. openPhoto(0) then opens the first of them
        // in the dialog.
        screen->selectFeature(*harness.services().database().getFeature(kLayer, 1));
        QSignalSpy opened(screen, &PhotoViewerScreen::photoDialogOpened);
        screen->openPhoto(0);
        QTRY_COMPARE(opened.size(), 1);
        auto *dialog = qobject_cast<PhotoDialog *>(opened.at(0).at(0).value<QWidget *>());
        QVERIFY(dialog);
        auto *tab = qobject_cast<AnalysisTabWidget *>(dialog->segmentPage(PhotoDialog::AnalysisSegment));
        QVERIFY(tab);
        // Loaded while the photo segment is in view.
        QCOMPARE(dialog->currentSegment(), int(PhotoDialog::PhotoSegment));
        // The tab is built when the dialog opens and loads while the photo segment is still in
        // view.
        QTRY_COMPARE(tab->currentView(), AnalysisTabWidget::QuestionsView);

        // Key 4 switches to the analysis segment and key 2 to another one. The same tab object is
        // shown again, so its answers survive.
        QTest::keyClick(dialog, Qt::Key_4);
        QCOMPARE(dialog->currentSegment(), int(PhotoDialog::AnalysisSegment));
        QVERIFY(tab->isVisible());
        QVERIFY(runTest(tab));
        checkAnswersUnderTheirQuestions(tab);

        // Away and back: the answers are still there.
        QTest::keyClick(dialog, Qt::Key_2);
        QVERIFY(!tab->isVisible());
        QTest::keyClick(dialog, Qt::Key_4);
        QCOMPARE(dialog->segmentPage(PhotoDialog::AnalysisSegment), tab);
        checkAnswersUnderTheirQuestions(tab);

        // Every control of the list and the test band is reached with Tab.
        QTRY_VERIFY(tab->editButton(0)->isVisible());
        tab->addButton()->setFocus();
        QList<QWidget *> reached;
        QVERIFY(tab->addButton()->hasFocus());
        // Presses Tab at most 20 times, stopping when focus returns to a widget already reached.
        // This collects every control in the tab order once.
        for (int i = 0; i < 20 && !reached.contains(QApplication::focusWidget()); ++i) {
            reached << QApplication::focusWidget();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        for (QWidget *control :
             QList<QWidget *>{tab->editButton(0), tab->deleteButton(2), tab->moveDownButton(0), tab->moveUpButton(2),
                              tab->modelBox(), tab->testButton(), tab->clearResultsButton()})
            QVERIFY2(reached.contains(control), qPrintable(control->objectName()));
        // Every reached control inside the tab needs an accessible name. Controls outside the tab
        // are not checked.
        for (QWidget *control : reached)
            QVERIFY2(!tab->isAncestorOf(control) || !control->accessibleName().isEmpty(),
                     qPrintable(control->objectName()));
        dialog->reject();
    }
};

QTEST_MAIN(AnalysisTabTest)
#include "analysis_tab_test.moc"
