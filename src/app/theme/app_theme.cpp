#include "theme/app_theme.h"

#include <QApplication>
#include <QStyle>
#include <QStyleFactory>
#include <QVariant>
#include <QWidget>

QPalette AppTheme::palette()
{
    QPalette p;
    const QColor white(Qt::white);
    p.setColor(QPalette::Window, QColor(0xF6, 0xF8, 0xFA));
    p.setColor(QPalette::WindowText, textColor());
    p.setColor(QPalette::Base, white);
    p.setColor(QPalette::AlternateBase, QColor(0xF3, 0xF6, 0xF8));
    p.setColor(QPalette::Text, textColor());
    p.setColor(QPalette::PlaceholderText, QColor(0x8A, 0x95, 0x9E));
    p.setColor(QPalette::Button, white);
    p.setColor(QPalette::ButtonText, textColor());
    p.setColor(QPalette::BrightText, white);
    p.setColor(QPalette::Highlight, brandBlue());
    p.setColor(QPalette::HighlightedText, white);
    p.setColor(QPalette::Link, brandBlue());
    p.setColor(QPalette::LinkVisited, brandBlue().darker(120));
    p.setColor(QPalette::ToolTipBase, titleBar());
    p.setColor(QPalette::ToolTipText, white);
    p.setColor(QPalette::Light, white);
    p.setColor(QPalette::Midlight, QColor(0xE3, 0xE7, 0xEA));
    p.setColor(QPalette::Mid, restingBorder());
    p.setColor(QPalette::Dark, QColor(0x8A, 0x95, 0x9E));
    p.setColor(QPalette::Shadow, QColor(0x45, 0x4B, 0x52));
    const QColor disabledText(0x9A, 0xA3, 0xAA);
    p.setColor(QPalette::Disabled, QPalette::WindowText, disabledText);
    p.setColor(QPalette::Disabled, QPalette::Text, disabledText);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, disabledText);
    p.setColor(QPalette::Disabled, QPalette::Base, QColor(0xF4, 0xF6, 0xF8));
    return p;
}

