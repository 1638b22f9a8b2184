#include "imaging/jpeg_thumbnail.h"

#include <QTransform>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>

extern "C" {
#include <jpeglib.h>
}

namespace {

// The first marker at or after pos in entropy-coded data, where 0xFF is
// followed only by a stuffed 0x00, a restart marker or more 0xFF fill bytes;
// size when there is none.
qsizetype nextMarker(const uchar *data, qsizetype pos, qsizetype size)
{
    while (pos < size) {
        const auto *found = static_cast<const uchar *>(std::memchr(data + pos, 0xFF, static_cast<size_t>(size - pos)));
        if (!found)
            return size;
        const qsizetype at = found - data;
        if (at + 1 >= size)
            return size;
        const uchar next = data[at + 1];
        if (next == 0x00 || (next >= 0xD0 && next <= 0xD7) || next == 0xFF) {
            pos = at + 1 + (next == 0xFF ? 0 : 1);
            continue;
        }
        return at;
    }
    return size;
}

// Calls visit(marker, begin, end) for each segment after start-of-image, a
// scan's entropy-coded data counted in with its header, up to and including
// end-of-image. Returns whether end-of-image was reached: a JPEG cut short (an
// interrupted copy or download) still decodes, its missing rows grey, with no
// more than a warning, so the end is only known from the markers.
template<typename Visit>
bool walkSegments(const QByteArray &bytes, Visit visit)
{
    const auto *data = reinterpret_cast<const uchar *>(bytes.constData());
    const qsizetype size = bytes.size();
    qsizetype pos = 2; // past start-of-image
    while (pos + 1 < size) {
        if (data[pos] != 0xFF || data[pos + 1] == 0xFF) {
            // Stray bytes between segments or fill bytes: libjpeg skips them.
            ++pos;
            continue;
        }
        const uchar marker = data[pos + 1];
        if (marker == 0xD9) {
            visit(marker, pos, pos + 2);
            return true;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            visit(marker, pos, pos + 2);
            pos += 2;
            continue;
        }
        if (pos + 3 >= size)
            return false;
        qsizetype end = pos + 2 + ((qsizetype(data[pos + 2]) << 8) | data[pos + 3]);
        if (end > size)
            return false;
        if (marker == 0xDA)
            end = nextMarker(data, end, size);
        visit(marker, pos, end);
        pos = end;
    }
    return false;
}

// A Huffman table of a DHT segment (DC data are one symbol per block):
// codes of up to kLookahead bits from a table, longer ones length by length
// as the standard's F.2.2.3 does.
constexpr int kLookahead = 9;

struct HuffmanTable
{
    bool defined = false;
    int maxCode[17] = {};    // largest code of each length, -1 for none
    int valueIndex[17] = {}; // index into values of each length's first code
    int minCode[17] = {};
    uchar values[256] = {};
    quint16 lookup[1 << kLookahead] = {}; // length << 8 | symbol; 0: longer
};

// Reads the entropy-coded bytes of one scan: a stuffed 0xFF 0x00 is one
// 0xFF byte, and a marker ends the data. Past the end zeros are read, as
// libjpeg does; overran() tells whether any of them were used.
class BitReader
{
public:
    BitReader(const uchar *data, qsizetype size)
        : _data(data)
        , _size(size)
    {
    }

    // The next n bits (n <= 16), most significant first, not consumed.
    int peek(int n)
    {
        while (_count < n)
            _pullByte();
        return static_cast<int>((_buffer >> (_count - n)) & ((1u << n) - 1));
    }

    void skip(int n)
    {
        _count -= n;
        if (_fake > _count)
            _overran = true;
    }

    int bits(int n)
    {
        if (n == 0)
            return 0;
        const int value = peek(n);
        skip(n);
        return value;
    }

