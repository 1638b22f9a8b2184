#!/usr/bin/env python3
"""Writes the crafted photo files that bench/hostile_inputs.sh measures.

Usage: hostile_files.py OUT_DIR [FIXTURES_DIR]

Each file name starts with its kind (the part before the first "__"), so the
measuring script can report the worst time and memory per kind. Everything
is made here from bytes, plus truncations and bit flips of the fixtures.
"""
import os
import random
import struct
import sys
import zlib


def be16(v):
    return struct.pack(">H", v)


def be32(v):
    return struct.pack(">I", v)


def box(kind, payload):
    return be32(8 + len(payload)) + kind + payload


def full_box(kind, version, payload):
    return box(kind, bytes([version, 0, 0, 0]) + payload)


def tiff_with_make(entries=1):
    """A little-endian TIFF whose IFD0 holds `entries` entries (Make first)."""
    out = b"II*\x00" + struct.pack("<I", 8) + struct.pack("<H", entries)
    out += struct.pack("<HHI", 0x010F, 2, 4) + b"Cam\x00"
    for i in range(1, entries):
        # Unknown tags, each claiming 4 billion LONGs far outside the block.
        out += struct.pack("<HHII", 0xC000 + (i % 0x3F00), 4, 0xFFFFFFFF, 0x7FFFFFF0)
    return out + struct.pack("<I", 0)


def heif(iloc_for, brand=b"heic", extra_meta=b"", idat=b"", tail=b""):
    ftyp = box(b"ftyp", brand + b"\x00\x00\x00\x00mif1" + brand)
    infe = full_box(b"infe", 2, be16(1) + be16(0) + b"Exif\x00")
    iinf = full_box(b"iinf", 0, be16(1) + infe)
    hdlr = full_box(b"hdlr", 0, b"\x00" * 4 + b"pict" + b"\x00" * 13)

    def meta(offset):
        children = hdlr + extra_meta + iinf + iloc_for(offset)
        if idat:
            children += box(b"idat", idat)
        return full_box(b"meta", 0, children)

    offset = len(ftyp) + len(meta(0)) + 8
    return ftyp + meta(offset) + box(b"mdat", be32(0) + tiff_with_make() + tail)


def item(version, item_id, method, base, extents, extent_bytes=b""):
    head = be16(item_id) if version < 2 else be32(item_id)
    return head + be16(method) + be16(0) + be32(base) + be16(extents) + extent_bytes


def iloc(version, sizes, base_index, count, items):
    counted = be16(count) if version < 2 else be32(count)
    return full_box(b"iloc", version, bytes([sizes, base_index]) + counted + items)


def extent_bomb(size, brand=b"heic"):
    # 65,535 extents of 0-byte offset and length: each "the whole file".
    def make(_offset):
        return iloc(1, 0x00, 0x40, 1, item(1, 1, 0, 0, 65535))

    return heif(make, brand, tail=b"\x00" * max(0, size - 400))


def v2_spin(items, brand=b"heic"):
    def make(offset):
        body = b"".join(item(2, i, 0, 0, 65535) for i in range(2, items + 2))
        return iloc(2, 0x00, 0x40, items + 1, body + item(2, 1, 0, offset, 1))

    return heif(make, brand)


def idat_quadratic(items):
    def make(offset):
        body = b"".join(item(1, i, 1, 0, 1, be32(0) + be32(1)) for i in range(2, items + 2))
        return iloc(1, 0x44, 0x40, items + 1, body + item(1, 1, 0, offset, 1, be32(0) + be32(0)))

    return heif(make, extra_meta=box(b"free", b"") * items, idat=b"xxxx")


def png_chunk(kind, data):
    return be32(len(data)) + kind + data + be32(zlib.crc32(kind + data) & 0xFFFFFFFF)


def png_of_size(width, height, rows=4):
    ihdr = struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0)
    raw = (b"\x00" + b"\x80" * min(width, 4096)) * rows
    return b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", ihdr) + png_chunk(b"IDAT", zlib.compress(raw)) + png_chunk(b"IEND", b"")


def jpeg_of_size(width, height):
    # A baseline SOF0 header declaring the size, one component, then a short scan.
    dqt = b"\xff\xdb" + be16(67) + b"\x00" + bytes([1] * 64)
    sof = b"\xff\xc0" + be16(11) + b"\x08" + be16(height) + be16(width) + b"\x01\x01\x11\x00"
    dht = b"\xff\xc4" + be16(20) + b"\x00" + bytes([1] + [0] * 15) + b"\x00"
    sos = b"\xff\xda" + be16(8) + b"\x01\x01\x00\x00\x3f\x00"
    return b"\xff\xd8" + dqt + sof + dht + sos + b"\x00" * 256 + b"\xff\xd9"


