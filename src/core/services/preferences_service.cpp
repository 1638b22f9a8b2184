/*
 * Reads and writes the program's preferences through SettingsStore, each under a fixed key from
 * the header. The API key goes through the store's secure calls as coroutines. Every other
 * preference uses value and setValue synchronously and falls back to a default when the key is
 * missing or unreadable, logging a warning where a stored value is ignored. Structured values are
 * flattened into one setting each: the last import becomes compact JSON and the viewer's feature
 * becomes a layerId/primaryId text.
 */
#include "services/preferences_service.h"

#include "platform/logging.h"
#include "platform/settings_store.h"
#include "utils/hash_utils.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <algorithm>

PreferencesService::PreferencesService(SettingsStore &settings)
    : _settings(settings)
{
}

QCoro::Task<std::optional<QString>> PreferencesService::getOpenRouterApiKey()
{
    co_return co_await _settings.readSecure(QString::fromLatin1(kOpenRouterApiKey));
}

QCoro::Task<> PreferencesService::saveOpenRouterApiKey(QString key)
{
    co_await _settings.writeSecure(QString::fromLatin1(kOpenRouterApiKey), key);
}

QCoro::Task<> PreferencesService::removeOpenRouterApiKey()
{
    co_await _settings.removeSecure(QString::fromLatin1(kOpenRouterApiKey));
}

QCoro::Task<bool> PreferencesService::hasCustomOpenRouterApiKey()
{
    // This reuses getOpenRouterApiKey, so a key stored as the empty text counts as no custom key.
    const std::optional<QString> key = co_await getOpenRouterApiKey();
    co_return key.has_value() && !key->isEmpty();
}

QString PreferencesService::getLastHashMethod() const
{
    // The default is pHash when no method was saved; the stored text is returned as is, with no
    // check that it names a known method.
    return _settings.value(QString::fromLatin1(kHashMethodKey), QString::fromLatin1(kDefaultHashMethod)).toString();
}

int PreferencesService::getLastThreshold(const QString &hashMethod) const
{
    // The key uses the lower-cased method, so "pHash" and "PHASH" share one setting,
    // duplicate_detection_threshold_phash.
    const QString key = _thresholdKey(hashMethod);
    // contains is checked first, so a missing key goes to the default without a warning, while a
    // present but non-numeric value is logged.
    if (_settings.contains(key)) {
        bool ok = false;
        const int stored = _settings.value(key).toInt(&ok);
        if (ok)
            return stored;
        qCWarning(lcPreferences).noquote()
            << QStringLiteral("Ignoring %1: not a whole number; using the default threshold").arg(key);
    }
    return HashUtils::getDefaultThreshold(hashMethod);
}

DuplicateDetectionSettings PreferencesService::getDuplicateDetectionSettings() const
{
    const QString method = getLastHashMethod();
    // The threshold is read for the method just read, so the pair returned always belongs
    // together.
    return {method, getLastThreshold(method)};
}

void PreferencesService::saveHashMethod(const QString &hashMethod)
{
    _settings.setValue(QString::fromLatin1(kHashMethodKey), hashMethod);
}

void PreferencesService::saveThreshold(const QString &hashMethod, int threshold)
{
    _settings.setValue(_thresholdKey(hashMethod), threshold);
}

void PreferencesService::saveDuplicateDetectionSettings(const QString &hashMethod, int threshold)
{
    // The method is saved first, then the threshold under that method's own key.
    saveHashMethod(hashMethod);
    saveThreshold(hashMethod, threshold);
}

QString PreferencesService::_thresholdKey(const QString &hashMethod)
{
    return QString::fromLatin1(kThresholdKeyPrefix) + hashMethod.toLower();
}

int PreferencesService::getBatchParallelRequests(int maximum) const
{
    bool ok = false;
    // 1 is both the default when the key is unset and the result when the stored value is not a
    // whole number.
    const int stored = _settings.value(QString::fromLatin1(kBatchParallelRequestsKey), 1).toInt(&ok);
    // std::max(1, maximum) keeps the clamp's range valid when maximum is 0 or negative, because
    // std::clamp needs its low bound to be at most its high bound. Example: a stored 8 with
    // maximum 4 gives 4, and a stored 0 gives 1.
    return ok ? std::clamp(stored, 1, std::max(1, maximum)) : 1;
}

void PreferencesService::saveBatchParallelRequests(int requests)
{
    _settings.setValue(QString::fromLatin1(kBatchParallelRequestsKey), requests);
}

bool PreferencesService::getImportOnlyNewPhotos() const
{
    return _settings.value(QString::fromLatin1(kOnlyNewPhotosKey), false).toBool();
}

void PreferencesService::saveImportOnlyNewPhotos(bool onlyNew)
{
    _settings.setValue(QString::fromLatin1(kOnlyNewPhotosKey), onlyNew);
}

