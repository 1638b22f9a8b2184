#pragma once

#include <QWidget>

class QAction;
class QLabel;
class QLineEdit;
class QToolButton;

// An outlined text field with a caption above, an optional leading icon,
// an optional eye toggle for secret text, and a message line for a failed
// rule below.
class TextField : public QWidget
{
    Q_OBJECT

public:
    TextField(const QString &caption, const QString &iconName = {}, QWidget *parent = nullptr);

    QLineEdit *edit() const { return _edit; }
    QString caption() const;
    // Also the name assistive technology reads for the edit.
    void setCaption(const QString &caption);
    QString text() const;
    void setText(const QString &text);
    void setHint(const QString &hint);

    // Empty message clears the error state.
    void setError(const QString &message);
    QString error() const;

    // Adds the trailing eye button; the text starts hidden.
    void enableObscureToggle(const QString &showTip, const QString &hideTip);
    void setObscured(bool obscured);
    bool isObscured() const { return _obscured; }
    QAction *obscureToggle() const { return _toggle; }
    // The eye's button, a tab stop of its own.
    QToolButton *obscureToggleButton() const { return _toggleButton; }

signals:
    void submitted();

private:
    QLineEdit *_edit;
    QLabel *_caption;
    QLabel *_error;
    QAction *_toggle = nullptr;
    QToolButton *_toggleButton = nullptr;
    bool _obscured = false;
    QString _showTip;
    QString _hideTip;
};
