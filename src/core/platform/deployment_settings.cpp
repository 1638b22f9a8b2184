/*
 * Loads the four deployment URLs from deployment.json, layers environment variables and then
 * explicit options over them, and validates base URLs. A missing file is no error and leaves all
 * four empty; an unreadable or malformed one throws AppError.
 */
#include "platform/deployment_settings.h"

#include "base/app_error.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>

#include <nlohmann/json.hpp>

namespace {

// Empty when the key is absent or its value is not a string, so a number or null reads as unset.
QString member(const nlohmann::ordered_json &doc, const char *key)
{
    const auto it = doc.find(key);
    if (it == doc.end() || !it->is_string())
        return {};
    return QString::fromStdString(it->get<std::string>());
}

// The last non-empty source wins: file, then environment, then option. An empty source never
// clears a value, so env set and option empty keeps env.
void overrideWith(QString &value, const char *envName, const QString &option)
{
    const QString fromEnv = qEnvironmentVariable(envName);
    if (!fromEnv.isEmpty())
        value = fromEnv;
    if (!option.isEmpty())
        value = option;
}

} // namespace

DeploymentSettings DeploymentSettings::load(const QString &assetsDir, const Overrides &overrides)
{
    DeploymentSettings settings;
    QFile file(QDir(assetsDir).filePath(QStringLiteral("deployment.json")));
    if (file.exists()) {
        if (!file.open(QIODevice::ReadOnly))
            throw AppError(QStringLiteral("Failed to read deployment.json: %1").arg(file.errorString()));
        // nlohmann parse and type errors are rewrapped as AppError; the AppError thrown inside
        // passes through unchanged.
        try {
            const auto doc = nlohmann::ordered_json::parse(file.readAll().toStdString());
            if (!doc.is_object())
                throw AppError(QStringLiteral("Failed to read deployment.json: not a JSON object"));
            settings.gisBaseUrl = member(doc, "gisBaseUrl");
            settings.openRouterBaseUrl = member(doc, "openRouterBaseUrl");
            settings.refererUrl = member(doc, "refererUrl");
            settings.keyPageUrl = member(doc, "keyPageUrl");
        } catch (const nlohmann::json::exception &e) {
            throw AppError(QStringLiteral("Failed to read deployment.json: %1").arg(QString::fromUtf8(e.what())));
        }
    }
    overrideWith(settings.gisBaseUrl, "VISTALINE_GIS_BASE_URL", overrides.gisBaseUrl);
    overrideWith(settings.openRouterBaseUrl, "VISTALINE_OPENROUTER_BASE_URL", overrides.openRouterBaseUrl);
    overrideWith(settings.refererUrl, "VISTALINE_REFERER_URL", overrides.refererUrl);
    overrideWith(settings.keyPageUrl, "VISTALINE_KEY_PAGE_URL", overrides.keyPageUrl);
    return settings;
}

QUrl checkedBaseUrl(const QString &url, const QString &what)
{
    const QUrl parsed(url, QUrl::StrictMode);
    // Relative URLs and URLs without a host are rejected before the scheme is checked.
    if (url.isEmpty() || !parsed.isValid() || parsed.isRelative() || parsed.host().isEmpty())
        throw AppError(QStringLiteral("The %1 is not a valid absolute URL").arg(what));
    const QString scheme = parsed.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return parsed;
    const QString host = parsed.host().toLower();
    const QHostAddress address(host);
    const bool loopback = host == QLatin1String("localhost") || (!address.isNull() && address.isLoopback());
    if (scheme == QLatin1String("http") && loopback)
        return parsed;
    throw AppError(QStringLiteral("The %1 must use https (plain http is allowed for loopback hosts only)").arg(what));
}

void requireSecureBaseUrl(const QString &url, const QString &what)
{
    checkedBaseUrl(url, what);
}
