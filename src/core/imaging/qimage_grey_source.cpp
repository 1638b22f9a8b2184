/*
 * Gives grey pixels of an already decoded QImage: the constructor settles the format once, so
 * sampleGrid reads only 8-bit grey bytes directly or 32-bit pixels through luma.
 */
#include "imaging/qimage_grey_source.h"

QImageGreySource::QImageGreySource(QImage image)
    : _image(std::move(image))
{
    switch (_image.format()) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_Grayscale8:
        break;
    default:
        // Any other format becomes ARGB32, whose 4-byte pixels sampleGrid reads as QRgb like
        // RGB32's.
        _image = _image.convertToFormat(QImage::Format_ARGB32);
        break;
    }
}

void QImageGreySource::sampleGrid(std::span<const int> cols, std::span<const int> rows, std::span<quint8> out)
{
    const size_t columns = cols.size();
    const bool grey = _image.format() == QImage::Format_Grayscale8;
    for (size_t j = 0; j < rows.size(); ++j) {
        const uchar *line = _image.constScanLine(rows[j]);
        // out holds rows.size() x cols.size() values, row by row, in the given order.
        quint8 *target = out.data() + j * columns;
        if (grey) {
            for (size_t i = 0; i < columns; ++i)
                target[i] = line[cols[i]];
        } else {
            const QRgb *pixels = reinterpret_cast<const QRgb *>(line);
            for (size_t i = 0; i < columns; ++i) {
                const QRgb p = pixels[cols[i]];
                target[i] = luma(qRed(p), qGreen(p), qBlue(p));
            }
        }
    }
}