    // At a restart: the bits left of the current byte are dropped and the
    // next marker must be RSTn.
    bool restart(int expected)
    {
        // Whole bytes looked at ahead go back (none is a marker's: reading
        // stops there).
        _pos -= (_count - _fake) / 8;
        _count = 0;
        _fake = 0;
        if (_marker < 0) {
            while (_pos + 1 < _size && !(_data[_pos] == 0xFF && _data[_pos + 1] != 0x00))
                ++_pos;
            if (_pos + 1 >= _size)
                return false;
            while (_pos + 1 < _size && _data[_pos + 1] == 0xFF)
                ++_pos;
            _marker = _data[_pos + 1];
            _pos += 2;
        }
        const bool ok = _marker == 0xD0 + expected;
        _marker = -1;
        return ok;
    }

    bool overran() const { return _overran; }

private:
    void _pullByte()
    {
        _buffer <<= 8;
        _count += 8;
        if (_marker >= 0 || _pos >= _size) {
            _fake += 8;
            return;
        }
        const uchar byte = _data[_pos];
        if (byte != 0xFF) {
            _buffer |= byte;
            ++_pos;
            return;
        }
        if (_pos + 1 < _size && _data[_pos + 1] == 0x00) {
            _buffer |= 0xFF;
            _pos += 2;
            return;
        }
        // A marker (fill bytes 0xFF before it are skipped).
        while (_pos + 1 < _size && _data[_pos + 1] == 0xFF)
            ++_pos;
        _marker = _pos + 1 < _size ? _data[_pos + 1] : 0xD9;
        _pos += 2;
        _fake += 8;
    }

    const uchar *_data;
    qsizetype _size;
    qsizetype _pos = 0;
    int _marker = -1;
    quint64 _buffer = 0;
    int _count = 0; // bits in the buffer not yet consumed
    int _fake = 0;  // of those, the zeros read past the end
    bool _overran = false;
};

// The symbol of the next code, or -1 for a code the table does not hold.
int decodeSymbol(BitReader &reader, const HuffmanTable &table)
{
    const quint16 entry = table.lookup[reader.peek(kLookahead)];
    if (entry != 0) {
        reader.skip(entry >> 8);
        return entry & 0xFF;
    }
    const int code = reader.peek(16);
    for (int length = kLookahead + 1; length <= 16; ++length) {
        const int prefix = code >> (16 - length);
        if (prefix <= table.maxCode[length]) {
            reader.skip(length);
            return table.values[table.valueIndex[length] + prefix - table.minCode[length]];
        }
    }
    return -1;
}

// F.2.2.1: the signed value of a category's extra bits.
int extend(int value, int category)
{
    return value < (1 << (category - 1)) ? value - (1 << category) + 1 : value;
}

// Reads the tables of a DHT segment's payload; false when it is malformed.
bool readHuffmanTables(const uchar *data, qsizetype size, HuffmanTable dc[4])
{
    qsizetype pos = 0;
    while (pos < size) {
        if (pos + 17 > size)
            return false;
        const int tableClass = data[pos] >> 4;
        const int id = data[pos] & 0x0F;
        if (tableClass > 1 || id > 3)
            return false;
        int counts[17] = {};
        int total = 0;
        for (int length = 1; length <= 16; ++length) {
            counts[length] = data[pos + length];
            total += counts[length];
        }
        pos += 17;
        if (total > 256 || pos + total > size)
            return false;
        if (tableClass == 0) {
            HuffmanTable &table = dc[id];
            table = HuffmanTable{};
            std::memcpy(table.values, data + pos, static_cast<size_t>(total));
            int code = 0;
            int index = 0;
            for (int length = 1; length <= 16; ++length) {
                table.valueIndex[length] = index;
                table.minCode[length] = code;
                code += counts[length];
                index += counts[length];
                table.maxCode[length] = counts[length] ? code - 1 : -1;
                // More codes of a length than it has room for: not a table.
                if (code > (1 << length))
                    return false;
                code <<= 1;
            }
            for (int length = 1; length <= kLookahead; ++length) {
                for (int i = 0; i < counts[length]; ++i) {
                    const int first = (table.minCode[length] + i) << (kLookahead - length);
                    const auto entry = static_cast<quint16>(length << 8 | table.values[table.valueIndex[length] + i]);
                    std::fill_n(table.lookup + first, 1 << (kLookahead - length), entry);
                }
            }
            table.defined = true;
        }
        pos += total;
    }
    return true;
}

int clampSample(int value)
{
    return std::clamp(value, 0, 255);
}

struct ErrorManager
{
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX] = {};
};

