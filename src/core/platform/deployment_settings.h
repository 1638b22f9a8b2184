#pragma once

#include <QString>
#include <QUrl>

// The four settings that differ between deployments. Read from
// assets/deployment.json; each may be overridden by an environment variable
// and then by a command-line option.
struct DeploymentSettings
{
    QString gisBaseUrl;        // e.g. https://host/api/v1
    QString openRouterBaseUrl; // the chat-completions endpoint lies below it
    QString refererUrl;        // sent as HTTP-Referer
    QString keyPageUrl;        // OpenRouter's key-management page

    struct Overrides
    {
        QString gisBaseUrl;
        QString openRouterBaseUrl;
        QString refererUrl;
        QString keyPageUrl;
    };

    // Reads deployment.json in assetsDir (missing members stay empty), then
    // applies VISTALINE_GIS_BASE_URL, VISTALINE_OPENROUTER_BASE_URL,
    // VISTALINE_REFERER_URL, VISTALINE_KEY_PAGE_URL, then the given overrides.
    // Throws AppError when the file exists but cannot be read.
    static DeploymentSettings load(const QString &assetsDir, const Overrides &overrides = {});
};

// Throws AppError unless the URL is absolute https, or http(s) to a loopback
// host. Called before any request is sent to a base URL.
void requireSecureBaseUrl(const QString &url, const QString &what);
QUrl checkedBaseUrl(const QString &url, const QString &what);
