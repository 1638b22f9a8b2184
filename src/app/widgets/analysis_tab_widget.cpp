/*
 * Shows the questions stored for the photo's layer and field on one of five stacked pages, chosen
 * by `_refresh()` from the loading, error and list state. It also runs a preview test of those
 * questions on this photo. `_loadData()` reads the model list and the questions. The add, edit,
 * delete and move coroutines each call the question service, await a full reload and then put
 * keyboard focus back on a matching card button. `_testQuestions()` stores the answers, and
 * `_rebuildCards()` turns them into per-card result text in the list model. Each coroutine checks
 * a `QPointer` to itself after every await, because the tab can be destroyed while a dialog or
 * request is pending.
 */
#include "widgets/analysis_tab_widget.h"

#include "app_services.h"
#include "base/app_error.h"
#include "mappers/analysis_question_mapper.h"
#include "services/analysis_service.h"
#include "services/config_service.h"
#include "services/question_service.h"
#include "theme/app_theme.h"
#include "ui/app_logging.h"
#include "ui/busy_button.h"
#include "ui/confirm_dialog.h"
#include "ui/dialog_helper.h"
#include "ui/elided_label.h"
#include "ui/icons.h"
#include "ui/notices.h"
#include "ui/spinner.h"
#include "ui/state_page.h"
#include "widgets/model_item_delegate.h"
#include "widgets/question_editor_dialog.h"
#include "widgets/question_list.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Shared by the not-linked, error and empty pages so their icons match.
constexpr int kStateIconSize = 72;

// Plain text format makes field names and error messages show literally, even when they contain
// markup.
QLabel *plainLabel(const QString &text, const char *role = nullptr)
{
    auto *label = new QLabel;
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    if (role)
        label->setProperty("role", role);
    return label;
}

} // namespace

AnalysisTabWidget::AnalysisTabWidget(AppContext context, PhotoEntity photo, QWidget *parent)
    : QWidget(parent)
    , _context(context)
    , _photo(std::move(photo))
    , _views(new QStackedWidget(this))
{
    setObjectName(QStringLiteral("analysisPage"));
    // Pages are added in the order of the View enum (0 to 4). `currentView()` casts the index and
    // `_refresh()` sets the enum as the index, so reordering these calls breaks both.
    _views->addWidget(_buildNoFieldWarning());
    _views->addWidget(_buildLoadingView());
    _views->addWidget(_buildErrorView());
    _views->addWidget(_buildEmptyState());
    _views->addWidget(_buildQuestionsView());

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_views);

    // `_refresh()` uses the labels and buttons built above, so it must come after them. `_loading`
    // starts true, so a linked photo first shows the loading page and an unlinked one the warning.
    _refresh();
    // The dialog builds every segment when it opens: the data is read just
    // after, so the dialog shows at once with this tab still loading.
    QTimer::singleShot(0, this, [this] { _loadData(); });
}

// A Boolean question shows "Yes" only for a real JSON true: the string "true", null or 1 all give
// "No". Strings lose their JSON quotes; other values use `dump()`, so 3 gives "3", 2.0 gives "2.0"
// and null gives "null".
QString AnalysisTabWidget::formatAnswer(const nlohmann::ordered_json &value, const AnalysisQuestionEntity &question)
{
    if (question.type() == AnswerType::Boolean)
        return value.is_boolean() && value.get<bool>() ? QStringLiteral("Yes") : QStringLiteral("No");
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    // The JSON text form: integers in decimal, reals in their shortest
    // round-trip form with a whole real keeping its ".0".
    return QString::fromStdString(value.dump());
}

AnalysisTabWidget::View AnalysisTabWidget::currentView() const
{
    // Valid only while the pages keep the enum order set in the constructor.
    return static_cast<View>(_views->currentIndex());
}

bool AnalysisTabWidget::_linked() const
{
    // The photo's description holds the field name; when it is absent or empty no questions are
    // read and only the warning page shows.
    return _photo.description && !_photo.description->isEmpty();
}

bool AnalysisTabWidget::_isShown() const
{
    // True only while this widget and all its ancestors are shown; used to skip notices and focus
    // moves for a hidden tab.
    return isVisible();
}

