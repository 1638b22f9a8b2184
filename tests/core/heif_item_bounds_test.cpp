// HEIC/AVIF files whose item location box asks for far more work than the
// file holds: the Exif item must come out whole when it is there and the
// work must stay bounded by the file (the block never larger than the file).
#include "exif/tiff_block_locator.h"
#include "services/exif_service.h"

#include "support/log_capture.h"

#include <QtEndian>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

QByteArray be16(quint16 value)
{
    QByteArray bytes(2, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

QByteArray be32(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

QByteArray box(const char *type, const QByteArray &payload)
{
    return be32(static_cast<quint32>(8 + payload.size())) + QByteArray(type, 4) + payload;
}

QByteArray fullBox(const char *type, quint8 version, const QByteArray &payload)
{
    return box(type, QByteArray(1, static_cast<char>(version)) + QByteArray(3, '\0') + payload);
}

// A little-endian TIFF block whose IFD0 holds one tag: Make "Cam".
QByteArray tiffWithMake()
{
    QByteArray tiff("II*\0\x08\0\0\0", 8);
    tiff += QByteArray("\x01\0", 2);                         // one entry
    tiff += QByteArray("\x0F\x01\x02\0\x04\0\0\0Cam\0", 12); // Make, ASCII, 4 bytes inline
    tiff += QByteArray(4, '\0');                             // no next IFD
    return tiff;
}

struct HeifLayout
{
    // The iloc box's version, field sizes and items; `mdatOffset` is the
    // file offset of the mdat payload, known only once the meta box is laid.
    std::function<QByteArray(quint32 mdatOffset)> iloc;
    QByteArray extraMetaChildren; // placed before iinf and iloc
    QByteArray idatPayload;       // an idat box at the end of meta when not empty
};

// ftyp, meta (iinf naming item 1 "Exif", iloc, maybe idat), then mdat with
// the Exif item: a 4-byte header offset of 0 and the TIFF block.
QByteArray heif(const HeifLayout &layout)
{
    const QByteArray ftyp = box("ftyp", QByteArray("heic\0\0\0\0mif1heic", 16));
    const QByteArray infe = fullBox("infe", 2, be16(1) + be16(0) + QByteArray("Exif", 4) + QByteArray(1, '\0'));
    const QByteArray iinf = fullBox("iinf", 0, be16(1) + infe);
    const auto meta = [&](quint32 mdatOffset) {
        QByteArray children = fullBox("hdlr", 0, QByteArray(4, '\0') + "pict" + QByteArray(13, '\0'));
        children += layout.extraMetaChildren + iinf + layout.iloc(mdatOffset);
        if (!layout.idatPayload.isEmpty())
            children += box("idat", layout.idatPayload);
        return fullBox("meta", 0, children);
    };
    const QByteArray head = ftyp + meta(0);
    const auto mdatOffset = static_cast<quint32>(head.size() + 8);
    return ftyp + meta(mdatOffset) + box("mdat", be32(0) + tiffWithMake());
}

// A version-1/2 item entry: id, construction method, data reference, a
// 4-byte base offset, then the extents as given.
QByteArray item(int version, quint32 id, quint16 method, quint32 baseOffset, quint16 extentCount,
                const QByteArray &extents = {})
{
    return (version < 2 ? be16(static_cast<quint16>(id)) : be32(id)) + be16(method) + be16(0) + be32(baseOffset)
           + be16(extentCount) + extents;
}

QByteArray ilocBox(int version, quint8 offsetAndLength, quint8 baseAndIndex, quint32 itemCount, const QByteArray &items)
{
    const QByteArray sizes =
        QByteArray(1, static_cast<char>(offsetAndLength)) + QByteArray(1, static_cast<char>(baseAndIndex));
    return fullBox("iloc", static_cast<quint8>(version),
                   sizes + (version < 2 ? be16(static_cast<quint16>(itemCount)) : be32(itemCount)) + items);
}

std::string makeOf(const QByteArray &file)
{
    LogCapture quiet;
    const std::optional<QString> text = ExifService().extractExifDataSync(file);
    if (!text)
        return "(no EXIF text)";
    const auto members = nlohmann::ordered_json::parse(text->toStdString());
    return members.value("Image Make", "(no Make)");
}

} // namespace

TEST(HeifItemBoundsTest, EmptyExtentsThatEachMeanTheWholeFileAreNotJoinedOverAndOver)
{
    // Offset and length fields of 0 bytes: each of the 65,535 extents is
    // "from the base offset (the Exif payload) to the end of the file".
    const QByteArray file =
        heif({[](quint32 mdatOffset) { return ilocBox(1, 0x00, 0x40, 1, item(1, 1, 0, mdatOffset, 65535)); }, {}, {}});
    ASSERT_LT(file.size(), 1024);

    const std::optional<TiffBlock> block = TiffBlockLocator::locate(file);
    EXPECT_TRUE(!block || block->data.size() <= file.size()) << block->data.size();
    // Whatever the locator refuses, the extraction ends with an answer.
    const std::string make = makeOf(file);
    EXPECT_TRUE(make == "Cam" || make == "(no EXIF text)") << make;
}

TEST(HeifItemBoundsTest, TheExifItemIsFoundPastItemsThatAskForEndlessWork)
{
    struct Case
    {
        const char *what;
        HeifLayout layout;
    };
    // 150,000 items before the Exif item, each with 65,535 extents of no
    // bytes: stepping through them one by one is ten billion steps.
    const auto manyEmptyExtentLists = [](quint32 mdatOffset) {
        QByteArray items;
        items.reserve(150'000 * 14 + 14);
        for (quint32 id = 2; id < 150'002; ++id)
            items += item(2, id, 0, 0, 65535);
        items += item(2, 1, 0, mdatOffset, 1);
        return ilocBox(2, 0x00, 0x40, 150'001, items);
    };
    // 60,000 items stored in idat (construction method 1) before the Exif
    // item, with 60,000 boxes in meta ahead of the idat: looking the idat
    // up again for every item is quadratic.
    const auto manyIdatItems = [](quint32 mdatOffset) {
        QByteArray items;
        for (quint32 id = 2; id < 60'002; ++id)
            items += item(1, id, 1, 0, 1, be32(0) + be32(1));
        items += item(1, 1, 0, mdatOffset, 1, be32(0) + be32(0));
        return ilocBox(1, 0x44, 0x40, 60'001, items);
    };
    QByteArray freeBoxes;
    for (int i = 0; i < 60'000; ++i)
        freeBoxes += box("free", {});

    const Case cases[] = {
        {"version-2 item count with empty extent lists", {manyEmptyExtentLists, {}, {}}},
        {"idat items behind many boxes", {manyIdatItems, freeBoxes, QByteArray(4, 'x')}},
    };
    for (const Case &c : cases) {
        const QByteArray file = heif(c.layout);
        const std::optional<TiffBlock> block = TiffBlockLocator::locate(file);
        ASSERT_TRUE(block.has_value()) << c.what;
        EXPECT_TRUE(block->data.startsWith("II*")) << c.what;
        EXPECT_EQ(makeOf(file), "Cam") << c.what;
    }
}

TEST(HeifItemBoundsTest, AnItemSplitIntoExtentsIsJoinedInOrder)
{
    // The Exif item in two extents given in reverse file order: the TIFF's
    // second half is stored first.
    const QByteArray payload = be32(0) + tiffWithMake();
    const qsizetype half = payload.size() / 2;
    HeifLayout layout;
    layout.iloc = [&](quint32) {
        // Construction method 1: offsets into idat, which holds second half, first half.
        const QByteArray extents = be32(static_cast<quint32>(payload.size() - half)) + be32(static_cast<quint32>(half))
                                   + be32(0) + be32(static_cast<quint32>(payload.size() - half));
        return ilocBox(1, 0x44, 0x40, 1, item(1, 1, 1, 0, 2, extents));
    };
    layout.idatPayload = payload.mid(half) + payload.left(half);
    const QByteArray file = heif(layout);

    const std::optional<TiffBlock> block = TiffBlockLocator::locate(file);
    ASSERT_TRUE(block.has_value());
    EXPECT_EQ(block->data, tiffWithMake());
    EXPECT_EQ(makeOf(file), "Cam");
}
