#pragma once

#include <QWidget>

class QLabel;
class QPlainTextEdit;

// A multi-line text field: caption above, a fixed number of visible lines,
// a placeholder, and a message line for a failed rule below. Tab moves on
// to the next control instead of typing a tab.
class TextArea : public QWidget
{
    Q_OBJECT

public:
    TextArea(const QString &caption, int visibleLines, QWidget *parent = nullptr);

    QPlainTextEdit *edit() const { return _edit; }
    QString text() const;
    void setText(const QString &text);
    void setHint(const QString &hint);

    // Empty message clears the error state.
    void setError(const QString &message);
    QString error() const;

private:
    QPlainTextEdit *_edit;
    QLabel *_error;
};
