#pragma once

#include "imaging/image_decode.h"

#include <QByteArray>
#include <QSaveFile>

// A photo file being written under a temporary name. Besides what QSaveFile
// does, it counts the bytes it accepted and keeps the first of them, so that
// the file can be checked (its size on disk, its content) before it replaces
// the photo under its name.
class PhotoFile : public QSaveFile
{
public:
    static constexpr qsizetype kHeadBytes = ImageDecode::kHeadBytes;

    explicit PhotoFile(const QString &path);

    const QByteArray &head() const { return _head; }
    qint64 acceptedBytes() const { return _accepted; }

protected:
    qint64 writeData(const char *data, qint64 length) override;

private:
    QByteArray _head;
    qint64 _accepted = 0;
};
