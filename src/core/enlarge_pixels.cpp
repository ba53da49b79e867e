/*
 * Scales a picture up by a whole factor, each pixel filling a factor x factor block, working on
 * 32-bit pixels after converting any other depth.
 */
#include "core/enlarge_pixels.h"

#include <QColorSpace>

#include <algorithm>
#include <climits>
#include <cstring>

QImage enlarge_pixels(const QImage &picture, int factor)
{
    if (picture.isNull() || factor < 1)
        return QImage();
    QImage source = picture;
    if (source.depth() != 32)
        source = source.convertToFormat(source.hasAlphaChannel() ? QImage::Format_ARGB32
                                                                 : QImage::Format_RGB32);
    if (source.isNull())
        return QImage();
    // At factor 1 the picture comes back as it is, or as converted.
    if (factor == 1)
        return source;

    const qint64 out_width = qint64(source.width()) * factor;
    const qint64 out_height = qint64(source.height()) * factor;
    // The width limit keeps a row's bytes, four per pixel, within int.
    if (out_width > INT_MAX / 4 || out_height > INT_MAX)
        return QImage();
    QImage out(int(out_width), int(out_height), source.format());
    if (out.isNull())
        return QImage();
    out.setColorSpace(source.colorSpace());

    // Replicating each pixel by hand: QImage::scaled's nearest-neighbour sampling is not
    // exact at many factors, so some blocks would come out a pixel too wide or narrow.
    const size_t row_bytes = size_t(out_width) * sizeof(quint32);
    for (int y = 0; y < source.height(); ++y) {
        const auto *in = reinterpret_cast<const quint32 *>(source.constScanLine(y));
        auto *first = reinterpret_cast<quint32 *>(out.scanLine(y * factor));
        for (int x = 0; x < source.width(); ++x)
            std::fill_n(first + qsizetype(x) * factor, factor, in[x]);
        // Each later row of the block is a byte copy of the first row filled for this source row.
        for (int repeat = 1; repeat < factor; ++repeat)
            std::memcpy(out.scanLine(y * factor + repeat), first, row_bytes);
    }
    return out;
}
