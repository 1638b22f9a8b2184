/*
 * Builds a modal form for writing or changing one analysis question: a label field, a prompt area,
 * an answer-type box and, only while the type is "enum", an options editor, all in a scrolling
 * column. The constructor lays out the widgets, fills them from the given question and then calls
 * _setAnswerType. That call creates or drops the options editor and calls _fitToContent, which
 * sizes the dialog and calls _keepOnScreen to hold it inside its screen. Save runs _validate, then
 * the options rule, and only then puts the finished question in _result and accepts.
 * storedLabelCheck turns a QuestionService into a check that setLabelCheck can install.
 */
#include "widgets/question_editor_dialog.h"

#include "base/app_error.h"
#include "services/question_service.h"
#include "theme/app_theme.h"
#include "ui/app_logging.h"
#include "ui/dialog_helper.h"
#include "ui/icons.h"
#include "ui/notices.h"
#include "ui/shortcuts.h"
#include "ui/text_area.h"
#include "ui/text_field.h"
#include "utils/question_rules.h"
#include "widgets/enum_options_editor.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Compared with _answerType to decide whether the options editor exists and whether _save keeps
// the options.
const QString kEnum = QStringLiteral("enum");
// The least height of the scrolling body, on however small a screen.
constexpr int kMinimumBodyHeight = 240;

} // namespace

QList<std::pair<QString, QString>> QuestionEditorDialog::answerTypeItems()
{
    // The combo box works with the second value of each pair as item data; _setAnswerType and
    // findData compare that value, never the shown text.
    return {{tr("Yes/No (Boolean)"), AnswerTypes::text(AnswerType::Boolean)},
            {tr("Multiple Choice (Enum)"), AnswerTypes::text(AnswerType::Enum)},
            {tr("Number"), AnswerTypes::text(AnswerType::Number)},
            {tr("Text"), AnswerTypes::text(AnswerType::Text)}};
}

