/*
 * TextArea is a caption label, a plain-text edit sized to a given number of lines, and an error
 * label below them that starts hidden. setError drives both the label and the edit's "error" style
 * property. error() reads the label's visibility.
 */
#include "ui/text_area.h"

#include "theme/app_theme.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

TextArea::TextArea(const QString &caption, int visibleLines, QWidget *parent)
    : QWidget(parent)
    , _edit(new QPlainTextEdit(this))
    , _error(new QLabel(this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    auto *label = new QLabel(caption, this);
    label->setProperty("role", "fieldCaption");
    // The buddy lets a mnemonic in the caption move focus to the edit.
    label->setBuddy(_edit);
    layout->addWidget(label);
    _edit->setAccessibleName(caption);
    _edit->setTabChangesFocus(true);
    _edit->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // For 17 px line spacing and 3 lines, the height below is 17 * 3 + 24 = 75 px.
    const int lineHeight = _edit->fontMetrics().lineSpacing();
    // Room for the lines plus the frame and padding the theme gives edits.
    _edit->setFixedHeight(lineHeight * visibleLines + 24);
    layout->addWidget(_edit);
    _error->setProperty("role", "fieldError");
    _error->setWordWrap(true);
    _error->hide();
    layout->addWidget(_error);
}

QString TextArea::text() const
{
    return _edit->toPlainText();
}

void TextArea::setText(const QString &text)
{
    _edit->setPlainText(text);
}

void TextArea::setHint(const QString &hint)
{
    _edit->setPlaceholderText(hint);
}

void TextArea::setError(const QString &message)
{
    _error->setText(message);
    // An empty message hides the line and clears the edit's error styling in the same call.
    _error->setVisible(!message.isEmpty());
    AppTheme::setStyleProperty(_edit, "error", !message.isEmpty());
}

QString TextArea::error() const
{
    // Because the state is read from visibility, the text kept after a cleared error is never
    // returned.
    return _error->isHidden() ? QString() : _error->text();
}