QList<QWidget *> AnalysisTabWidget::cards() const
{
    // Empty when the list view has not been built.
    return _list ? _list->cards() : QList<QWidget *>();
}

QToolButton *AnalysisTabWidget::moveUpButton(int position) const
{
    return _list->card(position)->moveUpButton();
}

QToolButton *AnalysisTabWidget::moveDownButton(int position) const
{
    return _list->card(position)->moveDownButton();
}

QToolButton *AnalysisTabWidget::editButton(int position) const
{
    return _list->card(position)->editButton();
}

QToolButton *AnalysisTabWidget::deleteButton(int position) const
{
    return _list->card(position)->deleteButton();
}

QString AnalysisTabWidget::cardResult(int position) const
{
    // Finds the result label by object name inside the card; a card without that label gives an
    // empty string.
    auto *label = _list->card(position)->findChild<QLabel *>(QStringLiteral("testResultValue"));
    return label ? label->text() : QString();
}

QWidget *AnalysisTabWidget::_buildNoFieldWarning()
{
    auto *page = new StatePage(QStringLiteral("warning"), AppTheme::warningColor(),
                               plainLabel(tr("Photo not linked to a field"), "heading"),
                               tr("This photo is not associated with a specific field, so questions cannot be "
                                  "configured."),
                               kStateIconSize);
    page->setObjectName(QStringLiteral("notLinkedView"));
    return page;
}

QWidget *AnalysisTabWidget::_buildLoadingView()
{
    QWidget *page = Spinner::loadingPage(36);
    page->setObjectName(QStringLiteral("loadingView"));
    return page;
}

QWidget *AnalysisTabWidget::_buildErrorView()
{
    // Kept as a member so `_refresh()` can show the current `_errorMessage`; selectable so the
    // text can be copied.
    _errorLabel = plainLabel(QString());
    _errorLabel->setObjectName(QStringLiteral("errorMessage"));
    _errorLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto *page = new StatePage(QStringLiteral("error"), AppTheme::errorColor(), _errorLabel, QString(), kStateIconSize);
    page->setObjectName(QStringLiteral("errorView"));
    _cancelErrorButton = new QPushButton(tr("Cancel"));
    _cancelErrorButton->setObjectName(QStringLiteral("cancelErrorButton"));
    _cancelErrorButton->setProperty("variant", "outlined");
    _cancelErrorButton->setToolTip(tr("Back to the questions"));
    _retryButton = new QPushButton(tr("Retry"));
    _retryButton->setObjectName(QStringLiteral("retryButton"));
    _retryButton->setProperty("variant", "filled");
    _retryButton->setToolTip(tr("Load the questions and models again"));
    for (QPushButton *button : {_cancelErrorButton, _retryButton}) {
        button->setAccessibleName(button->text());
        button->setMinimumHeight(36);
    }
    page->addButtons({_cancelErrorButton, _retryButton});
    // Cancel drops only the error and keeps the loaded data, so `_refresh()` falls back to the
    // empty or questions page.
    connect(_cancelErrorButton, &QPushButton::clicked, this, [this] {
        _errorMessage.reset();
        _refresh();
    });
    // Retry runs the whole load again, which also clears the error first.
    connect(_retryButton, &QPushButton::clicked, this, [this] { _loadData(); });
    return page;
}

QWidget *AnalysisTabWidget::_buildEmptyState()
{
    _emptyPage = new StatePage(QStringLiteral("analytics"), AppTheme::restingBorder(),
                               plainLabel(tr("No questions configured"), "heading"), QString(), kStateIconSize);
    _emptyPage->setObjectName(QStringLiteral("emptyView"));
    _addFirstButton =
        new QPushButton(Icons::icon(QStringLiteral("add"), AppTheme::onFilled()), tr("Add Your First Question"));
    _addFirstButton->setObjectName(QStringLiteral("addFirstQuestionButton"));
    _addFirstButton->setProperty("variant", "filled");
    _addFirstButton->setAccessibleName(_addFirstButton->text());
    _addFirstButton->setToolTip(tr("Add a question for this layer and field"));
    _addFirstButton->setMinimumHeight(38);
    _emptyPage->addButtons({_addFirstButton});
    connect(_addFirstButton, &QPushButton::clicked, this, [this] { _addQuestion(); });
    return _emptyPage;
}

