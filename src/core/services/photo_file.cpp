/*
 * Writes through QSaveFile, keeping the first kHeadBytes bytes in _head and the total written in
 * _accepted.
 */
#include "services/photo_file.h"

#include <algorithm>

PhotoFile::PhotoFile(const QString &path)
    : QSaveFile(path)
{
}

qint64 PhotoFile::writeData(const char *data, qint64 length)
{
    const qint64 written = QSaveFile::writeData(data, length);
    if (written > 0) {
        // Once the head is full, room is 0, so writes are only counted.
        const qint64 room = std::max<qint64>(0, kHeadBytes - _head.size());
        _head.append(data, static_cast<qsizetype>(std::min(room, written)));
        _accepted += written;
    }
    return written;
}
