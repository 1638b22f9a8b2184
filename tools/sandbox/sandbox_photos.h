#pragma once

#include "sandbox/sandbox_dataset.h"

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QSet>
#include <QSize>
#include <QString>

#include <condition_variable>
#include <functional>
#include <mutex>

// The JPEG files of the sandbox's photos, drawn from each photo's seed with
// QPainter, written with real EXIF (camera, date, GPS, orientation) and
// generated on first request. The same options always give the same bytes.
// Kept in memory, or in a cache directory that outlives the process.
// Safe to use from the server's threads at once.
class SandboxPhotos
{
public:
    SandboxPhotos(const SandboxDataset &dataset, const SandboxOptions &options);

    // Throws std::out_of_range for an id the dataset does not know.
    QByteArray bytes(qint64 attachmentId);
    // Generates the given photos now (on every core), so that a later run
    // is not timed with their drawing.
    void pregenerate(const QList<qint64> &attachmentIds, const std::function<void(int done, int total)> &progress = {});

    // The upright picture of a photo before encoding (tests compare them).
    QImage scene(const SandboxPhotoSpec &recipe) const;

private:
    QByteArray _generate(const SandboxPhotoSpec &recipe);
    QByteArray _encode(const QImage &image, int quality, bool progressive) const;
    QByteArray _withExif(const QByteArray &jpeg, const SandboxPhotoSpec &metadata, int orientation);
    QString _cachePath(qint64 attachmentId) const;

    const SandboxDataset &_dataset;
    QSize _size;
    QString _cacheDir;
    std::mutex _mutex;
    std::condition_variable _generated;
    QHash<qint64, QByteArray> _memory;
    QSet<qint64> _inProgress;
    std::mutex _exivMutex;
};
