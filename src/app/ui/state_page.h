#pragma once

#include <QWidget>

#include <initializer_list>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

// What a screen shows in place of its content while it has none to show
// (empty, not found, failed): a centred icon over a heading, an optional
// grey detail line and an optional row of buttons (Retry, a first action).
// The loading state is Spinner::loadingPage.
class StatePage : public QWidget
{
    Q_OBJECT

public:
    // `heading` is the screen's own label (it may change its text later);
    // the page takes it over, centred and wrapped.
    StatePage(const QString &icon, const QColor &iconColour, QLabel *heading, const QString &detail = {},
              int iconSize = 56, QWidget *parent = nullptr);

    // The grey line under the heading; hidden while empty.
    QLabel *detailLabel() const { return _detail; }
    void setDetail(const QString &text);
    // A centred row of buttons under the text, in this order.
    void addButtons(std::initializer_list<QPushButton *> buttons);

private:
    QVBoxLayout *_layout;
    QLabel *_detail;
};
