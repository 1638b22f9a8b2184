#pragma once

#include "entities/feature_entity.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <qcorotask.h>

#include <optional>

class SettingsStore;

// Where the user left the photo viewer: the pane sizes, the search and the
// selected feature.
struct ViewerState
{
    QByteArray splitter; // QSplitter::saveState(); empty when never saved
    QString search;
    std::optional<FeatureKey> feature;

    bool operator==(const ViewerState &other) const = default;
};

// The remembered choice of the duplicate-detection settings dialog.
struct DuplicateDetectionSettings
{
    QString hashMethod;
    int threshold = 0;

    bool operator==(const DuplicateDetectionSettings &other) const = default;
};

// What the home screen tells about the last import run.
struct LastImportRecord
{
    qint64 layerId = 0;
    QString layerName;
    QString area;
    QDateTime finishedAt; // local time
    bool success = false;
    bool cancelled = false;
    QString message; // the failure's text; empty otherwise
    qint64 featuresImported = 0;
    qint64 photosImported = 0;
    qint64 photosDownloaded = 0;

    bool operator==(const LastImportRecord &other) const = default;
};

// The preferences that are not about signing in. Holds no state of its own.
class PreferencesService
{
public:
    static constexpr const char *kOpenRouterApiKey = "openrouter_api_key";
    static constexpr const char *kHashMethodKey = "duplicate_detection_hash_method";
    // Followed by the hash method in lower case: each method keeps its own.
    static constexpr const char *kThresholdKeyPrefix = "duplicate_detection_threshold_";
    static constexpr const char *kDefaultHashMethod = "pHash";
    static constexpr const char *kBatchParallelRequestsKey = "batch_analysis_parallel_requests";
    static constexpr const char *kOnlyNewPhotosKey = "import_only_new_photos";
    static constexpr const char *kLastImportKey = "last_import";
    static constexpr const char *kWindowGeometryKey = "window_geometry";
    static constexpr const char *kViewerSplitterKey = "viewer_splitter";
    static constexpr const char *kViewerSearchKey = "viewer_search";
    static constexpr const char *kViewerFeatureKey = "viewer_feature";

    explicit PreferencesService(SettingsStore &settings);

    QCoro::Task<std::optional<QString>> getOpenRouterApiKey();
    QCoro::Task<> saveOpenRouterApiKey(QString key);
    // Analyses then use the configuration's default key, if it has one.
    QCoro::Task<> removeOpenRouterApiKey();
    // True when a key is stored and it is not the empty text.
    QCoro::Task<bool> hasCustomOpenRouterApiKey();

    // Plain preferences are read and written synchronously.
    QString getLastHashMethod() const;
    // The method's own stored threshold, else HashUtils' default for it.
    int getLastThreshold(const QString &hashMethod) const;
    DuplicateDetectionSettings getDuplicateDetectionSettings() const;
    void saveHashMethod(const QString &hashMethod);
    void saveThreshold(const QString &hashMethod, int threshold);
    void saveDuplicateDetectionSettings(const QString &hashMethod, int threshold);
    // The batch dialog's "Parallel requests": 1 until chosen, kept within
    // 1 to maximum.
    int getBatchParallelRequests(int maximum) const;
    void saveBatchParallelRequests(int requests);

    // The import dialog's "Download photos of this import only" (false when
    // never chosen).
    bool getImportOnlyNewPhotos() const;
    void saveImportOnlyNewPhotos(bool onlyNew);

    // Absent when no import has been recorded or the stored one is damaged.
    std::optional<LastImportRecord> getLastImport() const;
    void saveLastImport(const LastImportRecord &record);
    // The record goes with the data it describes.
    void clearLastImport();

    // The main window's QWidget::saveGeometry(); empty when never saved.
    QByteArray getWindowGeometry() const;
    void saveWindowGeometry(const QByteArray &geometry);
    ViewerState getViewerState() const;
    void saveViewerState(const ViewerState &state);

private:
    static QString _thresholdKey(const QString &hashMethod);

    SettingsStore &_settings;
};
