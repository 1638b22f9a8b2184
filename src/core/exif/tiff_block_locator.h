#pragma once

#include <QByteArray>

#include <optional>

// The image containers whose EXIF is read, recognised by their leading bytes.
enum class ImageContainer { Unknown, Tiff, Jpeg, Png, WebP, Heif };

struct TiffBlock
{
    ImageContainer container = ImageContainer::Unknown;
    QByteArray data;        // from the "II*\0" / "MM\0*" header to the end of the file (of the item in HEIC/AVIF)
    bool recovered = false; // found by scanning past a damaged container structure
};

// Finds the EXIF TIFF block inside a JPEG (APP1), PNG (eXIf), WebP (EXIF
// chunk), HEIC/AVIF (the Exif item) or TIFF file. Tolerates what writers get
// wrong: an "Exif\0\0" prefix where none belongs, odd chunk sizes without
// padding, fill bytes between JPEG markers; and when a JPEG or PNG structure
// is damaged, looks for the EXIF block itself.
class TiffBlockLocator
{
public:
    static ImageContainer containerOf(const QByteArray &file);
    static std::optional<TiffBlock> locate(const QByteArray &file);
};
