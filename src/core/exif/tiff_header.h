#pragma once

#include <QByteArrayView>

// The two tests of a TIFF/EXIF block's first bytes that both finding a block
// in a container and decoding it rely on.
namespace TiffHeader {

// "II*\0" or "MM\0*" and room for the first directory offset.
inline bool hasTiffHeader(QByteArrayView block)
{
    return block.size() >= 8
           && (block.first(4) == QByteArrayView("II*\0", 4) || block.first(4) == QByteArrayView("MM\0*", 4));
}

// "II" or "MM" and room for the header: all the decoder needs.
inline bool hasByteOrderMark(QByteArrayView block)
{
    return block.size() >= 8 && (block.startsWith("II") || block.startsWith("MM"));
}

} // namespace TiffHeader
