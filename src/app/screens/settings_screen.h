#pragma once

#include "ui/app_context.h"

#include <QUrl>
#include <QWidget>

#include <qcorotask.h>

#include <chrono>
#include <functional>

class BusyButton;
class QFrame;
class QLabel;
class QPushButton;
class QStackedWidget;
class TextField;

// The user's own OpenRouter API key: shown masked, tested against the
// service and stored. Closes with the result true after a save.
class SettingsScreen : public QWidget
{
    Q_OBJECT

public:
    struct Timing
    {
        std::chrono::milliseconds closeAfterSave{500};
    };
    // Opens a web page; false when the system cannot open it.
    using UrlOpener = std::function<bool(const QUrl &)>;

    // OpenRouter keys start like this; the field's hint shows it.
    static constexpr const char *kKeyPrefix = "sk-or-v1-";

    explicit SettingsScreen(AppContext context, QWidget *parent = nullptr);

    void setTiming(Timing timing) { _timing = timing; }
    void setUrlOpener(UrlOpener opener) { _openUrl = std::move(opener); }

    bool isLoading() const { return _loading; }
    bool isTesting() const { return _testing; }
    bool isSaving() const { return _saving; }
    bool usesDefaultKey() const { return _usingDefaultKey; }
    TextField *keyField() const { return _keyField; }
    BusyButton *testButton() const { return _testButton; }
    BusyButton *saveButton() const { return _saveButton; }
    QPushButton *removeButton() const { return _removeButton; }
    QFrame *statusBox() const { return _statusBox; }
    QString statusText() const;
    QLabel *keyPageLink() const { return _link; }

protected:
    void focusInEvent(QFocusEvent *event) override;

private:
    QFrame *_buildKeyCard();
    QCoro::Task<> _loadSettings();
    QCoro::Task<> _testConnection();
    QCoro::Task<> _saveApiKey();
    QCoro::Task<> _removeApiKey();
    void _openKeyPage();
    void _refresh();

    AppContext _context;
    Timing _timing;
    UrlOpener _openUrl;
    QUrl _keyPageUrl;
    bool _loading = true;
    bool _testing = false;
    bool _saving = false;
    bool _usingDefaultKey = true;
    // Whether the configuration ships a key of its own to fall back on.
    bool _hasDefaultKey = false;
    bool _removing = false;

    QStackedWidget *_body;
    QFrame *_statusBox;
    QLabel *_statusIcon;
    QLabel *_statusText;
    TextField *_keyField;
    QLabel *_link;
    BusyButton *_testButton;
    BusyButton *_saveButton;
    QPushButton *_removeButton;
};