QWidget *AnalysisTabWidget::_buildQuestionsView()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("questionsView"));

    auto *header = new QHBoxLayout;
    auto *titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addWidget(plainLabel(tr("Analysis Questions"), "heading"));
    _headerDetail = plainLabel(QString(), "detail");
    titles->addWidget(_headerDetail);
    header->addLayout(titles, 1);
    _addButton = new QPushButton(Icons::icon(QStringLiteral("add"), AppTheme::onFilled()), tr("Add Question"));
    _addButton->setObjectName(QStringLiteral("addQuestionButton"));
    _addButton->setProperty("variant", "filled");
    _addButton->setAccessibleName(_addButton->text());
    _addButton->setToolTip(tr("Add a question for this layer and field"));
    _addButton->setMinimumHeight(38);
    _addButton->setCursor(Qt::PointingHandCursor);
    header->addWidget(_addButton, 0, Qt::AlignVCenter);
    connect(_addButton, &QPushButton::clicked, this, [this] { _addQuestion(); });

    // The model is owned by this tab. The list view shows the options chip, the move buttons and a
    // result row on each card.
    _model = new QuestionListModel(this);
    _list =
        new QuestionListView(_model, QuestionCard::OptionsChip | QuestionCard::MoveButtons | QuestionCard::ResultRow);
    // Rows index `_questions` directly; this holds because `_rebuildCards()` always gives the
    // model `_questions` in the same order. Each question is copied into the coroutine, so a later
    // reload cannot change it.
    connect(_list, &QuestionListView::editRequested, this, [this](int row) { _editQuestion(_questions.at(row)); });
    connect(_list, &QuestionListView::deleteRequested, this, [this](int row) { _deleteQuestion(_questions.at(row)); });
    connect(_list, &QuestionListView::moveRequested, this,
            [this](int row, int direction) { _moveQuestion(row, direction); });
    // Tab runs down the tab: "Add Question", each card's buttons in list
    // order, then the test band.
    connect(_list, &QuestionListView::rebuilt, this, [this] {
        // `chainTabOrder` links the cards' buttons after `_addButton` and returns the last widget
        // in that chain, so the test band follows it.
        QWidget *last = _list->chainTabOrder(_addButton);
        QWidget::setTabOrder(last, _modelBox);
        QWidget::setTabOrder(_modelBox, _testButton);
        QWidget::setTabOrder(_testButton, _clearButton);
    });
    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("questionList"));
    scroll->setAccessibleName(tr("Questions"));
    // A resizable widget with horizontal scrolling off makes the cards take the viewport's width.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(_list);

    QFrame *band = _buildTestBand();

    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(12);
    layout->addLayout(header);
    layout->addWidget(scroll, 1);
    layout->addWidget(band);
    return page;
}

