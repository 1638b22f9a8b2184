/*
 * Checks that ExifService turns image bytes into JSON text whose members, in order, match stored
 * reference output, including on containers the helpers here damage on purpose, and that files
 * without EXIF yield nullopt plus a log line. Each comparison goes through lines(), so one failure
 * shows names, values and order together. TiffExifDecoder and ExifTextFormat are also tested
 * directly: loops, huge counts, work and member limits, and the text forms of ratios, reals, byte
 * strings and named values. The last two tests drive withStoredExif, which reads EXIF from the
 * photo's file and stores it through a database provider, including the case where the service is
 * destroyed mid-read.
 */
#include "services/exif_service.h"

#include "exif/exif_text_format.h"
#include "exif/tiff_block_locator.h"
#include "exif/tiff_exif_decoder.h"
#include "services/database_service.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/wait_or_throw.h"

#include <QFile>
#include <QtEndian>

#include <nlohmann/json.hpp>
#include <qcorotask.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;

// A file that cannot be opened gives an empty array, so a missing fixture shows up as a mismatch
// or as "(no EXIF text)" rather than as an exception.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

QByteArray sharedFixture(const char *name)
{
    // VISTALINE_REFERENCE_FIXTURES_DIR is a string literal, so adjacent-literal concatenation adds
    // the slash at compile time.
    return readFile(QStringLiteral(VISTALINE_REFERENCE_FIXTURES_DIR "/") + QLatin1String(name));
}

QByteArray ownFixture(const char *name)
{
    return readFile(QStringLiteral(VISTALINE_TEST_FIXTURES_DIR "/exif/") + QLatin1String(name));
}

Json expectedMembers(const char *name)
{
    // Throws if the fixture is missing or is not JSON, which fails the calling test.
    return Json::parse(sharedFixture(name).toStdString());
}

// "name = value" lines keep names, values and order in one comparable list.
std::vector<std::string> lines(const Json &members)
{
    std::vector<std::string> result;
    for (const auto &[name, value] : members.items())
        result.push_back(name + " = " + (value.is_string() ? value.get<std::string>() : value.dump()));
    return result;
}

std::optional<Json> extract(const QByteArray &bytes)
{
    // A temporary service is enough because the synchronous path needs no database.
    const std::optional<QString> text = ExifService().extractExifDataSync(bytes);
    if (!text)
        return std::nullopt;
    return Json::parse(text->toStdString());
}

std::vector<std::string> extractedLines(const QByteArray &bytes)
{
    const std::optional<Json> members = extract(bytes);
    // The placeholder line makes "no EXIF" compare unequal to any expected list and shows up
    // readably in the failure output.
    return members ? lines(*members) : std::vector<std::string>{"(no EXIF text)"};
}

