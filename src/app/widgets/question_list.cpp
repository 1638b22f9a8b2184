/*
 * Shows one field's questions as a column of cards. QuestionListModel holds the questions and the
 * result texts by question id; setQuestions replaces both inside one model reset. QuestionListView
 * rebuilds every QuestionCard from the model on reset and on dataChanged. It forwards each card's
 * edit, delete and move signals along with the row the card was built for. A card reads its
 * question and result once, when built, and shows only the parts its Parts flags ask for.
 * chainTabOrder and focusButton let a screen wire Tab order and put focus back after a rebuild.
 */
#include "widgets/question_list.h"

#include "dtos/analysis_question_dto.h"
#include "theme/app_theme.h"
#include "ui/icons.h"
#include "widgets/question_card_texts.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Width and height are equal, so the badge is square.
constexpr int kBadgeSize = 30;

QLabel *plainLabel(const QString &text, const char *role = nullptr)
{
    auto *label = new QLabel;
    // Plain text keeps a label a user typed from being read as rich text; a label such as
    // "<b>x</b>" shows its brackets.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    if (role)
        label->setProperty("role", role);
    return label;
}

} // namespace

int QuestionListModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: only the invisible root has rows.
    return parent.isValid() ? 0 : static_cast<int>(_questions.size());
}

QVariant QuestionListModel::data(const QModelIndex &index, int role) const
{
    // A row past the end gives an empty value instead of reaching at().
    if (!index.isValid() || index.row() >= _questions.size())
        return {};
    const AnalysisQuestionEntity &question = _questions.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return question.questionLabel;
    case PromptRole:
        return question.promptTemplate;
    case AnswerTypeRole:
        return question.answerType;
    case OptionsRole:
        return question.enumOptions.value_or(QStringList());
    case ResultRole:
        return result(index.row());
    default:
        return {};
    }
}

// Questions and results change together in one reset, so a view never sees new questions with old
// results.
void QuestionListModel::setQuestions(QList<AnalysisQuestionEntity> questions, QHash<qint64, QString> results)
{
    beginResetModel();
    _questions = std::move(questions);
    _results = std::move(results);
    endResetModel();
}

QString QuestionListModel::result(int row) const
{
    // A question not yet stored has no id and so no result. QHash::value gives a null QString for
    // a missing id, and the card leaves its result row out for that.
    const std::optional<qint64> id = _questions.at(row).id;
    return id ? _results.value(*id) : QString();
}