extern "C" void onThumbnailJpegError(j_common_ptr cinfo)
{
    auto *err = reinterpret_cast<ErrorManager *>(cinfo->err);
    err->pub.format_message(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

// Warnings (corrupt or missing data) are not printed: the picture is shown
// as far as it decodes, as the image reader does.
extern "C" void onThumbnailJpegMessage(j_common_ptr, int) {}

// One libjpeg decompressor. Everything that can fail inside libjpeg happens
// in the member functions that set a long-jump target; no object with a
// destructor lives in their frames, so the jump back skips nothing.
struct Decompressor
{
    jpeg_decompress_struct cinfo{};
    ErrorManager err{};

    Decompressor()
    {
        cinfo.err = jpeg_std_error(&err.pub);
        err.pub.error_exit = onThumbnailJpegError;
        err.pub.emit_message = onThumbnailJpegMessage;
        jpeg_create_decompress(&cinfo);
    }
    Decompressor(const Decompressor &) = delete;
    Decompressor &operator=(const Decompressor &) = delete;
    ~Decompressor() { jpeg_destroy_decompress(&cinfo); }

    QString error() const { return QString::fromLocal8Bit(err.message); }

    bool readHeader(const QByteArray &bytes, bool keepExif)
    {
        if (setjmp(err.jump))
            return false;
        jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char *>(bytes.constData()),
                     static_cast<unsigned long>(bytes.size()));
        if (keepExif)
            jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
        return jpeg_read_header(&cinfo, TRUE) == JPEG_HEADER_OK;
    }

    // After readHeader: decodes at n/8 of the stored size. Below full size
    // the fast settings cost nothing that shows once the image is scaled
    // down further for a card.
    bool start(int eighths, J_COLOR_SPACE output)
    {
        if (setjmp(err.jump))
            return false;
        cinfo.scale_num = static_cast<unsigned int>(eighths);
        cinfo.scale_denom = 8;
        cinfo.out_color_space = output;
        if (eighths < 8) {
            cinfo.dct_method = JDCT_IFAST;
            cinfo.do_fancy_upsampling = FALSE;
            cinfo.do_block_smoothing = FALSE;
        }
        jpeg_start_decompress(&cinfo);
        return true;
    }

    // After start: every row straight into the image's memory.
    bool readRows(uchar *bits, qsizetype bytesPerLine)
    {
        if (setjmp(err.jump))
            return false;
        const JDIMENSION height = cinfo.output_height;
        auto *rows = static_cast<JSAMPROW *>(
            (*cinfo.mem->alloc_small)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE, height * sizeof(JSAMPROW)));
        for (JDIMENSION y = 0; y < height; ++y)
            rows[y] = bits + qsizetype(y) * bytesPerLine;
        while (cinfo.output_scanline < height)
            jpeg_read_scanlines(&cinfo, rows + cinfo.output_scanline, height - cinfo.output_scanline);
        jpeg_finish_decompress(&cinfo);
        return true;
    }

    int orientation() const
    {
        for (jpeg_saved_marker_ptr marker = cinfo.marker_list; marker; marker = marker->next) {
            if (marker->marker != JPEG_APP0 + 1)
                continue;
            const int found = JpegThumbnail::exifOrientation(
                QByteArray::fromRawData(reinterpret_cast<const char *>(marker->data), marker->data_length));
            if (found)
                return found;
        }
        return 1;
    }
};

JpegThumbnail::Result failure(const QString &message)
{
    return {JpegThumbnail::Status::Failed, QImage(), message};
}

} // namespace

bool JpegThumbnail::looksLikeJpeg(const QByteArray &bytes)
{
    return bytes.startsWith(QByteArrayView("\xFF\xD8", 2));
}

