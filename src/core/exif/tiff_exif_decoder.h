#pragma once

#include <QByteArrayView>
#include <QtGlobal>

#include <nlohmann/json.hpp>

// What the decoder found in one TIFF/EXIF block.
struct TiffExifContents
{
    // "{group} {tag name}" → printable text, in reading order: the image
    // directories ("Image", "Thumbnail", "IFD n"), each with the GPS and
    // interoperability directories it points to just before the pointer
    // tag, then the EXIF directory.
    nlohmann::ordered_json members = nlohmann::ordered_json::object();
    bool hasTiffThumbnail = false; // uncompressed strips in the second directory
    bool hasJpegThumbnail = false; // JPEG stream named by the second directory
    bool cutShort = false;         // the work limits stopped reading early
};

// Reads the tags of a TIFF/EXIF block (from its "II*\0" or "MM\0*" header)
// into printable members. Every read is bounds-checked; hostile offsets,
// counts and loops end a directory or the whole walk, never the process.
class TiffExifDecoder
{
public:
    struct Limits
    {
        qint64 workBytes = 64LL * 1024 * 1024; // 12 per entry plus every byte copied
        quint32 maxValuesPerTag = 65536;       // of a named or character tag
        int maxDirectories = 4096;             // in the chain of image directories
        size_t maxMembers = 65536;             // distinct names
    };

    static TiffExifContents decode(QByteArrayView block);
    static TiffExifContents decode(QByteArrayView block, const Limits &limits);
};