// A new question (no value) starts as type "text" with no options; an edited one brings its own
// type, and a missing option list becomes empty. _column has no parent here and is handed to the
// scroll area by setWidget, which takes ownership of it.
QuestionEditorDialog::QuestionEditorDialog(std::optional<AnalysisQuestionDto> question, qint64 layerId,
                                           QString fieldName, qint64 orderIndex, Notices &notices, QWidget *parent)
    : QDialog(parent)
    , _question(std::move(question))
    , _layerId(layerId)
    , _fieldName(std::move(fieldName))
    , _orderIndex(orderIndex)
    , _notices(notices)
    , _answerType(_question ? _question->answerType : QStringLiteral("text"))
    , _options(_question ? _question->enumOptions.value_or(QStringList()) : QStringList())
    , _scroll(new QScrollArea(this))
    , _column(new QWidget)
    , _labelController(new TextField(tr("Question Label")))
    , _promptController(new TextArea(tr("Prompt Template"), 4))
    , _typeBox(new QComboBox)
    , _optionsSection(new QWidget)
    , _optionsLayout(new QVBoxLayout(_optionsSection))
    , _cancelButton(new QPushButton(tr("Cancel"), this))
    , _saveButton(new QPushButton(tr("Save"), this))
{
    setObjectName(QStringLiteral("questionEditorDialog"));
    const QString title = _question ? tr("Edit Question") : tr("Add Question");
    setModal(true);

    QVBoxLayout *layout = DialogHelper::frame(this, title);

    auto *columnLayout = new QVBoxLayout(_column);
    // The right margin of 8 keeps the fields apart from the vertical scroll bar.
    columnLayout->setContentsMargins(0, 0, 8, 0);
    columnLayout->setSpacing(14);
    // With horizontal scrolling off, this fixed width is what _fitToContent adds the scroll bar's
    // width to.
    _column->setFixedWidth(kColumnWidth);

    _labelController->setObjectName(QStringLiteral("labelField"));
    _labelController->setHint(tr("e.g., Is the pole damaged?"));
    columnLayout->addWidget(_labelController);

    _promptController->setObjectName(QStringLiteral("promptField"));
    _promptController->setHint(tr("Describe what the LLM should analyze..."));
    columnLayout->addWidget(_promptController);

    columnLayout->addLayout(_buildTypeColumn());

    _optionsSection->setObjectName(QStringLiteral("enumOptionsSection"));
    _optionsLayout->setContentsMargins(0, 0, 0, 0);
    _optionsLayout->setSpacing(8);
    auto *optionsHeading = new QLabel(tr("Enum Options"));
    optionsHeading->setProperty("role", "heading");
    _optionsLayout->addWidget(optionsHeading);
    columnLayout->addWidget(_optionsSection);
    // The stretch keeps the fields at the top when the column is shorter than the scroll area.
    columnLayout->addStretch(1);

    _scroll->setObjectName(QStringLiteral("editorScroll"));
    // Lets the column take the viewport's height, so the stretch above can work.
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->setWidget(_column);
    layout->addWidget(_scroll, 1);

    _buildButtons(layout);

    // Only the two text fields are filled here; type and options were already taken in the
    // initializer list.
    if (_question) {
        _labelController->setText(_question->questionLabel);
        _promptController->setText(_question->promptTemplate);
    }

    // Any edit clears that field's error, so a message from a failed save does not stay while the
    // user corrects it.
    connect(_labelController->edit(), &QLineEdit::textChanged, this, [this] { _labelController->setError({}); });
    connect(_promptController->edit(), &QPlainTextEdit::textChanged, this, [this] { _promptController->setError({}); });
    // activated fires only on a user's choice, so the setCurrentIndex in _buildTypeColumn does not
    // call _setAnswerType a second time.
    connect(_typeBox, &QComboBox::activated, this,
            [this](int index) { _setAnswerType(_typeBox->itemData(index).toString()); });
    connect(_cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(_saveButton, &QPushButton::clicked, this, &QuestionEditorDialog::_save);
    // Enter in the prompt starts a new line, so saving from there needs its
    // own keys.
    connect(Shortcuts::create(Shortcuts::Command::SaveQuestion, this, Qt::WindowShortcut), &QShortcut::activated, this,
            &QuestionEditorDialog::_save);

    // The window's notices show over this dialog while it is open (Notices
    // puts them on the modal dialog), once.

    _setAnswerType(_answerType);
    // The _setAnswerType call just above builds the options editor for an enum question and sizes
    // the dialog before its first show.
    _labelController->edit()->setFocus();
}

// "Answer Type" over its box; a type written by hand elsewhere is offered
// as it is.
QVBoxLayout *QuestionEditorDialog::_buildTypeColumn()
{
    auto *typeColumn = new QVBoxLayout;
    typeColumn->setSpacing(4);
    auto *typeCaption = new QLabel(tr("Answer Type"));
    typeCaption->setProperty("role", "fieldCaption");
    typeCaption->setBuddy(_typeBox);
    typeColumn->addWidget(typeCaption);
    _typeBox->setObjectName(QStringLiteral("answerTypeBox"));
    _typeBox->setAccessibleName(tr("Answer Type"));
    _typeBox->setItemDelegate(new QStyledItemDelegate(_typeBox));
    for (const auto &[shown, value] : answerTypeItems())
        _typeBox->addItem(shown, value);
    // A type written by hand elsewhere is kept as it is rather than turned
    // into one of the four.
    if (_typeBox->findData(_answerType) < 0)
        _typeBox->addItem(_answerType, _answerType);
    // After the check above findData always finds the type, so this index is never -1.
    _typeBox->setCurrentIndex(_typeBox->findData(_answerType));
    typeColumn->addWidget(_typeBox);
    return typeColumn;
}

void QuestionEditorDialog::_buildButtons(QVBoxLayout *layout)
{
    _cancelButton->setObjectName(QStringLiteral("cancelButton"));
    _cancelButton->setProperty("variant", "text");
    // Without auto-default, Enter pressed while Cancel has focus still goes to Save, the default
    // button.
    _cancelButton->setAutoDefault(false);
    _cancelButton->setMinimumHeight(38);
    _saveButton->setObjectName(QStringLiteral("saveButton"));
    _saveButton->setProperty("variant", "filled");
    _saveButton->setIcon(Icons::icon(QStringLiteral("save"), AppTheme::onFilled()));
    _saveButton->setMinimumHeight(38);
    _saveButton->setMinimumWidth(96);
    // As the default button Save answers Enter in the label field; the prompt keeps Enter for new
    // lines, hence the shortcut in the constructor.
    _saveButton->setDefault(true);
    _saveButton->setToolTip(tr("Save (Enter; Ctrl+Enter in the prompt)"));
    DialogHelper::addButtonRow(layout, {_cancelButton, _saveButton});
}

void QuestionEditorDialog::_setAnswerType(const QString &type)
{
    // The old state is read from whether the editor exists, not from the old type. So enum to enum
    // keeps the editor and its options, text to enum makes one, and enum to number drops it.
    const bool wasEnum = _optionsEditor != nullptr;
    _answerType = type;
    // Leaving enum forgets the options, so coming back starts from an empty list and a saved
    // non-enum question carries none.
    if (type != kEnum)
        _options.clear();
    const bool isEnum = type == kEnum;
    if (isEnum && !wasEnum) {
        // The editor starts from _options and reports each change through the callback, which
        // keeps _options current for _save and options().
        _optionsEditor = new EnumOptionsEditor(
            _options, [this](const QStringList &options) { _options = options; }, _notices, _optionsSection);
        _optionsLayout->addWidget(_optionsEditor);
    } else if (!isEnum && wasEnum) {
        // Hidden first so the layout gives up its space at once; deleteLater only destroys it once
        // control is back in the event loop.
        _optionsEditor->hide();
        _optionsEditor->deleteLater();
        _optionsEditor = nullptr;
    }
    // The heading is in the section too, so it is shown only for enum.
    _optionsSection->setVisible(isEnum);
    _fitToContent();
}

void QuestionEditorDialog::_fitToContent()
{
    // Grows with its content up to most of the screen, then scrolls.
    _column->adjustSize();
    // Before the first show screen() can be null; then the primary screen is used, and with no
    // screen at all a fixed 600.
    const QScreen *screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    // For example, an available height of 1080 gives 860.
    const int available = screen ? screen->availableGeometry().height() - 220 : 600;
    // Room for the two field messages is kept, so that they do not push the
    // form into scrolling when they appear.
    const int messageRoom = 2 * (fontMetrics().lineSpacing() + 6);
    // For example, content 500 high with a line spacing of 17 gives room 46, and with 860
    // available the minimum is 546. If only 150 were available the cap would rise to
    // kMinimumBodyHeight, 240.
    _scroll->setMinimumHeight(
        std::min(_column->sizeHint().height() + messageRoom, std::max(available, kMinimumBodyHeight)));
    // The column keeps its fixed width even when the vertical scroll bar appears.
    _scroll->setMinimumWidth(kColumnWidth + _scroll->verticalScrollBar()->sizeHint().width());
    // Shrinks as well as grows, for example after the options editor is dropped.
    adjustSize();
    // Grown after it was placed (options shown), it may reach past the
    // screen's bottom edge where it was put when it was small.
    _keepOnScreen();
}

void QuestionEditorDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Once the window system has placed it.
    QTimer::singleShot(0, this, &QuestionEditorDialog::_keepOnScreen);
}

