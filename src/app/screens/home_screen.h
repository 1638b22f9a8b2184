#pragma once

#include "ui/app_context.h"
#include "ui/elided_label.h"

#include <QHash>
#include <QWidget>

#include <qcorotask.h>

#include <memory>

class QBoxLayout;
class QFrame;
class QLabel;
class QPushButton;
class QStackedWidget;
class QToolButton;
class AppBar;
class ImportRun;
class Menu;

// The hub after sign-in: every action on one of two cards, the user's
// email and the menu in the title bar, a warning while the default
// OpenRouter key is in force, and a "Local data" card with what is stored.
// Wide windows show the actions and the data side by side.
class HomeScreen : public QWidget
{
    Q_OBJECT

public:
    explicit HomeScreen(AppContext context, QWidget *parent = nullptr);

    ElidedLineLabel *emailLabel() const { return _email; }
    QToolButton *menuButton() const { return _menuButton; }
    Menu *menu() const { return _menu; }
    QFrame *keyBanner() const { return _keyBanner; }
    bool keyWarning() const { return _keyWarning; }
    // The import of the last import dialog opened; null before the first.
    const ImportRun *importRun() const { return _importRun.get(); }
    QFrame *localDataCard() const { return _localCard; }
    // The "Local data" card's texts by name ("features", "photos",
    // "questions", "answers", "lastImport", "emptyState").
    QString localDataText(const QString &name) const;
    // True while the cards stand side by side.
    bool isTwoColumn() const { return _twoColumn; }
    // Where the menu opens for the button (global coordinates).
    QPoint menuPosition() const;

    // Reads the counts and the last import again.
    void refreshLocalData();

    // The menu's entries by value ("settings", "storage_locations",
    // "clear_data", "logout").
    void triggerMenu(const QString &value);

signals:
    // Signed out while this screen was shown.
    void loggedOut();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool event(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    AppBar *_buildAppBar();
    QFrame *_buildDataCard();
    // The LLM Analysis card with the key banner over its actions.
    QFrame *_buildLlmCard();
    // The action column beside (or over) the local-data column, in a
    // scroll area.
    QWidget *_buildColumns(QWidget *dataCard, QWidget *llmCard);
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
    QFrame *_buildLocalDataCard();
    void _popupMenu();
    void _applyColumns();
    QPushButton *_buildActionButton(const QString &iconName, const QString &label);
    void _refresh();
    void _setCount(const QString &name, const QString &value);
    bool _isShown() const;

    AppContext _context;
    bool _keyWarning = true;
    std::shared_ptr<ImportRun> _importRun;
    ElidedLineLabel *_email;
    QToolButton *_menuButton;
    Menu *_menu;
    QFrame *_keyBanner;
    QFrame *_localCard = nullptr;
    QStackedWidget *_localPages = nullptr;
    QHash<QString, QLabel *> _localTexts;
    QBoxLayout *_columns = nullptr;
    QWidget *_content = nullptr;
    bool _twoColumn = false;
};