// "Test Questions": the model, Test and Clear Results over the note that
// nothing is saved.
QFrame *AnalysisTabWidget::_buildTestBand()
{
    auto *band = new QFrame;
    band->setObjectName(QStringLiteral("testBand"));
    band->setProperty("card", true);
    auto *bandLayout = new QVBoxLayout(band);
    bandLayout->setContentsMargins(16, 12, 16, 12);
    bandLayout->setSpacing(8);
    bandLayout->addWidget(plainLabel(tr("Test Questions"), "heading"));
    auto *row = new QHBoxLayout;
    row->setSpacing(12);
    auto *modelColumn = new QVBoxLayout;
    modelColumn->setSpacing(4);
    auto *modelCaption = plainLabel(tr("Model"), "fieldCaption");
    _modelBox = new QComboBox;
    _modelBox->setObjectName(QStringLiteral("modelBox"));
    _modelBox->setAccessibleName(tr("Model"));
    _modelBox->setToolTip(tr("The language model the questions are tried with"));
    _modelBox->setItemDelegate(new ModelItemDelegate(_modelBox));
    _modelBox->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    _modelBox->setMinimumContentsLength(16);
    _modelBox->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    modelCaption->setBuddy(_modelBox);
    modelColumn->addWidget(modelCaption);
    modelColumn->addWidget(_modelBox);
    row->addLayout(modelColumn, 1);
    _testButton = new BusyButton(tr("Test"), QStringLiteral("filled"));
    _testButton->setObjectName(QStringLiteral("testButton"));
    _testButton->setIcon(Icons::icon(QStringLiteral("play_arrow"), AppTheme::onFilled()));
    _testButton->setIndicatorColor(AppTheme::onFilled());
    _testButton->setAccessibleName(tr("Test"));
    _testButton->setToolTip(tr("Try the questions on this photo; nothing is saved"));
    _testButton->setMinimumHeight(38);
    _testButton->setCursor(Qt::PointingHandCursor);
    row->addWidget(_testButton, 0, Qt::AlignBottom);
    _clearButton = new QPushButton(Icons::icon(QStringLiteral("clear"), AppTheme::brandBlue()), tr("Clear Results"));
    _clearButton->setObjectName(QStringLiteral("clearResultsButton"));
    _clearButton->setProperty("variant", "text");
    _clearButton->setAccessibleName(_clearButton->text());
    _clearButton->setToolTip(tr("Remove the test answers"));
    _clearButton->setMinimumHeight(38);
    _clearButton->setCursor(Qt::PointingHandCursor);
    row->addWidget(_clearButton, 0, Qt::AlignBottom);
    bandLayout->addLayout(row);
    _previewLabel = plainLabel(tr("Preview results (not saved to database)"), "detail");
    _previewLabel->setObjectName(QStringLiteral("previewNote"));
    QFont italic = _previewLabel->font();
    italic.setItalic(true);
    _previewLabel->setFont(italic);
    bandLayout->addWidget(_previewLabel);

    // Only user choices reach this handler. The range check skips -1, which is sent when nothing
    // is selected.
    connect(_modelBox, &QComboBox::activated, this, [this](int index) {
        if (index >= 0 && index < _models.size())
            _selectedModelId = _models.at(index).id;
    });
    connect(_testButton, &QPushButton::clicked, this, [this] { _testQuestions(); });
    // `_refresh()` hides Clear once the answers are gone. Focus on it would be lost, so it moves
    // to Test.
    connect(_clearButton, &QPushButton::clicked, this, [this] {
        const bool hadFocus = _clearButton->hasFocus();
        _testAnswers.reset();
        _rebuildCards();
        _refresh();
        if (hadFocus)
            _testButton->setFocus(Qt::OtherFocusReason);
    });
    return band;
}

void AnalysisTabWidget::_refresh()
{
    // For example, layer 7 and field "photo" give "Layer: 7, Field: photo"; the same text heads
    // the empty page and the questions page.
    const QString where =
        tr("Layer: %1, Field: %2").arg(QString::number(_photo.layerId), _photo.description.value_or(QString()));
    _emptyPage->setDetail(where);
    _headerDetail->setText(where);
    _errorLabel->setText(_errorMessage.value_or(QString()));

    // The first matching case wins. For example, a linked photo that is not loading, has an error
    // and has three questions shows ErrorView.
    View view = QuestionsView;
    if (!_linked())
        view = NotLinkedView;
    else if (_loading)
        view = LoadingView;
    else if (_errorMessage)
        view = ErrorView;
    else if (_questions.isEmpty())
        view = EmptyView;
    // Focus in a view about to be hidden would vanish; it goes to the new
    // view's first button instead.
    const bool focusInside = isAncestorOf(QApplication::focusWidget());
    const bool changed = _views->currentIndex() != view;
    _views->setCurrentIndex(view);

    // The Clear button and the preview note show only when answers are held and no test is
    // running.
    const bool held = _testAnswers.has_value();
    _testButton->setBusy(_testing, tr("Testing..."));
    _testButton->setAccessibleName(_testing ? tr("Testing...") : tr("Test"));
    _clearButton->setVisible(held && !_testing);
    _previewLabel->setVisible(held && !_testing);

    // Focus moves only when the page really changed. The not-linked and loading pages have no
    // button to take focus, so it is left as it is.
    if (focusInside && changed && _isShown()) {
        QWidget *target = nullptr;
        if (view == ErrorView)
            target = _retryButton;
        else if (view == EmptyView)
            target = _addFirstButton;
        else if (view == QuestionsView)
            target = _addButton;
        if (target)
            target->setFocus(Qt::OtherFocusReason);
    }
}