QSize JpegThumbnail::coveringSize(QSize stored, int edge)
{
    const int shorter = std::min(stored.width(), stored.height());
    if (edge <= 0 || shorter <= edge)
        return stored;
    auto scaled = [&](int side) { return static_cast<int>((qint64(side) * edge + shorter - 1) / shorter); };
    return {scaled(stored.width()), scaled(stored.height())};
}

int JpegThumbnail::scaleEighths(QSize stored, int edge)
{
    const qint64 shorter = std::min(stored.width(), stored.height());
    if (edge <= 0 || shorter <= edge)
        return 8;
    for (int n = 1; n < 8; ++n) {
        // libjpeg rounds the scaled size up.
        if ((shorter * n + 7) / 8 >= edge)
            return n;
    }
    return 8;
}

bool JpegThumbnail::isComplete(const QByteArray &bytes)
{
    return walkSegments(bytes, [](uchar, qsizetype, qsizetype) {});
}

QByteArray JpegThumbnail::scansForAnEighth(const QByteArray &bytes)
{
    const auto *data = reinterpret_cast<const uchar *>(bytes.constData());
    // Components at the frame's full sampling, by id: at an eighth each
    // block of theirs becomes one pixel, its DC coefficient. Subsampled ones
    // are decoded at a larger scale so that they need no upsampling, which
    // uses their AC coefficients too.
    bool fullResolution[256] = {};
    QByteArray out;
    out.reserve(bytes.size() / 4);
    out.append(bytes.constData(), 2);
    walkSegments(bytes, [&](uchar marker, qsizetype begin, qsizetype end) {
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame && begin + 10 <= end) {
            // FF Cn, length, precision, height, width, component count, then
            // id, sampling factors and table per component.
            const int count = data[begin + 9];
            int maxH = 0;
            int maxV = 0;
            for (int i = 0; i < count && begin + 12 + 3 * i <= end; ++i) {
                maxH = std::max(maxH, data[begin + 11 + 3 * i] >> 4);
                maxV = std::max(maxV, data[begin + 11 + 3 * i] & 0x0F);
            }
            for (int i = 0; i < count && begin + 12 + 3 * i <= end; ++i) {
                const uchar sampling = data[begin + 11 + 3 * i];
                fullResolution[data[begin + 10 + 3 * i]] = (sampling >> 4) == maxH && (sampling & 0x0F) == maxV;
            }
        }
        if (marker == 0xDA && begin + 4 < end) {
            // FF DA, length, component count, an id and tables per
            // component, then the scan's first coefficient.
            const int count = data[begin + 4];
            const qsizetype first = begin + 5 + 2 * qsizetype(count);
            if (first < end && data[first] != 0) {
                bool needed = false;
                for (int i = 0; i < count; ++i)
                    needed = needed || !fullResolution[data[begin + 5 + 2 * i]];
                if (!needed)
                    return;
            }
        }
        out.append(bytes.constData() + begin, end - begin);
    });
    return out;
}