QuestionCard::QuestionCard(const QuestionListModel &model, int row, Parts parts, QWidget *parent)
    : QFrame(parent)
{
    // The card keeps nothing from the model: later changes reach it only through the view building
    // a new card.
    const AnalysisQuestionEntity &question = model.question(row);
    // Shown numbers start at 1: row 0 is question 1.
    const QString number = QString::number(row + 1);
    setObjectName(QStringLiteral("questionCard"));
    setProperty("card", true);
    setAccessibleName(tr("Question %1: %2").arg(number, question.questionLabel));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 12, 10, 12);
    outer->setSpacing(8);
    auto *top = new QHBoxLayout;
    top->setSpacing(parts & PositionBadge ? 14 : 10);

    if (parts & PositionBadge) {
        auto *badge = plainLabel(number, "badge");
        badge->setObjectName(QStringLiteral("positionBadge"));
        badge->setAlignment(Qt::AlignCenter);
        badge->setFixedSize(kBadgeSize, kBadgeSize);
        top->addWidget(badge, 0, Qt::AlignTop);
    }

    QVBoxLayout *texts = questionCardTexts(question.questionLabel, question.promptTemplate);
    auto *chips = new QHBoxLayout;
    chips->setSpacing(6);
    // Only for the display text is the entity turned into a DTO; without TypeAsShown the stored
    // value is shown as it is.
    const QString type =
        parts & TypeAsShown ? AnalysisQuestionDto::fromEntity(question).answerTypeDisplay() : question.answerType;
    auto *typeChip = plainLabel(type, "chip");
    typeChip->setObjectName(QStringLiteral("answerTypeChip"));
    chips->addWidget(typeChip);
    // The chip needs the flag, an enum question and a non-empty list; an enum question without
    // options shows only its type chip.
    if ((parts & OptionsChip) && question.isEnum() && question.enumOptions && !question.enumOptions->isEmpty()) {
        auto *options = plainLabel(tr("Options: %1").arg(question.enumOptions->join(QStringLiteral(", "))), "chip");
        options->setObjectName(QStringLiteral("optionsChip"));
        chips->addWidget(options);
    }
    chips->addStretch(1);
    texts->addLayout(chips);
    top->addLayout(texts, 1);

    if (parts & MoveButtons) {
        auto *moves = new QVBoxLayout;
        moves->setSpacing(0);
        _up = _button("moveUpButton", QStringLiteral("arrow_upward"), AppTheme::mutedText(), tr("Move up"),
                      tr("Move question %1 up").arg(number), 18);
        // With 3 rows, row 0 can only move down, row 2 can only move up, and row 1 can do both.
        _up->setEnabled(row > 0);
        _down = _button("moveDownButton", QStringLiteral("arrow_downward"), AppTheme::mutedText(), tr("Move down"),
                        tr("Move question %1 down").arg(number), 18);
        _down->setEnabled(row < model.rowCount() - 1);
        moves->addWidget(_up);
        moves->addWidget(_down);
        top->addLayout(moves);
        // The card gives only a direction; the view adds the row.
        connect(_up, &QToolButton::clicked, this, [this] { emit moveRequested(-1); });
        connect(_down, &QToolButton::clicked, this, [this] { emit moveRequested(+1); });
    }
    _edit = _button("editQuestionButton", QStringLiteral("edit"), AppTheme::brandBlue(), tr("Edit"),
                    tr("Edit question %1").arg(number), 22);
    _remove = _button("deleteQuestionButton", QStringLiteral("delete"), AppTheme::errorColor(), tr("Delete"),
                      tr("Delete question %1").arg(number), 22);
    top->addWidget(_edit, 0, Qt::AlignVCenter);
    top->addWidget(_remove, 0, Qt::AlignVCenter);
    // Signal to signal: a click re-emits as the card's request.
    connect(_edit, &QToolButton::clicked, this, &QuestionCard::editRequested);
    connect(_remove, &QToolButton::clicked, this, &QuestionCard::deleteRequested);
    outer->addLayout(top);

    const QString result = model.result(row);
    // A null text means no result; an empty text that was stored still gets the row, with nothing
    // after its caption.
    if ((parts & ResultRow) && !result.isNull())
        _addResult(outer, result);
}

