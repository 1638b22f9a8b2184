#pragma once

#include "exif/exif_tag_names.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>

#include <span>
#include <string>
#include <vector>

// One value of a TIFF field: an integer, a ratio kept as stored, or a real.
struct ExifNumber
{
    enum class Kind { Integer, Ratio, Real };

    Kind kind = Kind::Integer;
    qint64 integer = 0; // the integer, or the ratio's numerator
    qint64 denominator = 1;
    double real = 0.0;
    bool singlePrecision = false;

    static ExifNumber fromInteger(qint64 value) { return {Kind::Integer, value, 1, 0.0, false}; }
    static ExifNumber fromRatio(qint64 numerator, qint64 denominator)
    {
        return {Kind::Ratio, numerator, denominator, 0.0, false};
    }
    static ExifNumber fromReal(double value, bool singlePrecision)
    {
        return {Kind::Real, 0, 1, value, singlePrecision};
    }
};

// A TIFF field as read: text for ASCII fields, numbers for every other type.
// `values` may hold only a prefix of the `count` values when the rest is not
// needed for printing or lies outside the data.
struct ExifField
{
    quint16 type = 0;
    quint32 count = 0;
    bool isAscii = false;
    QByteArray ascii; // the bytes before the first NUL
    std::vector<ExifNumber> values;
};

// The printable text of EXIF values: ratios reduced ("n/d" or "n"), reals as
// the shortest decimal that reads back to the same value, lists in brackets
// with ", " between values and only the first 20 of more than 50, named values
// joined with nothing between them, version bytes and comments as characters,
// text that is not UTF-8 in an escaped byte form. All results are UTF-8.
class ExifTextFormat
{
public:
    // The tag's printable text; `info` is null for a tag without a name.
    static std::string printable(const ExifField &field, const ExifTagInfo *info);

    static std::string numberText(const ExifNumber &number);
    static std::string ratioText(qint64 numerator, qint64 denominator);
    static std::string realText(double value, bool singlePrecision);
    static std::string listText(const std::vector<ExifNumber> &values, bool truncated);
    // b'…' with \xNN escapes, the way Python shows a bytes object.
    static std::string escapedBytes(QByteArrayView bytes);
    // Strict UTF-8: no overlong forms, surrogates or code points past U+10FFFF.
    static bool isValidUtf8(QByteArrayView bytes);

    // How many leading values printing needs (all of them for named and
    // character tags, at most 21 of a long plain list).
    static quint32 valuesNeeded(quint32 count, const ExifTagInfo *info);

private:
    static std::string plainText(const ExifField &field);
    static std::string namedText(const ExifField &field, const ExifTagInfo &info);
    static std::string characterText(const ExifField &field);
    static std::string userCommentText(const ExifField &field);
    static std::string byteCharacters(QByteArrayView bytes);
    static std::string numberCharacters(std::span<const ExifNumber> values);
};