QImage JpegThumbnail::eighthFromDcScans(const QByteArray &bytes, bool rgb)
{
    struct Component
    {
        int id = 0;
        int h = 1;
        int v = 1;
        int quant = 0;
        int blocksWide = 0; // of the stored grid, padded to whole MCUs
        int blocksHigh = 0;
        std::vector<qint32> dc;
        bool started = false;
    };
    const auto *data = reinterpret_cast<const uchar *>(bytes.constData());
    int width = 0;
    int height = 0;
    int maxH = 1;
    int maxV = 1;
    int restartInterval = 0;
    bool frameSeen = false;
    bool scanSeen = false;
    bool ok = true;
    int quantDc[4] = {-1, -1, -1, -1};
    HuffmanTable dcTables[4];
    std::vector<Component> components;

    auto decodeScan = [&](const uchar *header, qsizetype headerSize, const uchar *entropy, qsizetype entropySize) {
        if (headerSize < 1)
            return false;
        const int count = header[0];
        if (count < 1 || count > 4 || headerSize < 1 + 2 * count + 3)
            return false;
        std::vector<Component *> inScan;
        std::vector<int> tables;
        for (int i = 0; i < count; ++i) {
            const int id = header[1 + 2 * i];
            auto found =
                std::find_if(components.begin(), components.end(), [id](const Component &c) { return c.id == id; });
            if (found == components.end())
                return false;
            inScan.push_back(&*found);
            tables.push_back(header[2 + 2 * i] >> 4);
        }
        const int spectralStart = header[1 + 2 * count];
        const int spectralEnd = header[2 + 2 * count];
        const int high = header[3 + 2 * count] >> 4;
        const int low = header[3 + 2 * count] & 0x0F;
        if (spectralStart != 0)
            return true; // an AC scan: not needed at this scale
        if (spectralEnd != 0 || low > 13)
            return false;
        for (std::size_t i = 0; i < inScan.size(); ++i) {
            if (high == 0 && (tables[i] > 3 || !dcTables[tables[i]].defined))
                return false;
            // A refinement of a component whose first scan has not come.
            if (high != 0 && !inScan[i]->started)
                return false;
        }
        BitReader reader(entropy, entropySize);
        qint64 predictions[4] = {};
        int sinceRestart = 0;
        int nextRestart = 0;
        auto unit = [&](Component &component, int blockX, int blockY, int table) {
            qint32 &coefficient = component.dc[static_cast<size_t>(blockY) * component.blocksWide + blockX];
            if (high != 0) {
                if (reader.bits(1))
                    coefficient |= (1 << low);
                return true;
            }
            const int category = decodeSymbol(reader, dcTables[table]);
            if (category < 0 || category > 11)
                return false;
            const int diff = category ? extend(reader.bits(category), category) : 0;
            qint64 &prediction = predictions[&component - components.data()];
            prediction += diff;
            // Beyond what 8-bit samples can give: damaged data.
            if (prediction < -32768 || prediction > 32767)
                return false;
            coefficient = static_cast<qint32>(prediction * (qint64(1) << low));
            return true;
        };
        auto startInterval = [&]() {
            if (restartInterval == 0 || sinceRestart < restartInterval)
                return true;
            if (!reader.restart(nextRestart))
                return false;
            nextRestart = (nextRestart + 1) & 7;
            sinceRestart = 0;
            std::fill(std::begin(predictions), std::end(predictions), 0);
            return true;
        };
        if (inScan.size() == 1) {
            // Not interleaved: the component's own blocks, row by row.
            Component &component = *inScan[0];
            const int wide = static_cast<int>((((qint64(width) * component.h + maxH - 1) / maxH) + 7) / 8);
            const int tall = static_cast<int>((((qint64(height) * component.v + maxV - 1) / maxV) + 7) / 8);
            for (int y = 0; y < tall; ++y) {
                for (int x = 0; x < wide; ++x) {
                    if (!startInterval() || !unit(component, x, y, tables[0]))
                        return false;
                    ++sinceRestart;
                }
            }
        } else {
            const int mcusWide = (width + 8 * maxH - 1) / (8 * maxH);
            const int mcusTall = (height + 8 * maxV - 1) / (8 * maxV);
            for (int my = 0; my < mcusTall; ++my) {
                for (int mx = 0; mx < mcusWide; ++mx) {
                    if (!startInterval())
                        return false;
                    for (std::size_t i = 0; i < inScan.size(); ++i) {
                        Component &component = *inScan[i];
                        for (int by = 0; by < component.v; ++by) {
                            for (int bx = 0; bx < component.h; ++bx) {
                                if (!unit(component, mx * component.h + bx, my * component.v + by, tables[i]))
                                    return false;
                            }
                        }
                    }
                    ++sinceRestart;
                }
            }
        }
        if (reader.overran())
            return false;
        for (Component *component : inScan)
            component->started = true;
        return true;
    };

    walkSegments(bytes, [&](uchar marker, qsizetype begin, qsizetype end) {
        if (!ok)
            return;
        const uchar *payload = data + begin + 4;
        const qsizetype payloadSize = end - begin - 4;
        switch (marker) {
        case 0xC2: { // progressive, Huffman
            if (frameSeen || payloadSize < 6) {
                ok = false;
                return;
            }
            frameSeen = true;
            const int precision = payload[0];
            height = (payload[1] << 8) | payload[2];
            width = (payload[3] << 8) | payload[4];
            const int count = payload[5];
            if (precision != 8 || width == 0 || height == 0 || (count != 1 && count != 3)
                || payloadSize < 6 + 3 * count) {
                ok = false;
                return;
            }
            for (int i = 0; i < count; ++i) {
                Component component;
                component.id = payload[6 + 3 * i];
                component.h = payload[7 + 3 * i] >> 4;
                component.v = payload[7 + 3 * i] & 0x0F;
                component.quant = payload[8 + 3 * i];
                if (component.h < 1 || component.h > 4 || component.v < 1 || component.v > 4 || component.quant > 3) {
                    ok = false;
                    return;
                }
                maxH = std::max(maxH, component.h);
                maxV = std::max(maxV, component.v);
                components.push_back(std::move(component));
            }
            const int mcusWide = (width + 8 * maxH - 1) / (8 * maxH);
            const int mcusTall = (height + 8 * maxV - 1) / (8 * maxV);
            for (Component &component : components) {
                if (maxH % component.h != 0 || maxV % component.v != 0) {
                    ok = false;
                    return;
                }
                component.blocksWide = mcusWide * component.h;
                component.blocksHigh = mcusTall * component.v;
                component.dc.assign(static_cast<size_t>(component.blocksWide) * component.blocksHigh, 0);
            }
            return;
        }
        case 0xDB: { // quantization tables; the DC step is each one's first entry
            if (scanSeen) {
                ok = false; // a table changed between scans: left to libjpeg
                return;
            }
            qsizetype pos = 0;
            while (pos < payloadSize) {
                const int wide = payload[pos] >> 4;
                const int id = payload[pos] & 0x0F;
                const qsizetype length = 1 + 64 * (wide ? 2 : 1);
                if (wide > 1 || id > 3 || pos + length > payloadSize) {
                    ok = false;
                    return;
                }
                quantDc[id] = wide ? (payload[pos + 1] << 8) | payload[pos + 2] : payload[pos + 1];
                pos += length;
            }
            return;
        }
        case 0xC4:
            ok = readHuffmanTables(payload, payloadSize, dcTables);
            return;
        case 0xDD:
            if (payloadSize < 2) {
                ok = false;
                return;
            }
            restartInterval = (payload[0] << 8) | payload[1];
            return;
        case 0xDA: {
            if (!frameSeen) {
                ok = false;
                return;
            }
            scanSeen = true;
            const qsizetype headerSize =
                begin + 2 + ((qsizetype(data[begin + 2]) << 8) | data[begin + 3]) - (begin + 4);
            ok = headerSize >= 0 && headerSize <= payloadSize
                 && decodeScan(payload, headerSize, payload + headerSize, payloadSize - headerSize);
            return;
        }
        default:
            // Every other frame type (baseline, arithmetic coding, lossless,
            // hierarchical) is libjpeg's.
            if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
                ok = false;
            return;
        }
    });
    if (!ok || !frameSeen || (rgb && components.size() != 3))
        return {};
    for (const Component &component : components) {
        if (!component.started || quantDc[component.quant] < 0)
            return {};
    }

    const int outWide = (width + 7) / 8;
    const int outTall = (height + 7) / 8;
    // Each block's pixel: libjpeg's 1x1 inverse DCT, (DC * step + 4) >> 3,
    // centred on 128.
    std::vector<std::vector<uchar>> planes;
    for (const Component &component : components) {
        std::vector<uchar> plane(component.dc.size());
        for (size_t i = 0; i < plane.size(); ++i) {
            const qint64 value = qint64(component.dc[i]) * quantDc[component.quant];
            plane[i] = static_cast<uchar>(clampSample(static_cast<int>(((value + 4) >> 3) + 128)));
        }
        planes.push_back(std::move(plane));
    }
    auto sample = [&](std::size_t index, int x, int y) {
        const Component &component = components[index];
        const std::vector<uchar> &plane = planes[index];
        const int blockX = x * component.h / maxH;
        const int blockY = y * component.v / maxV;
        if (component.h * 2 != maxH || component.v * 2 != maxV)
            return int(plane[static_cast<size_t>(blockY) * component.blocksWide + blockX]);
        // Halved both ways (4:2:0): where libjpeg draws such chroma from a
        // 2x2 inverse DCT, each pixel here weighs the nearest blocks as its
        // "fancy" upsampling does (9:3:3:1), so colour edges stay smooth.
        const int usedWide = (outWide + 1) / 2;
        const int usedTall = (outTall + 1) / 2;
        const int nearX = std::clamp(blockX + ((x & 1) ? 1 : -1), 0, usedWide - 1);
        const int nearY = std::clamp(blockY + ((y & 1) ? 1 : -1), 0, usedTall - 1);
        auto at = [&](int bx, int by) { return int(plane[static_cast<size_t>(by) * component.blocksWide + bx]); };
        return (9 * at(blockX, blockY) + 3 * at(nearX, blockY) + 3 * at(blockX, nearY) + at(nearX, nearY) + 8) / 16;
    };
    if (components.size() == 1) {
        QImage image(outWide, outTall, QImage::Format_Grayscale8);
        if (image.isNull())
            return {};
        for (int y = 0; y < outTall; ++y) {
            uchar *line = image.scanLine(y);
            for (int x = 0; x < outWide; ++x)
                line[x] = static_cast<uchar>(sample(0, x, y));
        }
        return image;
    }
    QImage image(outWide, outTall, QImage::Format_RGB32);
    if (image.isNull())
        return {};
    // libjpeg's fixed-point YCbCr to RGB (jdcolor.c), so both paths agree.
    constexpr int kScaleBits = 16;
    constexpr qint64 kHalf = qint64(1) << (kScaleBits - 1);
    auto fix = [](double x) { return static_cast<qint64>(x * (1 << kScaleBits) + 0.5); };
    const qint64 crR = fix(1.40200), cbB = fix(1.77200), crG = fix(0.71414), cbG = fix(0.34414);
    for (int y = 0; y < outTall; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < outWide; ++x) {
            const int c0 = sample(0, x, y);
            const int c1 = sample(1, x, y);
            const int c2 = sample(2, x, y);
            if (rgb) {
                line[x] = qRgb(c0, c1, c2);
                continue;
            }
            const qint64 cb = c1 - 128;
            const qint64 cr = c2 - 128;
            const int r = clampSample(c0 + static_cast<int>((crR * cr + kHalf) >> kScaleBits));
            const int g = clampSample(c0 + static_cast<int>((-cbG * cb + kHalf - crG * cr) >> kScaleBits));
            const int b = clampSample(c0 + static_cast<int>((cbB * cb + kHalf) >> kScaleBits));
            line[x] = qRgb(r, g, b);
        }
    }
    return image;
}