QToolButton *QuestionCard::_button(const char *name, const QString &icon, const QColor &color, const QString &tip,
                                   const QString &accessibleName, int iconSize)
{
    // Parented to the card, so the buttons go when the card goes.
    auto *button = new QToolButton(this);
    button->setObjectName(QString::fromLatin1(name));
    button->setIcon(Icons::icon(icon, color));
    button->setIconSize(QSize(iconSize, iconSize));
    button->setToolTip(tip);
    button->setAccessibleName(accessibleName);
    button->setAutoRaise(true);
    // StrongFocus lets the button be reached by Tab as well as by clicking.
    button->setFocusPolicy(Qt::StrongFocus);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

void QuestionCard::_addResult(QVBoxLayout *outer, const QString &text)
{
    auto *divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    QPalette dividerPalette = divider->palette();
    // A plain horizontal line is drawn in the WindowText colour, so this sets the divider's
    // colour.
    dividerPalette.setColor(QPalette::WindowText, AppTheme::restingBorder());
    divider->setPalette(dividerPalette);
    outer->addWidget(divider);
    auto *row = new QHBoxLayout;
    row->setSpacing(6);
    auto *check = new QLabel;
    // Passing the device pixel ratio gives a sharp icon on high-density screens.
    check->setPixmap(Icons::pixmap(QStringLiteral("check_circle"), AppTheme::successColor(), 18, devicePixelRatioF()));
    row->addWidget(check);
    auto *caption = plainLabel(tr("Test Result: "));
    QFont bold = caption->font();
    bold.setBold(true);
    caption->setFont(bold);
    row->addWidget(caption);
    auto *answer = plainLabel(text);
    answer->setObjectName(QStringLiteral("testResultValue"));
    answer->setWordWrap(true);
    // The answer can be selected with the mouse, for copying.
    answer->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(answer, 1);
    outer->addLayout(row);
}

QList<QWidget *> QuestionCard::buttons() const
{
    QList<QWidget *> list;
    // Up, down, edit, delete; a card built without MoveButtons gives only edit and delete.
    for (QToolButton *button : {_up, _down, _edit, _remove}) {
        if (button)
            list.append(button);
    }
    return list;
}

QuestionListView::QuestionListView(QuestionListModel *model, QuestionCard::Parts parts, QWidget *parent)
    : QWidget(parent)
    , _model(model)
    , _parts(parts)
    , _layout(new QVBoxLayout(this))
{
    _layout->setContentsMargins(0, 0, 4, 0);
    _layout->setSpacing(10);
    // The stretch stays last: cards are inserted before it at their row, so the column stays
    // packed at the top.
    _layout->addStretch(1);
    connect(_model, &QAbstractItemModel::modelReset, this, &QuestionListView::_rebuild);
    // A change to any item rebuilds all cards, just as a reset does.
    connect(_model, &QAbstractItemModel::dataChanged, this, &QuestionListView::_rebuild);
    _rebuild();
}

QList<QWidget *> QuestionListView::cards() const
{
    QList<QWidget *> list;
    for (QuestionCard *card : _cards)
        list.append(card);
    return list;
}

void QuestionListView::_rebuild()
{
    // Read before the cards go, because deleting them takes focus out of the list.
    const bool focusInList = isAncestorOf(QApplication::focusWidget());
    for (QuestionCard *card : std::as_const(_cards)) {
        // Hidden at once so the old cards leave the layout now, though they are deleted later.
        card->hide();
        card->deleteLater();
    }
    _cards.clear();
    for (int row = 0; row < _model->rowCount(); ++row) {
        auto *card = new QuestionCard(*_model, row, _parts, this);
        _layout->insertWidget(row, card);
        _cards.append(card);
        // The row is captured by value; it stays right because any model change makes new cards.
        connect(card, &QuestionCard::editRequested, this, [this, row] { emit editRequested(row); });
        connect(card, &QuestionCard::deleteRequested, this, [this, row] { emit deleteRequested(row); });
        connect(card, &QuestionCard::moveRequested, this,
                [this, row](int direction) { emit moveRequested(row, direction); });
    }
    // Sent once every new card is in the layout and connected.
    emit rebuilt();
    // Keyboard users stay in the list when the card they were on goes.
    if (focusInList && !_cards.isEmpty())
        _cards.first()->editButton()->setFocus();
}

QWidget *QuestionListView::chainTabOrder(QWidget *previous) const
{
    // With a search box as previous and two cards with edit and delete buttons only, the order
    // becomes box, edit 1, delete 1, edit 2, delete 2, and delete 2 is returned. With no cards
    // previous comes back as it was.
    for (QuestionCard *card : _cards) {
        for (QWidget *button : card->buttons()) {
            QWidget::setTabOrder(previous, button);
            previous = button;
        }
    }
    return previous;
}

bool QuestionListView::focusButton(const QString &name, int row) const
{
    if (_cards.isEmpty())
        return false;
    // A row beyond the list picks the last card; with 3 cards, row 5 picks card 2.
    QuestionCard *card = _cards.at(std::clamp(row, 0, static_cast<int>(_cards.size()) - 1));
    auto *button = card->findChild<QToolButton *>(name);
    // A missing or disabled button, such as move down on the last card, sends focus to the edit
    // button instead.
    if (button && button->isEnabled())
        button->setFocus(Qt::OtherFocusReason);
    else
        card->editButton()->setFocus(Qt::OtherFocusReason);
    return true;
}
