#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <string>
#include <utility>
#include <vector>

// What Exiv2 makes of a whole photo file or of a bare TIFF block: the one
// place that holds Exiv2. Its types stay out of this header and its
// exceptions end in the source file; failures come back as texts for the
// caller to log.
class Exiv2Reading
{
public:
    enum class LogLevel { Debug, Warning };
    using LogSink = void (*)(LogLevel level, const QString &text);

    // Process-wide switches, set once before any worker thread reads a file:
    // HEIC/AVIF support, the XMP toolkit (whose setup is not thread-safe),
    // and where Exiv2's own log lines go.
    static void initialise(LogSink sink);

    // Never throws: a file Exiv2 cannot read gives a reading with no EXIF
    // and the reason in error().
    static Exiv2Reading read(const QByteArray &bytes);

    bool hasExif() const;
    const QString &error() const { return _error; }

    // The EXIF written back out as a TIFF block, for files whose EXIF only
    // Exiv2 finds (e.g. a PNG text chunk holding a raw profile); empty when
    // there is none or Exiv2 could not write it (the reason in `failure`).
    QByteArray encodedBlock(QString &failure) const;

    // The maker's tags that Exiv2 decodes, named "MakerNote {tag name}", with
    // their printable values; a name that two of the maker's directories
    // share is told apart by the directory. Tags Exiv2 cannot print are left
    // out, with a reason each in `skipped`.
    std::vector<std::pair<std::string, std::string>> makerNoteMembers(QStringList &skipped) const;

private:
    struct Data;
    std::shared_ptr<const Data> _data;
    QString _error;
};
