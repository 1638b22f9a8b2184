#pragma once

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

// The options the main window gets once, before it is first shown.
struct WindowOptions
{
    QSize size{800, 600};
    bool center = true;
    QSize minimumSize{600, 500};
    QColor backgroundColor = Qt::transparent;
    bool skipTaskbar = false;
    QString title = QStringLiteral("Vistaline Photo QA");
};

// A small layer over Qt's window handling: prepares the main window with
// its options in a fixed order, then shows and focuses it.
class WindowControl : public QObject
{
    Q_OBJECT

public:
    explicit WindowControl(QWidget *window, QObject *parent = nullptr);

    // Throws AppError when the GUI toolkit has no screen to show a window on.
    void ensureInitialized();

    // Returns at once; on the next turn of the event loop applies the
    // options (leave full-screen, restore from maximised/minimised, size,
    // centre, minimum size, background, task bar, title) and then runs
    // onReady. Dropped when the control is destroyed first.
    void waitUntilReadyToShow(WindowOptions options, std::function<void()> onReady);

    void show();
    void focus();

    // The steps of the last preparation, in the order applied.
    QStringList appliedSteps() const { return _steps; }

signals:
    void prepared();

private:
    void _apply(const WindowOptions &options);

    QPointer<QWidget> _window;
    QStringList _steps;
};
