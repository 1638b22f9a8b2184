/*
 * Edits the list of allowed answers as rows, each holding a text field and a remove button, with
 * an "Add Option" button below them. _rows, _controllers and _removeButtons are parallel lists
 * that share one index per row. _appendRow and _removeOption keep them aligned, and _renumber then
 * redoes the tab order and the "Option N" captions. User edits and removals go through
 * _notifyChange, which gathers every row's text and passes it through QuestionRules::cleanOptions
 * to the callback.
 */
#include "widgets/enum_options_editor.h"

#include "theme/app_theme.h"
#include "ui/icons.h"
#include "ui/notices.h"
#include "ui/text_field.h"
#include "utils/question_rules.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

EnumOptionsEditor::EnumOptionsEditor(QStringList options, ChangeCallback onChanged, Notices &notices, QWidget *parent)
    : QFrame(parent)
    , _options(std::move(options))
    , _onChanged(std::move(onChanged))
    , _notices(notices)
    , _rowLayout(new QVBoxLayout)
    , _add(new QPushButton(Icons::icon(QStringLiteral("add"), AppTheme::brandBlue()), tr("Add Option"), this))
{
    setObjectName(QStringLiteral("enumOptionsEditor"));
    setProperty("card", true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 14, 16, 14);
    layout->setSpacing(10);
    _rowLayout->setContentsMargins(0, 0, 0, 0);
    _rowLayout->setSpacing(8);
    layout->addLayout(_rowLayout);

    _add->setObjectName(QStringLiteral("addOptionButton"));
    _add->setProperty("variant", "text");
    _add->setAutoDefault(false);
    _add->setMinimumHeight(34);
    connect(_add, &QPushButton::clicked, this, &EnumOptionsEditor::_addOption);
    layout->addWidget(_add, 0, Qt::AlignLeft);

    // One row is created for each given option, in order.
    for (const QString &option : std::as_const(_options))
        _appendRow(option);
    // Blank rows pad the list up to kMinimumRows. With no options given, two empty rows appear.
    while (_controllers.size() < kMinimumRows)
        _appendRow(QString());
}

void EnumOptionsEditor::_appendRow(const QString &text)
{
    auto *rowWidget = new QWidget(this);
    auto *rowLayout = new QHBoxLayout(rowWidget);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(8);
    // The field gets an empty caption here; _renumber, called at the end of this method, sets its
    // "Option N" caption.
    auto *field = new TextField(QString(), QString(), rowWidget);
    field->setObjectName(QStringLiteral("optionField"));
    field->setHint(tr("Enter option value"));
    field->setText(text);
    rowLayout->addWidget(field, 1);
    auto *remove = new QToolButton(rowWidget);
    remove->setObjectName(QStringLiteral("removeOptionButton"));
    remove->setIcon(Icons::icon(QStringLiteral("remove_circle_outline"), AppTheme::errorColor()));
    remove->setIconSize(QSize(22, 22));
    remove->setAutoRaise(true);
    remove->setCursor(Qt::PointingHandCursor);
    remove->setToolTip(tr("Remove option"));
    remove->setFocusPolicy(Qt::StrongFocus);
    // Bottom alignment lines the button up with the text box rather than with the caption above
    // it.
    rowLayout->addWidget(remove, 0, Qt::AlignBottom);
    _rowLayout->addWidget(rowWidget);

    // These three lists must grow together, because the remove lambda and _renumber look rows up
    // by index.
    _rows.append(rowWidget);
    _controllers.append(field);
    _removeButtons.append(remove);
    // textEdited fires only on user typing. The setText above, which fills in an initial option,
    // does not trigger a report.
    connect(field->edit(), &QLineEdit::textEdited, this, &EnumOptionsEditor::_notifyChange);
    // The row's position changes as rows above it go, so it is looked up
    // when the button is pressed.
    connect(remove, &QToolButton::clicked, this,
            [this, remove] { _removeOption(static_cast<int>(_removeButtons.indexOf(remove))); });
    // The new row needs a caption and a place in the tab chain before "Add Option".
    _renumber();
}

void EnumOptionsEditor::_renumber()
{
    // Tab goes row by row (text, then its remove button) and ends on
    // "Add Option", whatever order the rows were made in.
    QWidget *previous = nullptr;
    // Each row adds its text box and then its remove button to one chain, and each stop is linked
    // after the one before it.
    for (qsizetype i = 0; i < _controllers.size(); ++i) {
        for (QWidget *stop :
             {static_cast<QWidget *>(_controllers.at(i)->edit()), static_cast<QWidget *>(_removeButtons.at(i))}) {
            if (previous)
                QWidget::setTabOrder(previous, stop);
            previous = stop;
        }
    }
    if (previous)
        QWidget::setTabOrder(previous, _add);
    // Captions and accessible names follow the current position. After the first of three rows is
    // removed, the former "Option 3" becomes "Option 2".
    for (qsizetype i = 0; i < _controllers.size(); ++i) {
        const QString caption = tr("Option %1").arg(i + 1);
        _controllers.at(i)->setCaption(caption);
        _removeButtons.at(i)->setAccessibleName(tr("Remove option") + QStringLiteral(" ") + QString::number(i + 1));
    }
}

void EnumOptionsEditor::_addOption()
{
    _appendRow(QString());
    // A blank row is only added and focused here. No change is reported until the user types in
    // it.
    _controllers.last()->edit()->setFocus();
}

void EnumOptionsEditor::_removeOption(int position)
{
    // An index of -1, which is what indexOf returns for a button that is no longer listed, is
    // ignored here.
    if (position < 0 || position >= _controllers.size())
        return;
    // At the minimum, nothing is removed and a notice is shown for kRemoveNoticeMs milliseconds.
    if (_controllers.size() <= kMinimumRows) {
        _notices.show(tr("At least 2 options are required"), Notices::Kind::Plain, kRemoveNoticeMs);
        return;
    }
    QWidget *rowWidget = _rows.takeAt(position);
    _controllers.removeAt(position);
    _removeButtons.removeAt(position);
    // Focus goes to the row that takes the removed row's place, so that
    // keyboard users stay in the list.
    const int next = std::min(position, static_cast<int>(_controllers.size()) - 1);
    // Removing the last of three rows, position 2, leaves two rows, so focus goes to min(2, 1) =
    // 1, the new last row.
    _controllers.at(next)->edit()->setFocus();
    // Hiding takes the row off screen at once. The widget is deleted later because its remove
    // button's clicked signal is still being delivered.
    rowWidget->hide();
    rowWidget->deleteLater();
    _renumber();
    _notifyChange();
}

void EnumOptionsEditor::_notifyChange()
{
    QStringList rows;
    // Texts are read in row order, empty rows included; cleaning them is left to cleanOptions.
    for (const TextField *field : std::as_const(_controllers))
        rows.append(field->text());
    // An empty callback is skipped.
    if (_onChanged)
        _onChanged(QuestionRules::cleanOptions(rows));
}
