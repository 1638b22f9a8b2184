#pragma once

#include "ui/app_context.h"
#include "widgets/import_dialog_state.h"

#include <QWidget>

#include <qcorotask.h>

#include <memory>

class QFrame;
class QLabel;
class QPushButton;
class QToolButton;
class Menu;

// The hub after sign-in: every action on one of two cards, the user's
// email and the menu in the title bar, and a warning while the default
// OpenRouter key is in force.
class HomeScreen : public QWidget
{
    Q_OBJECT

public:
    explicit HomeScreen(AppContext context, QWidget *parent = nullptr);

    QLabel *emailLabel() const { return _email; }
    QToolButton *menuButton() const { return _menuButton; }
    Menu *menu() const { return _menu; }
    QFrame *keyBanner() const { return _keyBanner; }
    bool keyWarning() const { return _keyWarning; }
    const ImportDialogState &importState() const { return *_importState; }

    // The menu's entries by value ("settings", "storage_locations",
    // "clear_data", "logout").
    void triggerMenu(const QString &value);

signals:
    // Signed out while this screen was shown.
    void loggedOut();

private:
    QCoro::Task<> _checkApiKeyStatus();
    QCoro::Task<> _openSettings();
    QCoro::Task<> _openPhotoViewer();
    QCoro::Task<> _openQuestionConfig();
    QCoro::Task<> _openAnalysisReport();
    QCoro::Task<> _showImportDialog();
    QCoro::Task<> _showBatchAnalysisDialog();
    QCoro::Task<> _showClearDataDialog();
    QCoro::Task<> _clearData(bool clearDatabase, bool clearPhotoFiles);
    QCoro::Task<> _showLocations();
    QCoro::Task<> _handleLogout();

    QFrame *_buildFeatureCard(const QString &iconName, const QString &title, const QList<QWidget *> &content);
    QPushButton *_buildActionButton(const QString &iconName, const QString &label);
    QPushButton *_comingSoon(QPushButton *button);
    void _refresh();
    bool _isShown() const;

    AppContext _context;
    bool _keyWarning = true;
    std::shared_ptr<ImportDialogState> _importState;
    QLabel *_email;
    QToolButton *_menuButton;
    Menu *_menu;
    QFrame *_keyBanner;
};