int JpegThumbnail::exifOrientation(const QByteArray &app1)
{
    if (!app1.startsWith(QByteArrayView("Exif\0\0", 6)) || app1.size() < 14)
        return 0;
    const auto *tiff = reinterpret_cast<const uchar *>(app1.constData()) + 6;
    const qsizetype size = app1.size() - 6;
    bool big;
    if (tiff[0] == 'M' && tiff[1] == 'M')
        big = true;
    else if (tiff[0] == 'I' && tiff[1] == 'I')
        big = false;
    else
        return 0;
    auto read = [&](qsizetype at, int bytes) -> quint32 {
        quint32 value = 0;
        for (int i = 0; i < bytes; ++i)
            value |= quint32(tiff[at + i]) << (8 * (big ? bytes - 1 - i : i));
        return value;
    };
    const qsizetype ifd = read(4, 4);
    if (ifd + 2 > size)
        return 0;
    const int entries = static_cast<int>(read(ifd, 2));
    for (int i = 0; i < entries; ++i) {
        const qsizetype entry = ifd + 2 + qsizetype(i) * 12;
        if (entry + 12 > size)
            return 0;
        if (read(entry, 2) != 0x0112)
            continue;
        // A SHORT, stored left-justified in the value field.
        const quint32 value = read(entry + 2, 2) == 3 ? read(entry + 8, 2) : 0;
        return value >= 1 && value <= 8 ? static_cast<int>(value) : 0;
    }
    return 0;
}

