/*
 * Encodes a QImage to JPEG in memory with libjpeg, so a test can choose sampling, colour space,
 * scan mode, restart interval and quality. The picture is converted to RGB32, then each scanline
 * is repacked into a row of one, three or four samples for the chosen space and written one row at
 * a time. The bytes libjpeg placed in its own buffer are copied out and that buffer is freed.
 */
#pragma once

#include <QByteArray>
#include <QImage>

#include <cstdio>
#include <cstdlib>
#include <vector>

extern "C" {
#include <jpeglib.h>
}

// A JPEG written with libjpeg itself, so the sampling factors, scan mode and
// colour space can be chosen (QImageWriter only writes 4:2:0 YCbCr).
struct JpegOptions
{
    // Sampling factors of the luma component only; with the defaults 2x2 and chroma left at 1x1
    // the file is 4:2:0, while 2x1 would give 4:2:2.
    int lumaH = 2;
    int lumaV = 2;
    J_COLOR_SPACE space = JCS_YCbCr;
    bool progressive = false;
    // Zero writes no restart markers; otherwise one every that many MCU rows.
    int restartRows = 0;
    int quality = 90;
};

inline QByteArray encodeJpeg(const QImage &source, const JpegOptions &options = {})
{
    const QImage image = source.convertToFormat(QImage::Format_RGB32);
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(image.width());
    cinfo.image_height = static_cast<JDIMENSION>(image.height());
    const bool grey = options.space == JCS_GRAYSCALE;
    const bool cmyk = options.space == JCS_CMYK;
    cinfo.input_components = grey ? 1 : (cmyk ? 4 : 3);
    cinfo.in_color_space = grey ? JCS_GRAYSCALE : (cmyk ? JCS_CMYK : JCS_RGB);
    // jpeg_set_defaults resets colour space, quality and sampling, so it must come before the
    // calls that set them.
    jpeg_set_defaults(&cinfo);
    jpeg_set_colorspace(&cinfo, options.space);
    jpeg_set_quality(&cinfo, options.quality, TRUE);
    // Grey and CMYK files keep the sampling factors libjpeg chose.
    if (!grey && !cmyk) {
        cinfo.comp_info[0].h_samp_factor = options.lumaH;
        cinfo.comp_info[0].v_samp_factor = options.lumaV;
    }
    cinfo.restart_in_rows = options.restartRows;
    if (options.progressive)
        jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<JSAMPLE> row(static_cast<size_t>(image.width()) * cinfo.input_components);
    while (cinfo.next_scanline < cinfo.image_height) {
        const QRgb *pixels = reinterpret_cast<const QRgb *>(image.constScanLine(static_cast<int>(cinfo.next_scanline)));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = pixels[x];
            JSAMPLE *out = row.data() + static_cast<size_t>(x) * cinfo.input_components;
            if (grey) {
                out[0] = static_cast<JSAMPLE>(qGray(p));
            } else if (cmyk) {
                out[0] = static_cast<JSAMPLE>(qRed(p));
                out[1] = static_cast<JSAMPLE>(qGreen(p));
                out[2] = static_cast<JSAMPLE>(qBlue(p));
                // The CMYK channels are the RGB values as stored, with a fixed K of 200 for every
                // pixel.
                out[3] = 200;
            } else {
                out[0] = static_cast<JSAMPLE>(qRed(p));
                out[1] = static_cast<JSAMPLE>(qGreen(p));
                out[2] = static_cast<JSAMPLE>(qBlue(p));
            }
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    // The copy must be taken before the buffer from jpeg_mem_dest is freed below.
    const QByteArray result(reinterpret_cast<const char *>(buffer), static_cast<qsizetype>(size));
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return result;
}