void AnalysisTabWidget::_fillModelBox()
{
    // The box sends no signals while it is refilled.
    QSignalBlocker blocker(_modelBox);
    _modelBox->clear();
    for (const OpenRouterModelConfig &model : std::as_const(_models))
        ModelItemDelegate::addModel(_modelBox, model);
    // The last model whose id matches is selected. When none matches, or no default is configured,
    // the index stays -1 and the placeholder text shows.
    int current = -1;
    for (int i = 0; i < _models.size(); ++i) {
        if (_selectedModelId && _models.at(i).id == *_selectedModelId)
            current = i;
    }
    _modelBox->setCurrentIndex(current);
    _modelBox->setPlaceholderText(_models.isEmpty() ? tr("No models configured") : tr("Select a model"));
}

// The config and question calls are synchronous, so the whole load runs before anything else. A
// throw at any step records the error and keeps whatever earlier steps assigned. The selection is
// reset to the configured default model on every load, including the reloads after edits.
QCoro::Task<> AnalysisTabWidget::_loadData()
{
    _loading = true;
    _errorMessage.reset();
    _refresh();
    try {
        ConfigService &config = _context.services.config();
        config.loadConfig();
        _models = config.getAvailableModels();
        _selectedModelId = config.loadOpenRouterConfig().defaultModel;
        _fillModelBox();
        if (_linked()) {
            // For an unlinked photo `_questions` is left unchanged.
            _questions = _context.services.questions().questions(_photo.layerId, *_photo.description);
        }
        _loading = false;
    } catch (const std::exception &e) {
        _errorMessage = tr("Failed to load data: %1").arg(errorText(e));
        _loading = false;
    }
    // Cards are rebuilt even after a failure so the list model matches `_questions`.
    _rebuildCards();
    _refresh();
    emit loadFinished();
    // Makes the function a coroutine although it awaits nothing.
    co_return;
}

QCoro::Task<std::optional<AnalysisQuestionEntity>> AnalysisTabWidget::_openEditor(
    std::optional<AnalysisQuestionEntity> question, qint64 orderIndex)
{
    // The layer id, field name and id are copied before the await, while `this` is certainly
    // alive.
    QPointer<AnalysisTabWidget> self(this);
    const qint64 layerId = _photo.layerId;
    const QString fieldName = _photo.description.value_or(QString());
    const std::optional<qint64> id = question ? question->id : std::nullopt;
    std::optional<AnalysisQuestionDto> dto;
    // An existing question is passed to the dialog as a DTO; a new question has none.
    if (question)
        dto = AnalysisQuestionMapper::toDto(*question);
    QPointer<QuestionEditorDialog> dialog =
        new QuestionEditorDialog(std::move(dto), layerId, fieldName, orderIndex, _context.notices, this);
    // The label check gets the edited question's id, or none for a new question.
    dialog->setLabelCheck(
        QuestionEditorDialog::storedLabelCheck(_context.services.questions(), layerId, fieldName, id));
    // Sent before the dialog runs, so listeners can reach the open dialog.
    emit editorOpened(dialog);
    const int code = co_await DialogHelper::open(dialog);
    std::optional<AnalysisQuestionEntity> result;
    // The dialog may have been destroyed during the await. A result is taken only when the dialog
    // was accepted and holds a question.
    if (dialog) {
        if (code == QDialog::Accepted && dialog->question())
            result = dialog->question()->toEntity();
        dialog->deleteLater();
    }
    // When the tab is gone, callers get nothing and change nothing.
    if (!self)
        co_return std::nullopt;
    co_return result;
}

