/*
 * Builds the in-window menu bar, whose actions mostly drive the screens instead of acting
 * themselves. Each finds a button by object name, on the home screen or on the navigator's top
 * screen, and clicks it. refresh() copies those buttons' enabled state onto the actions. It runs
 * whenever a menu is about to show and whenever the navigator's top changes, and the constructor's
 * last call sets the first state. Quit, Keyboard Shortcuts and About emit signals instead, and
 * refresh() never changes their enabled state.
 */
#include "ui/app_menu_bar.h"

#include "screens/home_screen.h"
#include "ui/navigator.h"
#include "ui/shortcuts.h"

#include <QAbstractButton>
#include <QMenu>

namespace {

void showKeys(QAction *action, Shortcuts::Command command)
{
    // Shown in the menu, working only while the menu has focus: the
    // screens own these keys, and one key must not have two owners.
    action->setShortcuts(Shortcuts::keys(command));
    action->setShortcutContext(Qt::WidgetShortcut);
}

} // namespace

AppMenuBar::AppMenuBar(Navigator &navigator, QWidget *parent)
    : QMenuBar(parent)
    , _navigator(navigator)
{
    setObjectName(QStringLiteral("menuBar"));
    setAccessibleName(tr("Menu bar"));
    // Inside the window on every platform, under the window's own controls.
    setNativeMenuBar(false);

    using Shortcuts::Command;
    QMenu *file = addMenu(tr("&File"));
    file->setObjectName(QStringLiteral("fileMenu"));
    QAction *import = _add(file, QStringLiteral("importAction"), tr("Import Features…"));
    showKeys(import, Command::ImportFeatures);
    // Import, Photo Viewer, Analysis Report, Batch Analysis and Configure Questions all go through
    // _pressOnHome, so they leave the current screen for home first.
    connect(import, &QAction::triggered, this, [this] { _pressOnHome(QStringLiteral("importFeaturesButton")); });
    QAction *exportReport = _add(file, QStringLiteral("exportReportAction"), tr("Export Report…"));
    showKeys(exportReport, Command::ExportReport);
    connect(exportReport, &QAction::triggered, this, [this] {
        // Export acts only while the top screen is an AnalysisReportScreen with an exportButton;
        // otherwise the lookup returns null and nothing happens.
        if (auto *button =
                qobject_cast<QAbstractButton *>(_topButton("AnalysisReportScreen", QStringLiteral("exportButton"))))
            button->click();
    });
    file->addSeparator();
    QAction *quit = _add(file, QStringLiteral("quitAction"), tr("Quit"));
    // Quits from any screen; the home screen's menu button names the keys.
    quit->setShortcuts(Shortcuts::keys(Command::Quit));
    // ApplicationShortcut makes the keys fire from any window of the application, not only this
    // one.
    quit->setShortcutContext(Qt::ApplicationShortcut);
    quit->setMenuRole(QAction::QuitRole);
    connect(quit, &QAction::triggered, this, &AppMenuBar::quitRequested);

    QMenu *view = addMenu(tr("&View"));
    view->setObjectName(QStringLiteral("viewMenu"));
    connect(_add(view, QStringLiteral("photoViewerAction"), tr("Photo Viewer")), &QAction::triggered, this,
            [this] { _pressOnHome(QStringLiteral("viewPhotosButton")); });
    connect(_add(view, QStringLiteral("analysisReportAction"), tr("Analysis Report")), &QAction::triggered, this,
            [this] { _pressOnHome(QStringLiteral("viewReportButton")); });

    QMenu *tools = addMenu(tr("&Tools"));
    tools->setObjectName(QStringLiteral("toolsMenu"));
    QAction *detect = _add(tools, QStringLiteral("detectDuplicatesAction"), tr("Detect Duplicates"));
    showKeys(detect, Command::DetectDuplicates);
    connect(detect, &QAction::triggered, this, [this] {
        if (auto *button = qobject_cast<QAbstractButton *>(
                _topButton("PhotoViewerScreen", QStringLiteral("detectDuplicatesButton"))))
            button->click();
    });
    connect(_add(tools, QStringLiteral("batchAnalysisAction"), tr("Batch Analysis")), &QAction::triggered, this,
            [this] { _pressOnHome(QStringLiteral("runBatchButton")); });
    connect(_add(tools, QStringLiteral("configureQuestionsAction"), tr("Configure Questions")), &QAction::triggered,
            this, [this] { _pressOnHome(QStringLiteral("configureQuestionsButton")); });
    QAction *settings = _add(tools, QStringLiteral("settingsAction"), tr("Settings"));
    showKeys(settings, Command::OpenSettings);
    settings->setMenuRole(QAction::PreferencesRole);
    connect(settings, &QAction::triggered, this, [this] {
        // The HomeScreen is looked up among the navigator's descendants each time. Without one,
        // Settings does nothing, which matches refresh() disabling the action in that case.
        auto *home = _navigator.findChild<HomeScreen *>();
        if (!home)
            return;
        // Pops the screens above home. The depth() > 1 test ends the loop at the bottom screen
        // even if home never becomes the top.
        while (_navigator.top() != home && _navigator.depth() > 1)
            _navigator.pop();
        home->triggerMenu(QStringLiteral("settings"));
    });

    QMenu *help = addMenu(tr("&Help"));
    help->setObjectName(QStringLiteral("helpMenu"));
    QAction *shortcuts = _add(help, QStringLiteral("shortcutsAction"), tr("Keyboard Shortcuts"));
    // Help's keys work everywhere in the window; no screen has them.
    shortcuts->setShortcuts(Shortcuts::keys(Command::ShowShortcuts));
    // WindowShortcut limits these keys to this window, unlike Quit's application-wide keys.
    shortcuts->setShortcutContext(Qt::WindowShortcut);
    connect(shortcuts, &QAction::triggered, this, &AppMenuBar::shortcutsRequested);
    QAction *about = _add(help, QStringLiteral("aboutAction"), tr("About"));
    about->setMenuRole(QAction::AboutRole);
    connect(about, &QAction::triggered, this, &AppMenuBar::aboutRequested);

    for (QMenu *menu : {file, view, tools, help})
        connect(menu, &QMenu::aboutToShow, this, &AppMenuBar::refresh);
    connect(&_navigator, &Navigator::topChanged, this, &AppMenuBar::refresh);
    refresh();
}

