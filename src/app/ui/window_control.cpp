/*
 * WindowControl holds a guarded pointer to the main window. It defers preparation to the next turn
 * of the event loop, then applies the options in a fixed order and records each step's name. After
 * that it emits prepared and runs the caller's callback. show and focus do nothing once the window
 * has been destroyed.
 */
#include "ui/window_control.h"

#include "base/app_error.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>

WindowControl::WindowControl(QWidget *window, QObject *parent)
    : QObject(parent)
    , _window(window)
{
}

void WindowControl::ensureInitialized()
{
    if (!QGuiApplication::primaryScreen())
        throw AppError(QStringLiteral("No screen is available to show the application window"));
}

void WindowControl::waitUntilReadyToShow(WindowOptions options, std::function<void()> onReady)
{
    // With this as the context object the queued call is dropped if the control dies first; the
    // options and callback are moved into the lambda.
    QTimer::singleShot(0, this, [this, options = std::move(options), onReady = std::move(onReady)] {
        // The QPointer turns null if the window was destroyed before the event loop got here.
        if (!_window)
            return;
        _apply(options);
        emit prepared();
        if (onReady)
            onReady();
    });
}

void WindowControl::show()
{
    if (_window)
        _window->show();
}

void WindowControl::focus()
{
    if (!_window)
        return;
    _window->raise();
    _window->activateWindow();
    // The first screen has already put focus on its first field; taking it
    // for the bare window would leave the user typing into nothing.
    QWidget *chosen = _window->focusWidget();
    (chosen && chosen != _window.data() ? chosen : _window.data())->setFocus(Qt::ActiveWindowFocusReason);
}

void WindowControl::_apply(const WindowOptions &options)
{
    QWidget *window = _window;
    // Steps are reset on each preparation, so appliedSteps reports only the last one.
    _steps.clear();

    // Full-screen is left first, then maximised or minimised, so the size below applies to a
    // normal window.
    if (window->windowState() & Qt::WindowFullScreen) {
        window->setWindowState(window->windowState() & ~Qt::WindowFullScreen);
        _steps << QStringLiteral("leaveFullScreen");
    }
    if (window->windowState() & (Qt::WindowMaximized | Qt::WindowMinimized)) {
        window->setWindowState(window->windowState() & ~(Qt::WindowMaximized | Qt::WindowMinimized));
        _steps << QStringLiteral("restore");
    }

    // Sizing comes before centring because centring reads the window's width and height.
    window->resize(options.size);
    _steps << QStringLiteral("size");

    if (options.center) {
        QScreen *screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
        if (screen) {
            const QRect available = screen->availableGeometry();
            // The frame is not known before the first show; centre the
            // client area on the screen's free area.
            const QPoint topLeft(available.x() + (available.width() - window->width()) / 2,
                                 available.y() + (available.height() - window->height()) / 2);
            window->move(topLeft);
        }
        // Recorded even when no screen was found and the window did not move.
        _steps << QStringLiteral("center");
    }

    window->setMinimumSize(options.minimumSize);
    _steps << QStringLiteral("minimumSize");

    // Any colour with alpha below 255, including the default transparent, turns on the translucent
    // background.
    if (options.backgroundColor.alpha() < 255)
        window->setAttribute(Qt::WA_TranslucentBackground, true);
    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, options.backgroundColor);
    window->setPalette(palette);
    _steps << QStringLiteral("background");

    // In Qt, changing window flags reparents and hides the widget, so the Tool flag is touched
    // only when it differs.
    if (window->windowFlags().testFlag(Qt::Tool) != options.skipTaskbar)
        window->setWindowFlag(Qt::Tool, options.skipTaskbar);
    _steps << QStringLiteral("taskbar");

    window->setWindowTitle(options.title);
    _steps << QStringLiteral("title");
}