def tiff_of_size(width, height):
    entries = [(256, 4, 1, width), (257, 4, 1, height), (258, 3, 1, 8), (259, 3, 1, 1), (262, 3, 1, 1),
               (273, 4, 1, 8), (277, 3, 1, 1), (278, 4, 1, height), (279, 4, 1, 16)]
    out = b"II*\x00" + struct.pack("<I", 8 + 16) + b"\x00" * 16 + struct.pack("<H", len(entries))
    for tag, kind, count, value in entries:
        out += struct.pack("<HHII", tag, kind, count, value)
    return out + struct.pack("<I", 0)


def gif_of_size(width, height):
    return b"GIF89a" + struct.pack("<HH", width, height) + b"\x00\x00\x00" + b"\x2c" + struct.pack(
        "<HHHH", 0, 0, width, height) + b"\x00\x02\x02\x44\x01\x00\x3b"


def webp_of_size(width, height):
    # VP8L header: 14-bit width-1 and height-1.
    bits = (width - 1) | ((height - 1) << 14)
    vp8l = b"\x2f" + struct.pack("<I", bits) + b"\x00" * 32
    chunk = b"VP8L" + struct.pack("<I", len(vp8l)) + vp8l
    return b"RIFF" + struct.pack("<I", 4 + len(chunk)) + b"WEBP" + chunk


def jpeg_with_exif(tiff):
    payload = b"Exif\x00\x00" + tiff
    return b"\xff\xd8" + b"\xff\xe1" + be16(len(payload) + 2) + payload + b"\xff\xd9"


def main():
    out = sys.argv[1]
    fixtures = sys.argv[2] if len(sys.argv) > 2 else None
    os.makedirs(out, exist_ok=True)

    def write(name, data):
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)

    write("heif-extent-bomb__40k.heic", extent_bomb(40 * 1024))
    write("heif-extent-bomb__40k.avif", extent_bomb(40 * 1024, b"avif"))
    write("heif-extent-bomb__50m.heic", extent_bomb(50 * 1024 * 1024))
    write("heif-v2-spin__480k.heic", v2_spin(480 * 1024 // 14))
    write("heif-v2-spin__2m.heic", v2_spin(2 * 1024 * 1024 // 14))
    write("heif-v2-spin__50m.avif", v2_spin(50 * 1024 * 1024 // 14, b"avif"))
    write("heif-idat-quadratic__1m.heic", idat_quadratic(1024 * 1024 // 22))

    write("svg__local-file.svg", b'<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" '
          b'width="64" height="64"><image xlink:href="file:///etc/passwd" width="64" height="64"/></svg>')
    write("svg__plain.svg", b'<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64">'
          b'<rect width="64" height="64" fill="red"/></svg>')

    for w, h in [(100000, 100000), (20000, 20000), (65535, 1), (10001, 10000)]:
        write(f"png-dimension-bomb__{w}x{h}.png", png_of_size(w, h))
    for w, h in [(65500, 65500), (10001, 10000), (65500, 1)]:
        write(f"jpeg-dimension-bomb__{w}x{h}.jpg", jpeg_of_size(w, h))
    for w, h in [(1000000, 1000000), (20000, 20000), (10001, 10000)]:
        write(f"tiff-dimension-bomb__{w}x{h}.tif", tiff_of_size(w, h))
    write("gif-dimension-bomb__65535x65535.gif", gif_of_size(65535, 65535))
    write("webp-dimension-bomb__16384x16384.webp", webp_of_size(16384, 16384))

    write("tiff-65535-entries__ifd.tif", tiff_with_make(65535))
    write("jpeg-65535-entries__exif.jpg", jpeg_with_exif(tiff_with_make(65535)[:65000]))

    if fixtures:
        rng = random.Random(14)
        sources = []
        for root, _dirs, files in os.walk(fixtures):
            for name in sorted(files):
                if name.rsplit(".", 1)[-1] in ("jpg", "png", "heic", "tif", "webp", "gif", "bmp"):
                    sources.append(os.path.join(root, name))
        for path in sources:
            data = open(path, "rb").read()
            base = os.path.basename(path).replace(".", "-")
            ext = path.rsplit(".", 1)[-1]
            for i in range(8):
                write(f"truncation__{base}-{i}.{ext}", data[: len(data) * i // 8])
            for i in range(12):
                flipped = bytearray(data)
                for _ in range(1 + i % 4):
                    at = rng.randrange(len(flipped))
                    flipped[at] ^= 1 << rng.randrange(8)
                write(f"bit-flip__{base}-{i}.{ext}", bytes(flipped))


if __name__ == "__main__":
    main()
