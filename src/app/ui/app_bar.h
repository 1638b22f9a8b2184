#pragma once

#include <QWidget>

class QHBoxLayout;
class QLabel;
class QToolButton;

// The dark title bar at the top of a screen: an optional back control, the
// title, and room for widgets on the right.
class AppBar : public QWidget
{
    Q_OBJECT

public:
    explicit AppBar(const QString &title, bool showBack = false, QWidget *parent = nullptr);

    void setTitle(const QString &title);
    QString title() const;
    QToolButton *backButton() const { return _back; }
    void addTrailing(QWidget *widget);

    static constexpr int kHeight = 56;

signals:
    void backRequested();

protected:
    // Buttons in the bar run on Enter as well as Space, like every other
    // action of the application; Qt's tool buttons answer Space only.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QToolButton *_back = nullptr;
    QLabel *_title;
    QHBoxLayout *_trailing;
};