QImage JpegThumbnail::oriented(const QImage &image, int orientation)
{
    auto turned = [&](int degrees) { return image.transformed(QTransform().rotate(degrees)); };
    switch (orientation) {
    case 2:
        return image.mirrored(true, false);
    case 3:
        return image.mirrored(true, true);
    case 4:
        return image.mirrored(false, true);
    case 5: // transpose: the top-left corner stays
        return turned(90).mirrored(true, false);
    case 6:
        return turned(90);
    case 7: // transverse: the top-left corner goes bottom-right
        return turned(90).mirrored(false, true);
    case 8:
        return turned(270);
    default:
        return image;
    }
}

JpegThumbnail::Result JpegThumbnail::decode(const QByteArray &bytes, int edge, qint64 maxPixels)
{
    Decompressor header;
    if (!header.readHeader(bytes, true))
        return failure(QStringLiteral("The image size cannot be read"));
    const QSize stored(static_cast<int>(header.cinfo.image_width), static_cast<int>(header.cinfo.image_height));
    if (stored.isEmpty())
        return failure(QStringLiteral("The image size cannot be read"));
    if (qint64(stored.width()) * stored.height() > maxPixels)
        return failure(
            QStringLiteral("The image is too large: %1 x %2 pixels").arg(stored.width()).arg(stored.height()));
    J_COLOR_SPACE output;
    QImage::Format format;
    switch (header.cinfo.jpeg_color_space) {
    case JCS_GRAYSCALE:
        output = JCS_GRAYSCALE;
        format = QImage::Format_Grayscale8;
        break;
    case JCS_YCbCr:
    case JCS_RGB:
        // The byte order of QImage::Format_RGB32 in memory; libjpeg fills the
        // unused byte with 0xFF, as that format requires.
        output = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? JCS_EXT_BGRX : JCS_EXT_XRGB;
        format = QImage::Format_RGB32;
        break;
    default:
        return {Status::Unsupported, QImage(), QString()};
    }
    if (!isComplete(bytes))
        return failure(QStringLiteral("The JPEG file is truncated"));
    const int orientation = header.orientation();
    const int eighths = scaleEighths(stored, edge);

    // At an eighth the AC coefficients hardly show, and a progressive file
    // keeps them in scans of their own: those scans, most of the file and of
    // the work, need not be decoded at all. The DC scans alone are decoded
    // here; a file they do not serve goes to libjpeg without its luma AC
    // scans.
    const bool skipLumaAc = eighths == 1 && header.cinfo.progressive_mode;
    if (skipLumaAc) {
        QImage image = eighthFromDcScans(bytes, header.cinfo.jpeg_color_space == JCS_RGB);
        if (!image.isNull()) {
            const QSize target = coveringSize(stored, edge);
            if (image.size() != target)
                image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            return {Status::Decoded, oriented(image, orientation), QString()};
        }
    }
    const QByteArray eighthBytes = skipLumaAc ? scansForAnEighth(bytes) : QByteArray();
    Decompressor scaled;
    Decompressor &decoder = skipLumaAc ? scaled : header;
    if (skipLumaAc && !scaled.readHeader(eighthBytes, false))
        return failure(QStringLiteral("The image cannot be decoded: %1").arg(scaled.error()));
    if (!decoder.start(eighths, output))
        return failure(QStringLiteral("The image cannot be decoded: %1").arg(decoder.error()));
    QImage image(static_cast<int>(decoder.cinfo.output_width), static_cast<int>(decoder.cinfo.output_height), format);
    if (image.isNull())
        return failure(QStringLiteral("The image cannot be decoded: out of memory"));
    if (!decoder.readRows(image.bits(), image.bytesPerLine()))
        return failure(QStringLiteral("The image cannot be decoded: %1").arg(decoder.error()));

    const QSize target = coveringSize(stored, edge);
    if (image.size() != target)
        image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return {Status::Decoded, oriented(image, orientation), QString()};
}
