/*
 * Lets the user pick a configured layer and one of its photo fields, then lists, adds, edits and
 * deletes the analysis questions stored for that pair. Layers come synchronously from the config
 * service, photo fields from a GIS client made per request, and questions from the question
 * service; each load sets `_loading`, and `_refresh` turns that flag and `_questions` into the
 * count and the shown page. Choosing a layer clears the field, fields and questions before
 * fetching that layer's fields, and choosing a field reloads its questions. Every add, edit or
 * delete reloads the questions from the store. Focus then goes back to the control that started
 * the action.
 */
#include "screens/question_config_screen.h"

#include "app_services.h"
#include "base/app_error.h"
#include "mappers/analysis_question_mapper.h"
#include "providers/auth_provider.h"
#include "services/config_service.h"
#include "services/question_service.h"
#include "theme/app_theme.h"
#include "ui/app_bar.h"
#include "ui/app_logging.h"
#include "ui/confirm_dialog.h"
#include "ui/content_width.h"
#include "ui/dialog_helper.h"
#include "ui/elided_label.h"
#include "ui/icons.h"
#include "ui/navigator.h"
#include "ui/notices.h"
#include "ui/shortcuts.h"
#include "ui/spinner.h"
#include "ui/state_page.h"
#include "widgets/question_editor_dialog.h"
#include "widgets/question_list.h"

#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QVBoxLayout>

#include <functional>

namespace {

// Values are the `_body` page indices and must keep the order in which the constructor adds the
// loading page, the scroll area and the empty page.
enum Page { LoadingPage, ListPage, EmptyPage };

// Builds one of the two selection boxes; both keep the same width side by side, however long their
// captions are.
QComboBox *dropDown(const QString &name, QWidget *parent)
{
    auto *box = new QComboBox(parent);
    box->setAccessibleName(name);
    // A styled delegate lets the theme draw the list's entries.
    box->setItemDelegate(new QStyledItemDelegate(box));
    // Long captions are cut, never widen the box.
    box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    // With the policy above, the box asks for room for about 12 characters plus an icon, not for
    // its longest entry.
    box->setMinimumContentsLength(12);
    box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Entries too wide for the popup are cut at the right as well; `_fillFieldBox` puts each full
    // caption in a tooltip.
    box->view()->setTextElideMode(Qt::ElideRight);
    return box;
}

// Stacks a caption over its box; the buddy link lets the caption's mnemonic move focus to the box.
QVBoxLayout *captioned(const QString &caption, QComboBox *box)
{
    auto *column = new QVBoxLayout;
    column->setSpacing(4);
    auto *label = new QLabel(caption);
    label->setProperty("role", "fieldCaption");
    label->setBuddy(box);
    column->addWidget(label);
    column->addWidget(box);
    return column;
}

// Runs its action when the scope it lives in ends, however it ends.
class ScopeExit
{
public:
    // An empty action is allowed and then nothing runs at destruction.
    explicit ScopeExit(std::function<void()> action)
        : _action(std::move(action))
    {
    }
    // Inside a coroutine this runs when the frame ends: after a normal end, a `co_return` or an
    // exception caught in the body.
    ~ScopeExit()
    {
        if (_action)
            _action();
    }
    // Not copyable, so the action runs exactly once, from the one object that owns it.
    ScopeExit(const ScopeExit &) = delete;
    ScopeExit &operator=(const ScopeExit &) = delete;

private:
    std::function<void()> _action;
};

} // namespace