QByteArray bigEndian32(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

quint32 crc32(QByteArrayView bytes)
{
    // Bitwise CRC-32 as PNG computes it: start from all ones, shift right one bit at a time and
    // invert at the end.
    quint32 crc = 0xFFFFFFFFu;
    for (const char ch : bytes) {
        crc ^= static_cast<uchar>(ch);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

QByteArray pngChunk(QByteArrayView type, QByteArrayView payload)
{
    const QByteArray typed = type.toByteArray() + payload.toByteArray();
    // Layout: 4-byte big-endian payload length, type, payload, then a CRC over type and payload
    // only, never over the length.
    return bigEndian32(static_cast<quint32>(payload.size())) + typed + bigEndian32(crc32(typed));
}

// Offset of the first PNG chunk of that type, or -1.
qsizetype pngChunkAt(const QByteArray &png, QByteArrayView type)
{
    // Starts after the 8-byte PNG signature. Each chunk takes 12 bytes plus its payload, so a
    // first chunk with a 13-byte payload moves the scan from 8 to 33.
    qsizetype pos = 8;
    // Stops once a full length-and-type header no longer fits; a length that runs off the end
    // moves pos past size and also ends the loop.
    while (pos + 8 <= png.size()) {
        if (QByteArrayView(png).sliced(pos + 4, 4) == type)
            return pos;
        pos += 12 + qFromBigEndian<quint32>(png.constData() + pos);
    }
    return -1;
}

QByteArray pngWithPrefixedExif(const QByteArray &png)
{
    const qsizetype at = pngChunkAt(png, "eXIf");
    // The length is read from the original chunk so the old CRC can be dropped: the tail resumes
    // at at + 12 + length.
    const quint32 length = qFromBigEndian<quint32>(png.constData() + at);
    const QByteArray payload = png.mid(at + 8, length);
    // pngChunk computes the length and CRC again for the longer payload, so only the added prefix
    // makes this chunk unusual.
    return png.left(at) + pngChunk("eXIf", QByteArray("Exif\0\0", 6) + payload) + png.mid(at + 12 + length);
}

// A chunk before eXIf whose length runs past the end of the file.
QByteArray pngWithOvershootingChunk(const QByteArray &png)
{
    const qsizetype at = pngChunkAt(png, "eXIf");
    // Writes only a length, a type and seven bytes, with no CRC. A reader that trusts the length
    // jumps past the end of the file, and the original eXIf chunk sits right behind this broken
    // header.
    return png.left(at) + bigEndian32(0x00FFFFF0) + "tEXt" + "Comment" + png.mid(at);
}

qsizetype jpegSegmentEnd(const QByteArray &jpeg, uchar marker)
{
    // Starts after the 2-byte SOI marker. A segment is FF, marker, then a big-endian length that
    // counts its own two bytes, so the next segment begins at pos + 2 + length.
    qsizetype pos = 2;
    while (pos + 4 <= jpeg.size()) {
        const qsizetype next = pos + 2 + qFromBigEndian<quint16>(jpeg.constData() + pos + 2);
        // Checks the marker of the current segment, so the result is the end of the first segment
        // with that marker, for example 20 for an APP0 at 2 with length 16.
        if (static_cast<uchar>(jpeg[pos + 1]) == marker)
            return next;
        pos = next;
    }
    return -1;
}

// An ICC segment after the EXIF one that declares an impossible profile size:
// a file that Exiv2 refuses as a whole.
QByteArray jpegWithBadIccProfile(const QByteArray &jpeg)
{
    // The profile body is copied as given; its header fields are what make Exiv2 refuse the file.
    const QByteArray body = QByteArray("ICC_PROFILE\0", 12) + QByteArray("\x01\x01\x7F\xFF\xFF\xFF\0\0\0\0", 10);
    QByteArray segment("\xFF\xE2", 2);
    // The segment length is body plus its own two bytes, 24 here, written high byte first.
    segment += char((body.size() + 2) >> 8);
    segment += char((body.size() + 2) & 0xFF);
    segment += body;
    // Inserting after the first APP1 keeps the EXIF segment untouched, so only a reader that
    // rejects the whole file on the ICC segment loses the EXIF.
    const qsizetype afterExif = jpegSegmentEnd(jpeg, 0xE1);
    return jpeg.left(afterExif) + segment + jpeg.mid(afterExif);
}

// A comment segment before the EXIF one whose length ends in the middle of it.
QByteArray jpegWithOvershootingSegment(const QByteArray &jpeg)
{
    const qsizetype afterApp0 = jpegSegmentEnd(jpeg, 0xE0);
    // The length field says 64, but only two length bytes and ten text bytes follow. A reader
    // skipping by the length lands 52 bytes into the next segment.
    const QByteArray comment = QByteArray("\xFF\xFE\x00\x40", 4) + "field note";
    return jpeg.left(afterApp0) + comment + jpeg.mid(afterApp0);
}

QByteArray webpChunk(QByteArrayView fourcc, QByteArrayView payload)
{
    QByteArray chunk = fourcc.toByteArray();
    QByteArray size(4, '\0');
    // RIFF sizes are little-endian and count the payload only, never the pad byte.
    qToLittleEndian(static_cast<quint32>(payload.size()), size.data());
    chunk += size + payload.toByteArray();
    // Odd payloads get one zero pad byte: "odd" is written with size 3 but takes 4 bytes.
    if (payload.size() % 2)
        chunk += '\0';
    return chunk;
}

// Rebuilds a WebP file with an odd-sized chunk in front of the EXIF chunk
// and/or an "Exif\0\0" prefix on the EXIF payload.
QByteArray webpEdited(const QByteArray &webp, bool oddChunkFirst, bool prefixExif)
{
    QByteArray chunks;
    // Skips the 12-byte RIFF header ("RIFF", size, "WEBP").
    qsizetype pos = 12;
    while (pos + 8 <= webp.size()) {
        const QByteArray fourcc = webp.mid(pos, 4);
        const quint32 length = qFromLittleEndian<quint32>(webp.constData() + pos + 4);
        QByteArray payload = webp.mid(pos + 8, length);
        if (fourcc == "EXIF") {
            if (oddChunkFirst)
                chunks += webpChunk("ABCD", "odd");
            if (prefixExif)
                payload.prepend(QByteArray("Exif\0\0", 6));
        }
        chunks += webpChunk(fourcc, payload);
        // Steps over the pad byte of odd-sized chunks, mirroring webpChunk.
        pos += 8 + length + (length & 1);
    }
    QByteArray size(4, '\0');
    // Every chunk is rebuilt, so all sizes match the new content; the RIFF size adds 4 for the
    // "WEBP" form type.
    qToLittleEndian(static_cast<quint32>(chunks.size() + 4), size.data());
    return "RIFF" + size + "WEBP" + chunks;
}

// The EXIF chunk claims fewer bytes than its TIFF block uses.
QByteArray webpWithShortExifLength(QByteArray webp)
{
    // Patches the size field in place and leaves the payload and the rest of the file as they
    // were.
    const qsizetype at = webp.indexOf("EXIF");
    qToLittleEndian<quint32>(64, webp.data() + at + 4);
    return webp;
}

// "II" followed by 43 instead of 42.
QByteArray jpegWithDamagedTiffMagic(QByteArray jpeg)
{
    // header is the first byte of the TIFF block, just after the 6-byte "Exif\0\0" marker.
    const qsizetype header = jpeg.indexOf(QByteArray("Exif\0\0", 6)) + 6;
    // Byte 2 of a little-endian TIFF header is the low byte of the magic number, so adding one
    // changes 42 to 43.
    jpeg[header + 2] = static_cast<char>(jpeg[header + 2] + 1);
    return jpeg;
}

QByteArray heicRelabelledAsAvif(QByteArray heic)
{
    // The first four bytes are the big-endian size of the leading ftyp box; the scan stays inside
    // it.
    const qsizetype ftypSize = qFromBigEndian<quint32>(heic.constData());
    // Starting at 8 skips the size and "ftyp" fields; every following 4-byte word that reads
    // "heic" is renamed, while the rest of the file stays HEIC.
    for (qsizetype pos = 8; pos + 4 <= ftypSize; pos += 4) {
        if (heic.mid(pos, 4) == "heic")
            heic.replace(pos, 4, "avif");
    }
    return heic;
}

// A little-endian TIFF block: directories of (tag, type, count, 4-byte field)
// entries at the given offsets, chained by the given next pointers.
struct TestEntry
{
    // Written little-endian at the entry's offset; all four fields are stored as given, with no
    // check of type or count.
    quint16 tag;
    quint16 type;
    quint32 count;
    quint32 field;
};

struct TestDirectory
{
    // Byte offset of this directory within the block; the first directory's offset also goes into
    // the header.
    quint32 offset;
    std::vector<TestEntry> entries;
    // Offset written after the entries; it may point back to an earlier directory, which lets a
    // test build loops.
    quint32 next;
};

// The caller must keep every directory inside size and must pass at least one directory, since
// front() is read. Each one takes 2 + 12 × entries + 4 bytes, and the space between directories
// stays zero.
QByteArray tiffBlock(const std::vector<TestDirectory> &directories, qsizetype size)
{
    QByteArray block(size, '\0');
    // Little-endian byte order marker plus magic 42, followed by the offset of the first
    // directory.
    block.replace(0, 4, QByteArray("II*\0", 4));
    qToLittleEndian<quint32>(directories.front().offset, block.data() + 4);
    for (const TestDirectory &directory : directories) {
        char *p = block.data() + directory.offset;
        qToLittleEndian<quint16>(static_cast<quint16>(directory.entries.size()), p);
        p += 2;
        for (const TestEntry &entry : directory.entries) {
            qToLittleEndian<quint16>(entry.tag, p);
            qToLittleEndian<quint16>(entry.type, p + 2);
            qToLittleEndian<quint32>(entry.count, p + 4);
            qToLittleEndian<quint32>(entry.field, p + 8);
            p += 12;
        }
        qToLittleEndian<quint32>(directory.next, p);
    }
    return block;
}

} // namespace

TEST(ExifServiceTest, FixturesMatchTheReferenceReader)
{
    struct Case
    {
        const char *file;
        const char *expected;
    };
    const Case cases[] = {
        {"jpeg_full.jpg", "jpeg_full.exifread.json"},
        {"png_exif.png", "png_exif.exifread.json"},
        {"webp_lossy.webp", "webp_lossy.exifread.json"},
        // That reader cannot open HEIC: its output on the bare TIFF stream.
        {"heic_full.heic", "heic_full.exifread-tiffstream.json"},
    };
    for (const Case &c : cases) {
        // Names the fixture in any failure from this loop iteration.
        SCOPED_TRACE(c.file);
        EXPECT_EQ(extractedLines(sharedFixture(c.file)), lines(expectedMembers(c.expected)));
    }
}

TEST(ExifServiceTest, TiffEdgeTypesMatchExceptWhereTheReferenceReaderBreaksItsOwnRules)
{
    // The reference output is changed only for these members; every other line must still match it
    // exactly.
    Json expected = expectedMembers("tiff_edge_types.exifread.json");
    // Reals as plain shortest decimals rather than one-element tuples (a float
    // shows the digits of its own precision) …
    expected["EXIF Tag 0xC100"] = "1.5";
    expected["EXIF Tag 0xC101"] = "[0.1, -2.5]";
    expected["EXIF Tag 0xC102"] = "0.1";
    expected["EXIF Tag 0xC10C"] = "[1e+16, 1e-05, 3.0]";
    // … tags of 1,000 values and more under the same 50/20 rule as any list
    // rather than "[]" …
    expected["Image PrintIM"] = "[80, 114, 105, 110, 116, 73, 77, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, ... ]";
    expected["EXIF Tag 0xC10B"] = "[0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, ... ]";
    // … and the uncompressed thumbnail of the second directory announced.
    expected["TIFFThumbnail"] = "";

    EXPECT_EQ(extractedLines(sharedFixture("tiff_edge_types.tif")), lines(expected));
}

// Each row damages a container in a different way, yet the extracted members must equal those of
// the undamaged fixture.
TEST(ExifServiceTest, ContainersThatTheReferenceReaderOrExiv2FailOnStillYieldTheExif)
{
    const QByteArray jpeg = sharedFixture("jpeg_full.jpg");
    const QByteArray png = sharedFixture("png_exif.png");
    const QByteArray webp = sharedFixture("webp_lossy.webp");
    struct Case
    {
        const char *name;
        QByteArray file;
        const char *expected;
        // Null means the case passes on the result alone, with no log check.
        const char *logText; // proves which way the EXIF was found
    };
    const Case cases[] = {
        {"PNG eXIf payload with an Exif\\0\\0 prefix", pngWithPrefixedExif(png), "png_exif.exifread.json", nullptr},
        {"PNG chunk length running past the end", pngWithOvershootingChunk(png), "png_exif.exifread.json",
         "EXIF block found past a damaged container structure"},
        {"JPEG with a malformed ICC segment", jpegWithBadIccProfile(jpeg), "jpeg_full.exifread.json",
         "Not a valid ICC Profile"},
        {"JPEG segment length ending inside the EXIF segment", jpegWithOvershootingSegment(jpeg),
         "jpeg_full.exifread.json", "EXIF block found past a damaged container structure"},
        {"WebP odd-sized chunk before EXIF", webpEdited(webp, true, false), "webp_lossy.exifread.json", nullptr},
        {"WebP EXIF payload with an Exif\\0\\0 prefix", webpEdited(webp, false, true), "webp_lossy.exifread.json",
         nullptr},
        {"WebP EXIF chunk length written too short", webpWithShortExifLength(webp), "webp_lossy.exifread.json",
         nullptr},
        {"JPEG EXIF with a damaged TIFF magic number", jpegWithDamagedTiffMagic(jpeg), "jpeg_full.exifread.json",
         nullptr},
        {"AVIF", heicRelabelledAsAvif(sharedFixture("heic_full.heic")), "heic_full.exifread-tiffstream.json", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Created per case so that log checks see only messages from this extraction.
        LogCapture log;
        EXPECT_EQ(extractedLines(c.file), lines(expectedMembers(c.expected)));
        if (c.logText) {
            // Checks that the expected recovery message was logged, not just that the result came
            // back right.
            EXPECT_TRUE(log.containsText(QLatin1String(c.logText)));
        }
    }
}

// Covers inputs that give nullopt, each with the log line that explains why.
TEST(ExifServiceTest, FilesWithoutExifGiveNothingWithTheirLogLine)
{
    struct Case
    {
        const char *name;
        QByteArray bytes;
        const char *logLine;
    };
    const Case cases[] = {
        {"JPEG without EXIF", sharedFixture("jpeg_no_exif.jpg"), "INFO: No EXIF data found in image"},
        {"empty file", QByteArray(), "INFO: No EXIF data found in image"},
        {"not an image", QByteArray("just some text, no picture"), "INFO: No EXIF data found in image"},
        {"TIFF header with no directory", QByteArray("II*\0\0\0\0\0", 8), "INFO: No EXIF data found in image"},
        {"JPEG cut inside its first segment", QByteArray("\xFF\xD8\xFF\xE1\x00", 5),
         "WARNING: Error extracting EXIF data: "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        EXPECT_EQ(extract(c.bytes), std::nullopt);
        bool logged = false;
        // Any message may match; only the start of the message is compared.
        for (const QString &message : log.messages())
            logged = logged || message.startsWith(QLatin1String(c.logLine));
        // On failure, prints every captured message to show what was logged instead.
        EXPECT_TRUE(logged) << log.messages().join(QLatin1Char('\n')).toStdString();
    }
}

TEST(ExifServiceTest, MakerNoteTagsComeFromExiv2AfterTheExifGroupEvenWhenExiv2RejectsTheFile)
{
    const QByteArray canon = ownFixture("jpeg_canon_makernote.jpg");
    ASSERT_FALSE(canon.isEmpty());
    // Maker-note members come right after the EXIF group, in the order of the maker-note
    // directory.
    const std::vector<std::string> expected = {
        "Image Make = Canon",
        "Image Model = Canon EOS 5D",
        "Image ExifOffset = 70",
        "EXIF DateTimeOriginal = 2024:05:06 10:20:30",
        "EXIF MakerNote = [3, 0, 9, 0, 2, 0, 11, 0, 0, 0, 162, 0, 0, 0, 7, 0, 2, 0, 15, 0, ... ]",
        "MakerNote OwnerName = Field Team",
        "MakerNote FirmwareVersion = Firmware 1.1.1",
        "MakerNote Tag 0x0000 = 0",
        "MakerNote Macro = On",
        "MakerNote Selftimer = 0.2 s",
        "MakerNote Quality = Fine",
    };
    EXPECT_EQ(extractedLines(canon), expected);

    // Exiv2 refuses this copy as a whole; the maker tags are then read from
    // the EXIF block alone.
    LogCapture log;
    // The same expected list for a copy Exiv2 rejects shows that the maker tags do not need Exiv2
    // to accept the whole file.
    EXPECT_EQ(extractedLines(jpegWithBadIccProfile(canon)), expected);
    EXPECT_TRUE(log.containsText(QStringLiteral("Not a valid ICC Profile")));
}

TEST(ExifServiceTest, AsyncExtractionGivesTheSameText)
{
    ExifService service;
    const QByteArray jpeg = sharedFixture("jpeg_full.jpg");
    // The coroutine must give the same optional text as the synchronous call, both for a real
    // photo and for bytes with no EXIF.
    EXPECT_EQ(QCoro::waitFor(service.extractExifData(jpeg)), service.extractExifDataSync(jpeg));
    EXPECT_EQ(QCoro::waitFor(service.extractExifData(QByteArray("nothing"))), std::nullopt);
}

TEST(ExifServiceTest, TruncatedAndBitFlippedFixturesNeverThrowOrCrash)
{
    // Keeps the many warnings from the damaged inputs out of the test output; cleared after each
    // file.
    LogCapture quiet;
    ExifService service;
    const char *files[] = {"jpeg_full.jpg",       "png_exif.png",   "webp_lossy.webp",
                           "tiff_edge_types.tif", "heic_full.heic", "jpeg_no_exif.jpg"};
    // A fixed seed makes any failing mutation repeatable by its index.
    std::mt19937 random(20240506); // fixed seed: the same mutations every run
    // Gives a value in [0, n); n must be positive.
    const auto below = [&random](qsizetype n) { return static_cast<qsizetype>(random() % static_cast<quint32>(n)); };

    const auto check = [&](const QByteArray &bytes, const std::string &what) {
        std::optional<QString> text;
        // Only requires no exception and, when text comes back, a JSON object whose every value is
        // a string; the content itself is not checked.
        ASSERT_NO_THROW(text = service.extractExifDataSync(bytes)) << what;
        if (text) {
            // With exceptions turned off, invalid JSON parses to a discarded value, so is_object()
            // fails instead of throwing.
            const Json members = Json::parse(text->toStdString(), nullptr, false);
            ASSERT_TRUE(members.is_object()) << what;
            for (const auto &[name, value] : members.items())
                ASSERT_TRUE(value.is_string()) << what << ": " << name;
        }
    };

    for (const char *file : files) {
        const QByteArray original = sharedFixture(file);
        ASSERT_FALSE(original.isEmpty()) << file;
        // Most mutations land in the EXIF block, where the parsing happens.
        qsizetype blockStart = 0;
        qsizetype blockSize = original.size();
        if (const std::optional<TiffBlock> block = TiffBlockLocator::locate(original)) {
            // Finds the block in the file by its first 64 bytes; a miss gives -1, which max turns
            // into 0.
            blockStart = std::max<qsizetype>(0, original.indexOf(block->data.left(64)));
            // Clamped so that mutation positions stay inside the file.
            blockSize = std::min(block->data.size(), original.size() - blockStart);
        }

        for (int i = 0; i < 48; ++i) {
            // The first 16 cuts keep 0 to 15 bytes; the others keep (i − 15)/33 of the file, so
            // for 3,300 bytes i = 20 keeps 500 bytes.
            const qsizetype length = i < 16 ? i : (original.size() * (i - 15)) / 33;
            check(original.left(length), std::string(file) + " cut to " + std::to_string(length));
        }
        for (int i = 0; i < 40; ++i) {
            // Random cuts inside the block, including one exactly at its end.
            const qsizetype length = blockStart + below(blockSize + 1);
            check(original.left(length), std::string(file) + " cut to " + std::to_string(length));
        }

        for (int i = 0; i < 220; ++i) {
            QByteArray mutated = original;
            // Each mutant gets one to four edits, about three quarters of them inside the block.
            const int edits = 1 + static_cast<int>(random() % 4);
            for (int e = 0; e < edits; ++e) {
                const bool inBlock = random() % 4 != 0;
                const qsizetype at = inBlock ? blockStart + below(blockSize) : below(mutated.size());
                switch (random() % 4) {
                case 0:
                    mutated[at] = static_cast<char>(mutated[at] ^ (1 << (random() % 8)));
                    break;
                case 1:
                    mutated[at] = static_cast<char>(random() % 2 ? 0xFF : 0x00);
                    break;
                case 2: // a count, type or offset turned into nonsense
                    // Overwrites up to four bytes, stopping at the end of the file.
                    for (qsizetype k = at; k < std::min(at + 4, mutated.size()); ++k)
                        mutated[k] = static_cast<char>(random() % 2 ? 0xFF : random());
                    break;
                default:
                    mutated[at] = static_cast<char>(random());
                    break;
                }
            }
            check(mutated, std::string(file) + " mutation " + std::to_string(i));
        }
        // Drops the captured messages so the log does not grow across all six files.
        quiet.clear();
    }
}

TEST(TiffExifDecoderTest, LoopsAndWildCountsEndTheWalk)
{
    // IFD0 → IFD1 → IFD0 again; a tag claiming 4 billion values far outside
    // the block; an ASCII count running past the end.
    const QByteArray block = tiffBlock(
        {
            {8,
             {{0x010F, 2, 2, 0x0000004D}, // "M" inline
              {0x0110, 2, 0xFFFFFFFF, 200},
              {0x0111, 4, 0xFFFFFFFF, 0xFFFFFFF0}},
             64},
            {64, {{0x0100, 3, 1, 4}}, 8},
        },
        210);
    const TiffExifContents contents = TiffExifDecoder::decode(block);
    // Each member shows up once even though the chain returns to IFD0, and the second directory's
    // tags get the "Thumbnail" group.
    EXPECT_EQ(lines(contents.members),
              (std::vector<std::string>{"Image Make = M", "Image Model = ", "Image StripOffsets = []",
                                        "Thumbnail ImageWidth = 4"}));
    // Loops and impossible counts do not count as cutting the decode short.
    EXPECT_FALSE(contents.cutShort);
}

TEST(TiffExifDecoderTest, WorkLimitStopsADirectoryOfHugeRepeatedFields)
{
    // 4,000 entries that all point at the same kilobyte of text.
    std::vector<TestEntry> entries(4000, TestEntry{0x010E, 2, 1024, 60000});
    // The directory fills bytes 8 to 48,014, so the text at 60,000 to the block end lies clear of
    // it.
    QByteArray block = tiffBlock({{8, entries, 0}}, 61024);
    block.replace(60000, 1024, QByteArray(1024, 'x'));

    TiffExifDecoder::Limits limits;
    // 256 KiB covers about 256 of the 4,000 one-kilobyte reads, so the decode must stop partway.
    limits.workBytes = 256 * 1024;
    const TiffExifContents limited = TiffExifDecoder::decode(block, limits);
    EXPECT_TRUE(limited.cutShort);
    // All entries share one tag, so the member count stays at one however far the walk gets.
    EXPECT_EQ(limited.members.size(), 1u); // one name, overwritten while the budget lasted

    const TiffExifContents whole = TiffExifDecoder::decode(block);
    EXPECT_FALSE(whole.cutShort);
    EXPECT_EQ(whole.members["Image ImageDescription"], std::string(1024, 'x'));
}

TEST(TiffExifDecoderTest, MemberLimitStopsADirectoryOfDistinctUnknownTags)
{
    std::vector<TestEntry> entries;
    for (quint16 tag = 0xC000; tag < 0xC000 + 300; ++tag)
        entries.push_back({tag, 3, 1, 7});
    // 8 + 2 + 3,600 + 4 = 3,614 bytes: the directory fills the block exactly.
    const QByteArray block = tiffBlock({{8, entries, 0}}, 8 + 2 + 12 * 300 + 4);

    TiffExifDecoder::Limits limits;
    limits.maxMembers = 100;
    const TiffExifContents limited = TiffExifDecoder::decode(block, limits);
    EXPECT_TRUE(limited.cutShort);
    ASSERT_EQ(limited.members.size(), 100u);
    EXPECT_EQ(limited.members.back(), "7");
    // The tags start at 0xC000, so with a limit of 100 the last member kept is 0xC063.
    EXPECT_TRUE(limited.members.contains("Image Tag 0xC063"));

    const TiffExifContents whole = TiffExifDecoder::decode(block);
    EXPECT_FALSE(whole.cutShort);
    EXPECT_EQ(whole.members.size(), 300u);
}

TEST(ExifTextFormatTest, RatiosAndReals)
{
    const std::vector<std::pair<std::pair<qint64, qint64>, std::string>> ratios = {
        {{2427, 100}, "2427/100"},
        {{10, 5}, "2"},
        {{-3, 6}, "-1/2"},
        {{1, -2}, "-1/2"},
        {{0, 7}, "0"},
        {{0, 0}, "0/0"},
        {{5, 0}, "5/0"},
        {{4294967295, 1}, "4294967295"},
    };
    for (const auto &[ratio, text] : ratios)
        EXPECT_EQ(ExifTextFormat::ratioText(ratio.first, ratio.second), text) << text;

    struct Real
    {
        double value;
        bool single;
        const char *text;
    };
    // single marks a value that was stored as a float: its shortest digits are those of float
    // precision, while the same value read as a double shows all of its digits.
    const Real reals[] = {
        {1.5, false, "1.5"},
        {static_cast<float>(0.1), true, "0.1"},
        {static_cast<float>(0.1), false, "0.10000000149011612"},
        {1e16, false, "1e+16"},
        {1e-5, false, "1e-05"},
        {1e-4, false, "0.0001"},
        {3.0, false, "3.0"},
        {123456789.0, false, "123456789.0"},
        {-2.5e-300, false, "-2.5e-300"},
        {-0.0, false, "-0.0"},
        {std::numeric_limits<double>::quiet_NaN(), false, "nan"},
        {-std::numeric_limits<double>::infinity(), false, "-inf"},
    };
    for (const Real &real : reals)
        EXPECT_EQ(ExifTextFormat::realText(real.value, real.single), real.text) << real.text;
}

TEST(ExifTextFormatTest, TextThatIsNotStrictUtf8IsShownAsEscapedBytes)
{
    const std::pair<QByteArray, bool> utf8[] = {
        {"Gr\xC3\xB6\xC3\x9F"
         "e",
         true},
        {"\xE2\x9C\x93", true},
        {"\xF0\x9F\x93\xB7", true},
        {"Caf\xE9", false},
        {"\xC0\xAF", false},
        {"\xED\xA0\x80", false},
        {"\xF4\x90\x80\x80", false},
        {"\xE2\x9C", false},
    };
    // On failure, prints the input as hex.
    for (const auto &[bytes, valid] : utf8)
        EXPECT_EQ(ExifTextFormat::isValidUtf8(bytes), valid) << bytes.toHex().toStdString();

    // Control and non-ASCII bytes become lowercase \x escapes inside b'...'; as the next two lines
    // show, a single quote with no double quote switches to double quotes, and otherwise the quote
    // and backslash are escaped.
    EXPECT_EQ(ExifTextFormat::escapedBytes("Caf\xE9 cr\xE8me\n"), "b'Caf\\xe9 cr\\xe8me\\n'");
    EXPECT_EQ(ExifTextFormat::escapedBytes("it's\x7F"), "b\"it's\\x7f\"");
    EXPECT_EQ(ExifTextFormat::escapedBytes("it's \"x\"\\"), "b'it\\'s \"x\"\\\\'");
}

TEST(ExifTextFormatTest, CharacterTagsNamedValuesAndUserComments)
{
    // Builds a field of type 7 by default, holding one integer value per byte.
    const auto bytesField = [](QByteArrayView bytes, quint16 type = 7) {
        ExifField field;
        field.type = type;
        field.count = static_cast<quint32>(bytes.size());
        for (const char c : bytes)
            field.values.push_back(ExifNumber::fromInteger(static_cast<uchar>(c)));
        return field;
    };
    const ExifTagInfo *userComment = ExifTagNames::find(ExifTagTable::Main, 0x9286);
    const ExifTagInfo *version = ExifTagNames::find(ExifTagTable::Main, 0x9000);
    const ExifTagInfo *orientation = ExifTagNames::find(ExifTagTable::Main, 0x0112);
    ASSERT_TRUE(userComment && version && orientation);

    struct Case
    {
        const char *name;
        ExifField field;
        const ExifTagInfo *info;
        std::string text;
    };
    ExifField ratioSix;
    ratioSix.type = 5;
    ratioSix.count = 1;
    ratioSix.values = {ExifNumber::fromRatio(12, 2)};
    ExifField outOfTable;
    outOfTable.type = 3;
    outOfTable.count = 2;
    outOfTable.values = {ExifNumber::fromInteger(1), ExifNumber::fromInteger(42)};

    // User comments lose a known 8-byte character code and surrounding spaces but keep an unknown
    // code. Version bytes print as text, or as numbers when none is printable. Named values apply
    // to an integral ratio, and a value outside the table is appended raw.
    const Case cases[] = {
        {"ASCII code dropped", bytesField(QByteArrayView("ASCII\0\0\0 note  ", 16)), userComment, "note"},
        {"JIS code dropped", bytesField(QByteArrayView("JIS\0\0\0\0\0abc", 11)), userComment, "abc"},
        {"undefined code dropped", bytesField(QByteArrayView("\0\0\0\0\0\0\0\0abc", 11)), userComment, "abc"},
        {"unknown code kept", bytesField(QByteArrayView("XYZ\0\0\0\0\0abc", 11)), userComment, "XYZabc"},
        {"all zeros", bytesField(QByteArrayView("\0\0\0\0", 4)), version, ""},
        {"version bytes", bytesField("0232"), version, "0232"},
        {"nothing printable", bytesField(QByteArrayView("\x01\x02", 2)), version, "12"},
        {"integral ratio by name", ratioSix, orientation, "Rotated 90 CW"},
        {"value outside the table", outOfTable, orientation, "Horizontal (normal)42"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ExifTextFormat::printable(c.field, c.info), c.text) << c.name;
}

TEST(ExifServiceTest, APhotoWithoutExifGetsItFromItsFileAndKeepsItStored)
{
    // A temporary directory holds both the database and the photo file.
    TestDir dir;
    DatabaseService database(dir.filePath(QStringLiteral("databases")));
    database.insertFeatures({FeatureEntity{101, 1, QStringLiteral("Pole 1"), {}}});
    PhotoEntity photo;
    photo.attachmentId = 7;
    photo.layerId = 1;
    photo.primaryId = 101;
    database.insertPhotos({photo});
    const QString path = dir.filePath(QStringLiteral("7.jpg"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(sharedFixture("jpeg_full.jpg"));
    }
    // The provider is a callable, so the service reaches the database only when it needs to store.
    const ExifService service([&database]() -> DatabaseService & { return database; });

    const PhotoEntity shown = waitOrThrow(service.withStoredExif(photo, path));
    ASSERT_TRUE(shown.exifData.has_value());
    // The text read from the file is also written to the stored photo.
    EXPECT_EQ(database.getPhoto(7)->exifData, shown.exifData);

    // Stored text is never read again, whatever the file holds now.
    PhotoEntity stored = *database.getPhoto(7);
    stored.exifData = QStringLiteral("{\"kept\":\"as stored\"}");
    // Stored text takes priority: the file is not read again and the text comes back unchanged.
    EXPECT_EQ(waitOrThrow(service.withStoredExif(stored, path)).exifData, stored.exifData);

    // No file, an unreadable file, or no database: the photo comes back as
    // it was, and nothing is raised.
    EXPECT_EQ(waitOrThrow(service.withStoredExif(photo, dir.filePath(QStringLiteral("gone.jpg")))), photo);
    EXPECT_EQ(waitOrThrow(service.withStoredExif(photo, QString())), photo);
    // A directory path cannot be read as a file, so the photo is returned unchanged as well.
    EXPECT_EQ(waitOrThrow(service.withStoredExif(photo, dir.path())), photo);
    const ExifService storesNothing;
    // With no database provider, the text is still extracted; it is just not stored.
    EXPECT_TRUE(waitOrThrow(storesNothing.withStoredExif(photo, path)).exifData.has_value());
}

TEST(ExifServiceTest, AReadStillRunningWhenTheServiceGoesEndsWithoutStoring)
{
    TestDir dir;
    const QString path = dir.filePath(QStringLiteral("7.jpg"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(sharedFixture("jpeg_full.jpg"));
    }
    PhotoEntity photo;
    photo.attachmentId = 7;
    int databaseAsked = 0;
    // A provider that throws and counts its calls shows whether storing was attempted after the
    // service was gone.
    auto service = std::make_unique<ExifService>([&databaseAsked]() -> DatabaseService & {
        ++databaseAsked;
        throw std::logic_error("the database of a service that is gone");
    });
    QCoro::Task<PhotoEntity> showing = service->withStoredExif(photo, path);
    // Destroys the service while the task has not yet finished.
    service.reset();
    EXPECT_EQ(waitOrThrow(std::move(showing)), photo);
    // The task ends with the photo unchanged and never asks for the database.
    EXPECT_EQ(databaseAsked, 0);
}