QAction *AppMenuBar::_add(QMenu *menu, const QString &name, const QString &text)
{
    QAction *action = menu->addAction(text);
    action->setObjectName(name);
    return action;
}

QAction *AppMenuBar::entry(const QString &name) const
{
    // findChild searches recursively, so it reaches actions owned by the menus, not only direct
    // children of the bar.
    return findChild<QAction *>(name);
}

QWidget *AppMenuBar::_homeButton(const QString &name) const
{
    auto *home = _navigator.findChild<HomeScreen *>();
    // Searches for the home screen anywhere under the navigator, so a home button is found even
    // while another screen is on top.
    return home ? home->findChild<QWidget *>(name) : nullptr;
}

QWidget *AppMenuBar::_topButton(const char *screenClass, const QString &name) const
{
    QWidget *top = _navigator.top();
    // inherits() matches by meta-object class name, so the string must name the screen's class
    // exactly. A null top, or a top of another class, gives null.
    return top && top->inherits(screenClass) ? top->findChild<QWidget *>(name) : nullptr;
}

void AppMenuBar::_pressOnHome(const QString &buttonName)
{
    auto *home = _navigator.findChild<HomeScreen *>();
    auto *button = home ? home->findChild<QAbstractButton *>(buttonName) : nullptr;
    // This is checked before any popping, so a missing or disabled button leaves the screen stack
    // untouched.
    if (!button || !button->isEnabled())
        return;
    while (_navigator.top() != home && _navigator.depth() > 1)
        _navigator.pop();
    // The click comes after the pops, so the button acts with home on top whenever the pops
    // reached it.
    button->click();
}

void AppMenuBar::refresh()
{
    const auto enabledButton = [](QWidget *button) { return button && button->isEnabled(); };
    // signedIn is taken to mean that a HomeScreen exists under the navigator. Settings is enabled
    // by this alone, not by any button.
    const bool signedIn = _navigator.findChild<HomeScreen *>() != nullptr;
    const struct
    {
        const char *action;
        bool enabled;
    } states[] = {
        {"importAction", enabledButton(_homeButton(QStringLiteral("importFeaturesButton")))},
        {"exportReportAction", enabledButton(_topButton("AnalysisReportScreen", QStringLiteral("exportButton")))},
        {"photoViewerAction", enabledButton(_homeButton(QStringLiteral("viewPhotosButton")))},
        {"analysisReportAction", enabledButton(_homeButton(QStringLiteral("viewReportButton")))},
        {"detectDuplicatesAction",
         enabledButton(_topButton("PhotoViewerScreen", QStringLiteral("detectDuplicatesButton")))},
        {"batchAnalysisAction", enabledButton(_homeButton(QStringLiteral("runBatchButton")))},
        {"configureQuestionsAction", enabledButton(_homeButton(QStringLiteral("configureQuestionsButton")))},
        {"settingsAction", signedIn},
    };
    for (const auto &state : states) {
        // A name with no matching action is skipped.
        if (QAction *action = entry(QString::fromLatin1(state.action)))
            action->setEnabled(state.enabled);
    }
}
