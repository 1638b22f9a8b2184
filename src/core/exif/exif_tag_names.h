#pragma once

#include <QtGlobal>

#include <span>

// How a tag's values turn into its printable text.
enum class ExifTagFormat {
    Plain,                  // numbers, ratios, lists or text as stored
    Named,                  // every value by its name, joined with nothing between
    Text,                   // bytes read as characters (version bytes, XPAuthor)
    UserComment,            // like Text, after dropping a valid 8-byte character code
    GpsPointer,             // offset of the GPS directory
    InteroperabilityPointer // offset of the interoperability directory
};

struct ExifValueName
{
    qint64 value;
    const char *name;
};

struct ExifTagInfo
{
    quint16 tag;
    const char *name;
    ExifTagFormat format;
    std::span<const ExifValueName> valueNames;
};

// The three tag dictionaries of a TIFF/EXIF block: the main one serves the
// image directories and the EXIF directory.
enum class ExifTagTable { Main, Gps, Interoperability };

// Standard TIFF/EXIF tag names and value names, spelled the way common EXIF
// readers print them so that stored texts stay comparable across tools.
class ExifTagNames
{
public:
    static const ExifTagInfo *find(ExifTagTable table, quint16 tag);
    // Null when the value has no name.
    static const char *valueName(const ExifTagInfo &info, qint64 value);
};