QString AppTheme::styleSheet()
{
    // Colours that the selectors share, substituted below.
    QString css = QStringLiteral(R"css(
QWidget { font-size: 14px; }
QToolTip { background: @titleBar; color: white; border: none; padding: 4px 8px; }

#appBar { background: @titleBar; }
#appBar QLabel { color: white; background: transparent; }
#appBar #appBarTitle { font-size: 18px; font-weight: 600; }
#appBar QToolButton { color: white; background: transparent; border: none; border-radius: 18px;
    padding: 6px; min-width: 24px; min-height: 24px; }
#appBar QToolButton:hover { background: rgba(255, 255, 255, 0.14); }
#appBar QToolButton:pressed { background: rgba(255, 255, 255, 0.24); }
#appBar QToolButton::menu-indicator { image: none; width: 0px; }

QPushButton { min-height: 36px; padding: 0px 18px; border-radius: 8px; font-weight: 600;
    background: white; color: @text; border: 1px solid @resting; }
QPushButton:hover { background: #F1F6FA; }
QPushButton:focus { border-color: @brand; }
QPushButton[variant="filled"] { background: @brand; color: white; border: none; }
QPushButton[variant="filled"]:hover { background: #0A86D0; }
QPushButton[variant="filled"]:pressed { background: #0578BA; }
QPushButton[variant="filled"]:focus { border: 2px solid #045C8F; }
QPushButton[variant="filled"]:disabled { background: #9FD3F2; color: #EEF7FD; }
QPushButton[variant="outlined"] { background: transparent; color: @brand; border: 1px solid @resting; }
QPushButton[variant="outlined"]:hover { background: rgba(6, 147, 227, 0.07); }
QPushButton[variant="outlined"]:pressed { background: rgba(6, 147, 227, 0.16); }
QPushButton[variant="outlined"]:focus { border: 1px solid @brand; }
QPushButton[variant="outlined"]:disabled { color: #A3ADB5; border-color: #DCE1E5; }
QPushButton[variant="danger"] { background: @error; color: white; border: none; }
QPushButton[variant="danger"]:hover { background: #C62828; }
QPushButton[variant="danger"]:focus { border: 2px solid #8E1C1C; }
QPushButton[variant="text"] { background: transparent; color: @brand; border: none; padding: 0px 12px; }
QPushButton[variant="text"]:hover { background: rgba(6, 147, 227, 0.08); }
QPushButton[variant="action"] { text-align: left; padding: 0px 16px; min-height: 40px; background: white;
    color: @brand; border: 1px solid @resting; }
QPushButton[variant="action"]:hover { background: rgba(6, 147, 227, 0.07); }
QPushButton[variant="action"]:disabled { color: #A3ADB5; border-color: #DCE1E5; background: #FAFBFC; }

QLineEdit, QComboBox { background: white; border: 1px solid @resting; border-radius: 8px;
    padding: 8px 10px; min-height: 22px; color: @text; selection-background-color: @secondary;
    selection-color: @text; }
QLineEdit:focus, QComboBox:focus { border: 2px solid @brand; padding: 7px 9px; }
QLineEdit[error="true"] { border: 1px solid @error; }
QLineEdit[error="true"]:focus { border: 2px solid @error; padding: 7px 9px; }
QLineEdit:disabled, QComboBox:disabled { background: #F4F6F8; color: #9AA3AA; border-color: #DCE1E5; }
QLineEdit { lineedit-password-character: 8226; }
QComboBox::drop-down { border: none; width: 32px; subcontrol-origin: padding; subcontrol-position: center right; }
QComboBox::down-arrow { image: url(:/theme/chevron_down.svg); width: 18px; height: 18px; }
QComboBox::down-arrow:disabled { image: none; }
QComboBox { combobox-popup: 0; }
QComboBox QAbstractItemView { border: 1px solid @resting; selection-background-color: #EAF5FD;
    selection-color: @text; background: white; outline: none; padding: 4px 0px; }
QComboBox QAbstractItemView::item { min-height: 30px; padding-left: 10px; color: @text; border: none; }
QComboBox QAbstractItemView::item:hover, QComboBox QAbstractItemView::item:selected {
    padding-left: 10px; background: #EAF5FD; color: @text; border: none; }

QLabel[role="fieldCaption"] { color: @muted; font-size: 13px; font-weight: 600; }
QLabel[role="fieldError"] { color: @error; font-size: 12px; }
QLabel[role="title"] { font-size: 22px; font-weight: 700; color: @text; }
QLabel[role="subtitle"] { color: @muted; }
QLabel[role="heading"] { font-size: 16px; font-weight: 700; color: @text; }
QLabel[role="detail"] { color: @muted; font-size: 13px; }
QTextEdit[role="path"] { font-family: monospace; font-size: 13px; color: @text; background: #F3F6F8;
    border: 1px solid #E3E7EA; border-radius: 6px; padding: 4px 6px; }

QFrame[card="true"] { background: white; border: 1px solid #E1E6EA; border-radius: 12px; }
QFrame[box="warning"] { background: #FFF3E0; border: 1px solid #FFB74D; border-radius: 8px; }
QFrame[box="warning"] QLabel { color: #8A4B00; background: transparent; border: none; }
QFrame[box="error"] { background: #FDECEA; border: 1px solid #E57373; border-radius: 8px; }
QFrame[box="error"] QLabel { color: #B71C1C; background: transparent; border: none; }
QFrame[box="success"] { background: #E8F5E9; border: 1px solid #81C784; border-radius: 8px; }
QFrame[box="success"] QLabel { color: #1B5E20; background: transparent; border: none; }
QFrame[banner="warning"] { background: #FF9800; border: none; border-radius: 8px; }
QFrame[banner="warning"] QLabel { color: white; background: transparent; font-weight: 600; }
QFrame[banner="warning"] QPushButton { background: white; color: #B35C00; border: none; min-height: 30px; }

QProgressBar { border: none; border-radius: 3px; background: #DCEFFB; max-height: 6px; min-height: 6px; }
QProgressBar::chunk { background: @brand; border-radius: 3px; }

QCheckBox { spacing: 8px; color: @text; }
QCheckBox::indicator { width: 18px; height: 18px; }
QCheckBox::indicator:unchecked { image: url(:/theme/checkbox_off.svg); }
QCheckBox::indicator:checked { image: url(:/theme/checkbox_on.svg); }

QMenu { background: white; border: 1px solid #DCE1E5; padding: 6px 0px; }
QMenu::item { padding: 8px 28px 8px 12px; }
QMenu::item:selected { background: #EAF5FD; }
QMenu::icon { padding-left: 8px; }
QMenu::separator { height: 1px; background: #E3E7EA; margin: 4px 0px; }

QDialog { background: white; border: 1px solid #D5DBE0; }
QDialog QLabel[role="dialogTitle"] { font-size: 18px; font-weight: 700; color: @text; }
QScrollArea { background: transparent; border: none; }
QScrollBar:vertical { background: transparent; width: 10px; margin: 2px; }
QScrollBar::handle:vertical { background: #C3CCD3; border-radius: 3px; min-height: 32px; }
QScrollBar::handle:vertical:hover { background: #A9B4BD; }
QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0px; }
QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }
QScrollBar:horizontal { background: transparent; height: 10px; margin: 2px; }
QScrollBar::handle:horizontal { background: #C3CCD3; border-radius: 3px; min-width: 32px; }
QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal { width: 0px; }
QScrollBar::add-page:horizontal, QScrollBar::sub-page:horizontal { background: transparent; }
QScrollArea > QWidget > QWidget { background: transparent; }
)css");
    css.replace(QStringLiteral("@titleBar"), titleBar().name());
    css.replace(QStringLiteral("@brand"), brandBlue().name());
    css.replace(QStringLiteral("@secondary"), secondary().name());
    css.replace(QStringLiteral("@resting"), restingBorder().name());
    css.replace(QStringLiteral("@error"), errorColor().name());
    css.replace(QStringLiteral("@text"), textColor().name());
    css.replace(QStringLiteral("@muted"), mutedText().name());
    return css;
}

void AppTheme::apply(QApplication &app)
{
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    app.setPalette(palette());
    app.setStyleSheet(styleSheet());
}

void AppTheme::setStyleProperty(QWidget *widget, const char *name, const QVariant &value)
{
    if (widget->property(name) == value)
        return;
    widget->setProperty(name, value);
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}