QCoro::Task<> AnalysisTabWidget::_addQuestion()
{
    QPointer<AnalysisTabWidget> self(this);
    if (!_linked())
        co_return;
    try {
        // The new question's order index is the current count: with three questions it gets 3 and
        // goes last.
        auto editor = _openEditor(std::nullopt, _questions.size());
        const std::optional<AnalysisQuestionEntity> question = co_await std::move(editor);
        if (!self || !question)
            co_return;
        // A new question never replaces one with the same label: that would
        // give it a new id and orphan its stored answers.
        _context.services.questions().save(*question);
        // `_loadData()` catches its own exceptions, so the catch below handles only the editor and
        // the save.
        auto reload = _loadData();
        co_await std::move(reload);
        if (self && _isShown())
            _context.notices.success(tr("Question added successfully"));
        // After the reload the new question is the last card, so focus goes to its edit button.
        if (self)
            _restoreFocus(QStringLiteral("editQuestionButton"), static_cast<int>(_questions.size()) - 1);
    } catch (const std::exception &e) {
        if (self && _isShown())
            _context.notices.error(tr("Failed to add question: %1").arg(errorText(e)));
    }
}

QCoro::Task<> AnalysisTabWidget::_editQuestion(AnalysisQuestionEntity question)
{
    QPointer<AnalysisTabWidget> self(this);
    // Taken before the dialog opens. Focus returns to this card position even when the edit is
    // cancelled.
    const int position = static_cast<int>(_questions.indexOf(question));
    try {
        const qint64 orderIndex = question.orderIndex;
        auto editor = _openEditor(std::move(question), orderIndex);
        const std::optional<AnalysisQuestionEntity> edited = co_await std::move(editor);
        if (!self)
            co_return;
        if (edited) {
            _context.services.questions().save(*edited);
            auto reload = _loadData();
            co_await std::move(reload);
            if (self && _isShown())
                _context.notices.success(tr("Question updated successfully"));
        }
        if (self)
            _restoreFocus(QStringLiteral("editQuestionButton"), position);
    } catch (const std::exception &e) {
        if (self && _isShown())
            _context.notices.error(tr("Failed to update question: %1").arg(errorText(e)));
    }
}

QCoro::Task<> AnalysisTabWidget::_deleteQuestion(AnalysisQuestionEntity question)
{
    QPointer<AnalysisTabWidget> self(this);
    // After a deletion this position may be past the last card; `_restoreFocus` then uses the
    // nearest card.
    const int position = static_cast<int>(_questions.indexOf(question));
    try {
        QPointer<ConfirmDialog> confirm = new ConfirmDialog(
            tr("Delete Question"), tr("Are you sure you want to delete \"%1\"?").arg(question.questionLabel),
            tr("Delete"), true, this);
        confirm->setObjectName(QStringLiteral("deleteQuestionDialog"));
        emit deleteConfirmOpened(confirm);
        const int answer = co_await DialogHelper::open(confirm);
        if (confirm)
            confirm->deleteLater();
        if (!self)
            co_return;
        // A question without an id was never stored, so nothing is removed for it.
        if (answer == QDialog::Accepted && question.id) {
            _context.services.questions().remove(*question.id);
            auto reload = _loadData();
            co_await std::move(reload);
            if (self && _isShown())
                _context.notices.success(tr("Question deleted successfully"));
        }
        if (self)
            _restoreFocus(QStringLiteral("deleteQuestionButton"), position);
    } catch (const std::exception &e) {
        if (self && _isShown())
            _context.notices.error(tr("Failed to delete question: %1").arg(errorText(e)));
    }
}