// `_list` gets no parent here; the scroll area's `setWidget` below takes ownership of it.
QuestionConfigScreen::QuestionConfigScreen(AppContext context, QWidget *parent)
    : QWidget(parent)
    , _context(context)
    , _layerBox(dropDown(tr("Layer"), this))
    , _fieldBox(dropDown(tr("Photo Field"), this))
    , _countLabel(new QLabel(this))
    , _addButton(new QPushButton(Icons::icon(QStringLiteral("add"), AppTheme::onFilled()), tr("Add Question"), this))
    , _body(new QStackedWidget(this))
    , _model(new QuestionListModel(this))
    , _list(new QuestionListView(_model, QuestionCard::PositionBadge | QuestionCard::TypeAsShown))
{
    setObjectName(QStringLiteral("questionConfigScreen"));

    auto *appBar = new AppBar(tr("Configure Analysis Questions"), true, this);
    // Leaving returns an empty QVariant to the navigator; Escape in `keyPressEvent` does the same.
    connect(appBar, &AppBar::backRequested, this, [this] { _context.navigator.pop(this, QVariant()); });

    auto *listHeader = new QHBoxLayout;
    _countLabel->setObjectName(QStringLiteral("questionCount"));
    _countLabel->setProperty("role", "heading");
    listHeader->addWidget(_countLabel, 1);
    _addButton->setObjectName(QStringLiteral("addQuestionButton"));
    _addButton->setProperty("variant", "filled");
    _addButton->setMinimumHeight(38);
    _addButton->setCursor(Qt::PointingHandCursor);
    listHeader->addWidget(_addButton);

    QWidget *loadingPage = Spinner::loadingPage(36);

    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("questionList"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(_list);
    // Rows index `_questions` directly, which holds because `_rebuildCards` fills the model from
    // `_questions` in the same order.
    connect(_list, &QuestionListView::editRequested, this, [this](int row) { _editQuestion(_questions.at(row)); });
    connect(_list, &QuestionListView::deleteRequested, this, [this](int row) { _deleteQuestion(_questions.at(row)); });
    // Tab runs down the page: the choices, "Add Question", then each card's
    // buttons in list order, whatever order the widgets were made in.
    connect(_list, &QuestionListView::rebuilt, this, [this] {
        // Runs after every rebuild, because new cards would otherwise take tab positions in
        // creation order.
        QWidget::setTabOrder(_layerBox, _fieldBox);
        QWidget::setTabOrder(_fieldBox, _addButton);
        _list->chainTabOrder(_addButton);
    });

    // Added in the order of `Page`: loading 0, list 1, empty 2.
    _body->addWidget(loadingPage);
    _body->addWidget(scroll);
    _body->addWidget(_buildEmptyPage());

    // A centred column like the other screens': in a wide window a card's
    // buttons stay near its label.
    auto *column = new QWidget;
    column->setObjectName(QStringLiteral("contentColumn"));
    // Caps the column at the list width; the surrounding row keeps it centred.
    column->setMaximumWidth(ContentWidth::kList);
    auto *content = new QVBoxLayout(column);
    content->setContentsMargins(0, 0, 0, 0);
    content->setSpacing(ContentWidth::kGap);
    content->addWidget(_buildSelectionCard());
    content->addLayout(listHeader);
    content->addWidget(_body, 1);
    auto *centred = new QHBoxLayout;
    centred->setContentsMargins(ContentWidth::kMargin, 20, ContentWidth::kMargin, 12);
    centred->addWidget(column);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(appBar);
    layout->addLayout(centred, 1);

    // `activated` fires only for the user's choice, so the programmatic refills in `_fillFieldBox`
    // and `_loadLayers` never start a load.
    connect(_layerBox, &QComboBox::activated, this, &QuestionConfigScreen::_chooseLayer);
    connect(_fieldBox, &QComboBox::activated, this, &QuestionConfigScreen::_chooseField);
    connect(_addButton, &QPushButton::clicked, this, [this] { _addQuestion(); });
    // Focus given to the screen lands on the layer box, the first control in tab order.
    setFocusProxy(_layerBox);

    // Order matters: the empty field box gets its placeholder and is disabled first, `_refresh`
    // shows the empty page, then `_loadLayers` switches to the loading page and starts the loads.
    _fillFieldBox();
    _refresh();
    _loadLayers();
}

// "Select Layer and Field" with its two boxes.
QFrame *QuestionConfigScreen::_buildSelectionCard()
{
    // A frame with the `card` property; the theme styles it as a card.
    auto *selection = new QFrame;
    selection->setProperty("card", true);
    auto *selectionLayout = new QVBoxLayout(selection);
    selectionLayout->setContentsMargins(20, 14, 20, 18);
    selectionLayout->setSpacing(12);
    auto *selectionHeading = new QLabel(tr("Select Layer and Field"));
    selectionHeading->setProperty("role", "heading");
    selectionLayout->addWidget(selectionHeading);
    auto *boxes = new QHBoxLayout;
    boxes->setSpacing(16);
    _layerBox->setObjectName(QStringLiteral("layerBox"));
    _fieldBox->setObjectName(QStringLiteral("fieldBox"));
    boxes->addLayout(captioned(tr("Layer"), _layerBox), 1);
    boxes->addLayout(captioned(tr("Photo Field"), _fieldBox), 1);
    selectionLayout->addLayout(boxes);
    return selection;
}

QWidget *QuestionConfigScreen::_buildEmptyPage()
{
    auto *title = new QLabel(tr("No questions configured"));
    title->setProperty("role", "heading");
    auto *page = new StatePage(QStringLiteral("quiz"), AppTheme::restingBorder(), title,
                               tr("Select a layer and field, then click \"Add Question\""), 72);
    page->setObjectName(QStringLiteral("emptyView"));
    return page;
}

QuestionConfigScreen::~QuestionConfigScreen() = default;

// Only stored; it takes effect at the next `_loadAvailableFields`, which makes a new client with
// these limits.
void QuestionConfigScreen::setApiLimits(ApiLimits limits)
{
    _apiLimits = limits;
}

QList<QWidget *> QuestionConfigScreen::cards() const
{
    return _list->cards();
}

QToolButton *QuestionConfigScreen::editButton(int position) const
{
    // Positions are card places in list order; `_focusReturn` probes these to find which card
    // holds focus.
    return _list->card(position)->editButton();
}

QToolButton *QuestionConfigScreen::deleteButton(int position) const
{
    return _list->card(position)->deleteButton();
}

void QuestionConfigScreen::keyPressEvent(QKeyEvent *event)
{
    // The Leave command pops the screen as the back button does; every other key goes to the base
    // class.
    if (Shortcuts::matches(Shortcuts::Command::Leave, event)) {
        _context.navigator.pop(this, QVariant());
        return;
    }
    QWidget::keyPressEvent(event);
}

bool QuestionConfigScreen::_isShown() const
{
    // True while the navigator still holds the screen; error and success notices are raised only
    // then.
    return _context.navigator.contains(this);
}

void QuestionConfigScreen::_refresh()
{
    // Loading outranks everything: a field with 3 questions that is reloading shows the spinner,
    // while "Questions (3)" stays in the heading.
    _countLabel->setText(tr("Questions (%1)").arg(_questions.size()));
    _body->setCurrentIndex(_loading ? LoadingPage : (_questions.isEmpty() ? EmptyPage : ListPage));
}

void QuestionConfigScreen::_fillFieldBox()
{
    // Signals from the box are blocked while it is cleared and refilled, so nothing reacts to the
    // intermediate indexes.
    QSignalBlocker blocker(_fieldBox);
    _fieldBox->clear();
    // Each entry shows the caption and keeps the field name as item data; entries follow
    // `_fieldCaptions`, whose order matches `_fieldNames`, so a box index is also a `_fieldNames`
    // index for `_chooseField`.
    for (const auto &[name, caption] : std::as_const(_fieldCaptions))
        _fieldBox->addItem(caption, name);
    for (int i = 0; i < _fieldBox->count(); ++i)
        _fieldBox->setItemData(i, _fieldBox->itemText(i), Qt::ToolTipRole);
    // A selected field missing from `_fieldNames` gives `indexOf` -1, and so no current entry,
    // just like no selection.
    _fieldBox->setCurrentIndex(_selectedField ? static_cast<int>(_fieldNames.indexOf(*_selectedField)) : -1);
    // With no photo fields the box is disabled and its placeholder explains why.
    _fieldBox->setPlaceholderText(_fieldNames.isEmpty() ? tr("No photo fields available") : tr("Select a field"));
    _fieldBox->setEnabled(!_fieldNames.isEmpty());
}

void QuestionConfigScreen::_chooseLayer(int index)
{
    // Ignores indexes outside `_layers`, such as -1 from an empty box.
    if (index < 0 || index >= _layers.size())
        return;
    // Everything tied to the previous layer is dropped before the new fields arrive, so no stale
    // field or question stays on screen.
    _selectedLayer = _layers.at(index);
    _selectedField.reset();
    _fieldNames.clear();
    _fieldCaptions.clear();
    _questions.clear();
    _fillFieldBox();
    _rebuildCards();
    _refresh();
    _loadAvailableFields();
}

void QuestionConfigScreen::_chooseField(int index)
{
    // Guards against indexes outside the current field list.
    if (index < 0 || index >= _fieldNames.size())
        return;
    // Starts the question load for the new pair; the task is not awaited here.
    _selectedField = _fieldNames.at(index);
    _loadQuestions();
}

QCoro::Task<> QuestionConfigScreen::_loadLayers()
{
    _loading = true;
    _refresh();
    try {
        // A synchronous read; any failure lands in the catch below.
        const QList<LayerConfig> layers = _context.services.config().loadLayers();
        _layers = layers;
        // The first layer is chosen by default, or none when there are no layers.
        _selectedLayer = layers.isEmpty() ? std::nullopt : std::optional<LayerConfig>(layers.first());
        {
            QSignalBlocker blocker(_layerBox);
            _layerBox->clear();
            for (const LayerConfig &layer : layers)
                _layerBox->addItem(layer.name);
            // The refill runs under a signal blocker and index 0 matches the default
            // `_selectedLayer`.
            _layerBox->setCurrentIndex(layers.isEmpty() ? -1 : 0);
        }
        _loading = false;
        _refresh();
        // Signals the end of the layer load alone; the field load that follows emits its own
        // `loadFinished`.
        emit loadFinished();
    } catch (const std::exception &e) {
        _loading = false;
        _refresh();
        _context.notices.error(tr("Failed to load layers: %1").arg(errorText(e)));
        emit loadFinished();
        co_return;
    }
    // Fields are fetched outside the try, so a failing field load reports through its own handler
    // and not as a layer error.
    if (_selectedLayer) {
        auto fields = _loadAvailableFields();
        co_await std::move(fields);
    }
}

QCoro::Task<> QuestionConfigScreen::_loadAvailableFields()
{
    // The screen can be destroyed while the request is suspended; `self` is checked after each
    // resumption before members are touched.
    QPointer<QuestionConfigScreen> self(this);
    if (!_selectedLayer) {
        _fieldNames.clear();
        _fieldCaptions.clear();
        _fillFieldBox();
        _refresh();
        co_return;
    }
    // The layer id is captured before suspending so the answer can be matched against the layer
    // chosen by then.
    const qint64 layerId = _selectedLayer->layerId;
    _loading = true;
    _refresh();
    // Held by the frame: the request ends normally even if the screen goes.
    std::shared_ptr<ApiService> api = _context.auth.newClient(_apiLimits);
    try {
        const QList<FieldInfoDto> fields = co_await api->getLayerFields(layerId);
        if (!self)
            co_return;
        // An answer for a layer that is no longer chosen changes nothing;
        // the load of the chosen one is under way.
        if (!_selectedLayer || _selectedLayer->layerId != layerId)
            co_return;
        QStringList names;
        QList<std::pair<QString, QString>> captions;
        for (const FieldInfoDto &field : fields) {
            // Only photo fields are offered, with the type compared case-insensitively, so "Photo"
            // and "PHOTO" both count.
            if (field.fieldType.toLower() != QLatin1String("photo"))
                continue;
            names.append(field.fieldName);
            captions.append({field.fieldName, field.fieldCaption});
        }
        _fieldNames = names;
        _fieldCaptions = captions;
        // A previously chosen field that the layer no longer has is dropped, together with its
        // questions and cards.
        if (_selectedField && !_fieldNames.contains(*_selectedField)) {
            _selectedField.reset();
            _questions.clear();
            _rebuildCards();
        }
        _loading = false;
        _fillFieldBox();
        _refresh();
        emit loadFinished();
    } catch (const std::exception &e) {
        // A failure for a screen that is gone or a layer no longer chosen is dropped silently, as
        // a stale success is.
        if (!self || !_selectedLayer || _selectedLayer->layerId != layerId)
            co_return;
        _loading = false;
        _refresh();
        // The error notice appears only while the screen is still on the navigator.
        if (_isShown())
            _context.notices.error(tr("Failed to load available fields: %1").arg(errorText(e)));
        emit loadFinished();
    }
}

QCoro::Task<> QuestionConfigScreen::_loadQuestions()
{
    // Without a full layer and field choice the list is cleared and no service call is made.
    if (!_selectedLayer || !_selectedField || _selectedField->isEmpty()) {
        _questions.clear();
        _rebuildCards();
        _refresh();
        co_return;
    }
    _loading = true;
    _refresh();
    // On failure `_questions` keeps the list it had before the call; cards are rebuilt from it
    // either way.
    try {
        _questions = AnalysisQuestionMapper::toDtoList(
            _context.services.questions().questions(_selectedLayer->layerId, *_selectedField));
    } catch (const std::exception &e) {
        if (_isShown())
            _context.notices.error(tr("Failed to load questions: %1").arg(errorText(e)));
    }
    _loading = false;
    _rebuildCards();
    _refresh();
    emit loadFinished();
}

QCoro::Task<std::optional<AnalysisQuestionDto>> QuestionConfigScreen::_openEditor(
    std::optional<AnalysisQuestionDto> question, qint64 orderIndex)
{
    QPointer<QuestionConfigScreen> self(this);
    // Callers check that a layer and a field are selected before calling this.
    const qint64 layerId = _selectedLayer->layerId;
    const QString fieldName = *_selectedField;
    // The id of an existing question goes to the label check; a new question has none.
    const std::optional<qint64> id = question ? question->id : std::nullopt;
    // The dialog is owned by the screen and can be destroyed with it during the wait, so it is
    // held by a QPointer.
    QPointer<QuestionEditorDialog> dialog =
        new QuestionEditorDialog(std::move(question), layerId, fieldName, orderIndex, _context.notices, this);
    dialog->setLabelCheck(
        QuestionEditorDialog::storedLabelCheck(_context.services.questions(), layerId, fieldName, id));
    emit editorOpened(dialog);
    const int code = co_await DialogHelper::open(dialog);
    std::optional<AnalysisQuestionDto> result;
    if (dialog) {
        // The edited question is read only when the dialog still exists and was accepted;
        // cancelling gives `std::nullopt`.
        if (code == QDialog::Accepted)
            result = dialog->question();
        // Deleted later, not at once, because the dialog has just emitted the signal that resumed
        // this coroutine.
        dialog->deleteLater();
    }
    if (!self)
        co_return std::nullopt;
    co_return result;
}

std::function<void()> QuestionConfigScreen::_focusReturn()
{
    QPointer<QuestionConfigScreen> self(this);
    // Recorded now, before the dialog takes focus, so the lambda knows which control started the
    // action.
    QPointer<QWidget> origin = QApplication::focusWidget();
    int position = -1;
    bool onDelete = false;
    // Finds the card whose edit or delete button has focus and remembers its place and which of
    // the two buttons it was.
    for (int i = 0; i < static_cast<int>(_list->count()); ++i) {
        if (origin == editButton(i) || origin == deleteButton(i)) {
            position = i;
            onDelete = origin == deleteButton(i);
        }
    }
    // Back to the control that opened the dialog; when the list was rebuilt
    // meanwhile, to the same button of the card now at that place.
    return [self, origin, position, onDelete] {
        if (!self || !self->isVisible())
            return;
        QWidget *target = origin && origin->isVisible() ? origin.data() : nullptr;
        // Worked case: focus was on the delete button of card 3 and the list now has 2 cards, so
        // `place` = min(3, 1) = 1 and card 1's delete button takes focus; with no cards, or no
        // card button at the start, "Add Question" gets it.
        if (!target && position >= 0 && self->_list->count() > 0) {
            const int place = std::min(position, static_cast<int>(self->_list->count()) - 1);
            target = onDelete ? self->deleteButton(place) : self->editButton(place);
        }
        (target ? target : self->_addButton)->setFocus(Qt::OtherFocusReason);
    };
}

QCoro::Task<> QuestionConfigScreen::_addQuestion()
{
    QPointer<QuestionConfigScreen> self(this);
    // Focus is restored when the whole add ends: after the save, after cancelling, or on an early
    // return.
    const ScopeExit focusBack(_focusReturn());
    try {
        if (!_selectedLayer || !_selectedField || _selectedField->isEmpty()) {
            _context.notices.error(tr("Please select a layer and enter a field name"));
            co_return;
        }
        // A new question takes the next order index; with 3 questions it gets 3 and goes last.
        auto editor = _openEditor(std::nullopt, _questions.size());
        const std::optional<AnalysisQuestionDto> question = co_await std::move(editor);
        if (!self || !question)
            co_return;
        auto save = _saveQuestion(*question);
        co_await std::move(save);
    } catch (const std::exception &e) {
        // Failures here are only logged, since the save reports its own errors to the user.
        qCWarning(lcApp).noquote() << "Adding a question failed:" << errorText(e);
    }
}

QCoro::Task<> QuestionConfigScreen::_editQuestion(AnalysisQuestionDto question)
{
    QPointer<QuestionConfigScreen> self(this);
    const ScopeExit focusBack(_focusReturn());
    try {
        if (!_selectedLayer || !_selectedField)
            co_return;
        // Read before the question is moved into the editor.
        const qint64 orderIndex = question.orderIndex;
        auto editor = _openEditor(std::move(question), orderIndex);
        const std::optional<AnalysisQuestionDto> edited = co_await std::move(editor);
        if (!self || !edited)
            co_return;
        auto save = _saveQuestion(*edited);
        co_await std::move(save);
    } catch (const std::exception &e) {
        qCWarning(lcApp).noquote() << "Editing a question failed:" << errorText(e);
    }
}

QCoro::Task<> QuestionConfigScreen::_saveQuestion(AnalysisQuestionDto question)
{
    QPointer<QuestionConfigScreen> self(this);
    try {
        const AnalysisQuestionEntity entity = question.toEntity();
        // A new question never replaces one with the same label: that would
        // give it a new id and orphan its stored answers.
        _context.services.questions().save(entity);
        // Reloading from the store shows the saved question with its stored id and order.
        auto reload = _loadQuestions();
        co_await std::move(reload);
        // Success is announced only while the screen is still alive and on the navigator.
        if (self && _isShown())
            _context.notices.show(tr("Question saved successfully"));
    } catch (const std::exception &e) {
        if (self && _isShown())
            _context.notices.error(tr("Failed to save question: %1").arg(errorText(e)));
    }
}

QCoro::Task<> QuestionConfigScreen::_deleteQuestion(AnalysisQuestionDto question)
{
    QPointer<QuestionConfigScreen> self(this);
    const ScopeExit focusBack(_focusReturn());
    try {
        QPointer<ConfirmDialog> confirm = new ConfirmDialog(
            tr("Delete Question"), tr("Are you sure you want to delete \"%1\"?").arg(question.questionLabel),
            tr("Delete"), false, this);
        // The confirm button is styled as a dangerous action.
        confirm->setObjectName(QStringLiteral("deleteQuestionDialog"));
        AppTheme::setStyleProperty(confirm->confirmButton(), "variant", "dangerText");
        emit deleteConfirmOpened(confirm);
        const int answer = co_await DialogHelper::open(confirm);
        if (confirm)
            confirm->deleteLater();
        // A question without an id has never been stored, so nothing is removed for it.
        if (!self || answer != QDialog::Accepted || !question.id)
            co_return;
        _context.services.questions().remove(*question.id);
        auto reload = _loadQuestions();
        co_await std::move(reload);
        if (self && _isShown())
            _context.notices.show(tr("Question deleted"));
    } catch (const std::exception &e) {
        if (self && _isShown())
            _context.notices.error(tr("Failed to delete question: %1").arg(errorText(e)));
    }
}

void QuestionConfigScreen::_rebuildCards()
{
    // Checked before the model is replaced, because replacing it removes the card that held focus.
    const bool focusInList = _list->isAncestorOf(focusWidget());
    QList<AnalysisQuestionEntity> entities;
    entities.reserve(_questions.size());
    // The model takes entities, so each DTO is converted, keeping list order.
    for (const AnalysisQuestionDto &question : std::as_const(_questions))
        entities.append(question.toEntity());
    _model->setQuestions(std::move(entities));
    // Keyboard users stay in the list when the card they were on goes.
    if (focusInList && _list->count() == 0)
        _addButton->setFocus();
}