std::optional<LastImportRecord> PreferencesService::getLastImport() const
{
    // A missing key reads as the empty text and gives nullopt without a warning.
    const QString text = _settings.value(QString::fromLatin1(kLastImportKey)).toString();
    if (text.isEmpty())
        return std::nullopt;
    // fromJson gives a null document for bad text, and object() of a non-object is empty, so
    // finishedAt fails to parse and the check below rejects the record.
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    const QJsonObject object = document.object();
    LastImportRecord record;
    record.finishedAt = QDateTime::fromString(object.value(QStringLiteral("finishedAt")).toString(), Qt::ISODate);
    // A record without a valid ISO finishedAt counts as damaged even when other members are
    // present.
    if (!document.isObject() || !record.finishedAt.isValid()) {
        qCWarning(lcPreferences).noquote()
            << QStringLiteral("Ignoring %1: not a readable import record").arg(QString::fromLatin1(kLastImportKey));
        return std::nullopt;
    }
    // Missing or non-integral members read as 0, and missing text and flags as empty or false,
    // instead of rejecting the record.
    record.layerId = object.value(QStringLiteral("layerId")).toInteger();
    record.layerName = object.value(QStringLiteral("layerName")).toString();
    record.area = object.value(QStringLiteral("area")).toString();
    record.success = object.value(QStringLiteral("success")).toBool();
    record.cancelled = object.value(QStringLiteral("cancelled")).toBool();
    record.message = object.value(QStringLiteral("message")).toString();
    record.featuresImported = object.value(QStringLiteral("featuresImported")).toInteger();
    record.photosImported = object.value(QStringLiteral("photosImported")).toInteger();
    record.photosDownloaded = object.value(QStringLiteral("photosDownloaded")).toInteger();
    return record;
}

void PreferencesService::clearLastImport()
{
    _settings.remove(QString::fromLatin1(kLastImportKey));
}

void PreferencesService::saveLastImport(const LastImportRecord &record)
{
    // finishedAt is written with milliseconds, which the Qt::ISODate parse above reads back.
    const QJsonObject object{
        {QStringLiteral("layerId"), record.layerId},
        {QStringLiteral("layerName"), record.layerName},
        {QStringLiteral("area"), record.area},
        {QStringLiteral("finishedAt"), record.finishedAt.toString(Qt::ISODateWithMs)},
        {QStringLiteral("success"), record.success},
        {QStringLiteral("cancelled"), record.cancelled},
        {QStringLiteral("message"), record.message},
        {QStringLiteral("featuresImported"), record.featuresImported},
        {QStringLiteral("photosImported"), record.photosImported},
        {QStringLiteral("photosDownloaded"), record.photosDownloaded},
    };
    // The JSON is stored as a string, so last_import holds a single text value.
    _settings.setValue(QString::fromLatin1(kLastImportKey),
                       QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
}

QByteArray PreferencesService::getWindowGeometry() const
{
    return _settings.value(QString::fromLatin1(kWindowGeometryKey)).toByteArray();
}

void PreferencesService::saveWindowGeometry(const QByteArray &geometry)
{
    _settings.setValue(QString::fromLatin1(kWindowGeometryKey), geometry);
}

ViewerState PreferencesService::getViewerState() const
{
    ViewerState state;
    // A missing key gives an empty QByteArray, the header's sign that nothing was saved.
    state.splitter = _settings.value(QString::fromLatin1(kViewerSplitterKey)).toByteArray();
    state.search = _settings.value(QString::fromLatin1(kViewerSearchKey)).toString();
    // "{layerId}/{primaryId}"; anything else names no feature.
    const QStringList parts =
        _settings.value(QString::fromLatin1(kViewerFeatureKey)).toString().split(QLatin1Char('/'));
    bool layerOk = false;
    bool primaryOk = false;
    // Example: "3/42" gives layer 3 and primary 42, while "3", "3/x" or "1/2/3" leave feature
    // empty.
    if (parts.size() == 2) {
        const qint64 layerId = parts.at(0).toLongLong(&layerOk);
        const qint64 primaryId = parts.at(1).toLongLong(&primaryOk);
        if (layerOk && primaryOk)
            state.feature = FeatureKey{layerId, primaryId};
    }
    return state;
}

void PreferencesService::saveViewerState(const ViewerState &state)
{
    _settings.setValue(QString::fromLatin1(kViewerSplitterKey), state.splitter);
    _settings.setValue(QString::fromLatin1(kViewerSearchKey), state.search);
    // With no feature the key is removed, so getViewerState reads it as absent instead of as a
    // malformed text.
    if (state.feature) {
        _settings.setValue(QString::fromLatin1(kViewerFeatureKey),
                           QStringLiteral("%1/%2").arg(state.feature->layerId).arg(state.feature->primaryId));
    } else {
        _settings.remove(QString::fromLatin1(kViewerFeatureKey));
    }
}