QCoro::Task<> AnalysisTabWidget::_moveQuestion(int position, int direction)
{
    QPointer<AnalysisTabWidget> self(this);
    const int other = position + direction;
    // For example, position 0 with direction -1 gives other = -1 and returns before calling any
    // service.
    if (position < 0 || position >= _questions.size() || other < 0 || other >= _questions.size())
        co_return;
    try {
        const AnalysisQuestionEntity moved = _questions.at(position);
        const AnalysisQuestionEntity swapped = _questions.at(other);
        // Only the two order indexes trade places; no other question is
        // renumbered.
        _context.services.questions().swapOrder(moved, swapped);
        auto reload = _loadData();
        co_await std::move(reload);
        if (!self)
            co_return;
        // Keyboard users follow the question they moved.
        int now = position;
        // Finds the moved question by id after the reload. If it is not found, the old position is
        // kept.
        for (int i = 0; i < _questions.size(); ++i) {
            if (_questions.at(i).id == moved.id)
                now = i;
        }
        // When the button for the same direction is disabled, for example at an end of the list,
        // focus takes the opposite move button of the same card.
        QToolButton *same = now >= _list->count() ? nullptr : (direction < 0 ? moveUpButton(now) : moveDownButton(now));
        _restoreFocus(same && same->isEnabled()
                          ? same->objectName()
                          : (direction < 0 ? QStringLiteral("moveDownButton") : QStringLiteral("moveUpButton")),
                      now);
    } catch (const std::exception &e) {
        if (self && _isShown())
            _context.notices.error(tr("Failed to reorder questions: %1").arg(errorText(e)));
    }
}

QCoro::Task<> AnalysisTabWidget::_testQuestions()
{
    QPointer<AnalysisTabWidget> self(this);
    // Returns without a run or a signal when there are no questions, no model is selected, or a
    // test is already running.
    if (_questions.isEmpty() || !_selectedModelId || _testing)
        co_return;
    const bool hadFocus = _testButton->hasFocus();
    _testing = true;
    // Old answers and any earlier error are cleared so the cards show no stale results while the
    // test runs.
    _testAnswers.reset();
    _errorMessage.reset();
    _rebuildCards();
    _refresh();
    try {
        // Answers come back keyed by question id; they are never saved.
        auto run = _context.services.analysis().testPhotoAnalysis(_photo.attachmentId, *_selectedModelId);
        const AnswerMap answers = co_await std::move(run);
        if (!self)
            co_return;
        _testAnswers = answers;
        _testing = false;
    } catch (const std::exception &e) {
        // If the tab was destroyed during the run, neither the state nor `testFinished` is
        // touched.
        if (!self)
            co_return;
        // A failure uses the error page, whose Cancel button leads back to the questions.
        _errorMessage = tr("Test failed: %1").arg(errorText(e));
        _testing = false;
    }
    _rebuildCards();
    _refresh();
    // The button was disabled while the test ran, which took focus away.
    if (hadFocus && _isShown() && currentView() == QuestionsView)
        _testButton->setFocus(Qt::OtherFocusReason);
    emit testFinished();
}

void AnalysisTabWidget::_restoreFocus(const QString &name, int position)
{
    // Acts only when focus is inside this shown tab and no other modal window sits above this one.
    if (!_isShown() || !isAncestorOf(QApplication::focusWidget()) || QApplication::activeModalWidget() != window())
        return;
    // On other pages, for example the empty page after the last deletion, `_refresh()` has already
    // placed focus.
    if (currentView() != QuestionsView)
        return;
    _list->focusButton(name, position);
}

void AnalysisTabWidget::_rebuildCards()
{
    // Read before `setQuestions`, because rebuilding the cards removes the focused widget.
    const bool focusInList = _list->isAncestorOf(QApplication::focusWidget());
    QHash<qint64, QString> results;
    // Builds an id-to-text map; questions without an id or without an answer show no result, and
    // answers for unknown ids are ignored. A linear search per question keeps the first matching
    // answer.
    if (_testAnswers) {
        for (const AnalysisQuestionEntity &question : std::as_const(_questions)) {
            if (!question.id)
                continue;
            for (const auto &[id, value] : std::as_const(*_testAnswers)) {
                if (id == *question.id) {
                    results.insert(id, formatAnswer(value, question));
                    break;
                }
            }
        }
    }
    _model->setQuestions(_questions, std::move(results));
    // An emptied list has no card to focus, so focus moves to the header's add button.
    if (focusInList && _list->count() == 0)
        _addButton->setFocus();
}