void QuestionEditorDialog::_keepOnScreen()
{
    const QScreen *screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    // During construction the dialog is not yet visible, so the call from _fitToContent returns
    // here and the one queued by showEvent does the work.
    if (!isVisible() || !screen)
        return;
    const QRect area = screen->availableGeometry();
    QRect frame = frameGeometry();
    // Too tall: the body's minimum gives up the overflow, down to kMinimumBodyHeight, and the
    // dialog shrinks by the same amount. For example, a frame 1000 high in an area 860 high loses
    // 140 from both.
    if (frame.height() > area.height()) {
        const int overflow = frame.height() - area.height();
        _scroll->setMinimumHeight(std::max(kMinimumBodyHeight, _scroll->minimumHeight() - overflow));
        resize(width(), std::max(minimumSizeHint().height(), height() - overflow));
        // The frame is read again, because the resize changed its size.
        frame = frameGeometry();
    }
    // right() and bottom() are inclusive, hence the +1. For example, with an area from 0 to 1919,
    // a frame 800 wide at 1500 moves to 1120. The std::max keeps the upper bound from falling
    // below the lower one, so a frame still too large is pinned to the left or top edge.
    const QPoint wanted(std::clamp(frame.left(), area.left(), std::max(area.left(), area.right() - frame.width() + 1)),
                        std::clamp(frame.top(), area.top(), std::max(area.top(), area.bottom() - frame.height() + 1)));
    if (wanted != frame.topLeft())
        move(wanted);
}

bool QuestionEditorDialog::_validate()
{
    // The rule check comes first; the duplicate lookup runs only for a label that passes it and
    // only when a check was set.
    QString labelError = QuestionRules::labelError(_labelController->text());
    const QString label = _labelController->text().trimmed();
    if (labelError.isEmpty() && _labelTaken && _labelTaken(label))
        labelError = QString::fromLatin1(QuestionRules::kDuplicateLabel);
    const QString promptError = QuestionRules::promptError(_promptController->text());
    _labelController->setError(labelError);
    _promptController->setError(promptError);
    // Both errors are shown at once, but focus goes to the first field in error, label before
    // prompt.
    if (!labelError.isEmpty())
        _labelController->edit()->setFocus();
    else if (!promptError.isEmpty())
        _promptController->edit()->setFocus();
    return labelError.isEmpty() && promptError.isEmpty();
}

void QuestionEditorDialog::_save()
{
    if (!_validate())
        return;
    // The options are checked only once both fields pass, and their error goes to the notices
    // rather than to a field.
    if (const QString error = QuestionRules::optionsError(_answerType, _options); !error.isEmpty()) {
        _notices.error(error);
        return;
    }
    AnalysisQuestionDto result;
    // An edit keeps the question's id and creation time, so the caller can update it; a new
    // question has no id and gets the current time.
    result.id = _question ? _question->id : std::nullopt;
    result.layerId = _layerId;
    result.fieldName = _fieldName;
    result.questionLabel = _labelController->text().trimmed();
    // Label and prompt are stored trimmed, as they were checked.
    result.promptTemplate = _promptController->text().trimmed();
    result.answerType = _answerType;
    // Only an enum question carries options; any other type gets none.
    result.enumOptions = _answerType == kEnum ? std::optional<QStringList>(_options) : std::nullopt;
    result.orderIndex = _orderIndex;
    result.createdAt = _question ? _question->createdAt : LocalDateTime::now();
    // _result is set before accept, so question() already holds it when exec returns.
    _result = std::move(result);
    accept();
}

QuestionEditorDialog::LabelCheck QuestionEditorDialog::storedLabelCheck(QuestionService questions, qint64 layerId,
                                                                        QString fieldName, std::optional<qint64> id)
{
    // The service and the other values are copied into the closure, so the check outlives the
    // caller's variables; mutable lets it call non-const members of its own copy.
    return [questions, layerId, fieldName = std::move(fieldName), id](const QString &label) mutable {
        try {
            return questions.labelTaken(layerId, fieldName, label, id);
        } catch (const std::exception &e) {
            // The failure is logged before the label counts as free.
            qCWarning(lcApp).noquote() << "Could not check the question label:" << errorText(e);
            return false;
        }
    };
}
