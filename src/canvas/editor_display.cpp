#include "canvas/editor.h"

#include <QGraphicsPixmapItem>
#include <QPaintEngine>
#include <QPainter>

#include <cstring>

namespace {

// Rows converted at a time while patching the pixmap: keeps the converted copy small
// when a fill changed the whole of a large picture.
constexpr qsizetype kPatchBytes = 1 << 20;

qint64 serial_of(const QImage &image)
{
    return image.cacheKey() >> 32;
}

// Rows [top, top + rows) of area's columns as format, read straight from the picture
// where its pixels are whole bytes.
QImage converted_rows(const QImage &image, const QRect &area, int top, int rows,
                      QImage::Format format)
{
    const QRect strip(area.left(), top, area.width(), rows);
    if (image.depth() < 8 || image.format() == QImage::Format_Indexed8)
        return image.copy(strip).convertToFormat(format);
    const uchar *first = image.constScanLine(top) + qsizetype(area.left()) * (image.depth() / 8);
    const QImage view(first, strip.width(), strip.height(), image.bytesPerLine(), image.format());
    return view.convertToFormat(format);
}

// The pixels of the device the painter draws on when that is an image, as the raster
// engine's pixmaps are; null on any other engine.
QImage *image_behind(QPainter &painter)
{
    QPaintEngine *engine = painter.paintEngine();
    QPaintDevice *device = engine ? engine->paintDevice() : nullptr;
    return device && device->devType() == QInternal::Image ? static_cast<QImage *>(device)
                                                           : nullptr;
}

// Copies area from the picture into the shown pixels row by row where no conversion
// but premultiplying is needed: a line's patches are many and tiny, and a converted
// copy of each would cost more than its pixels. False when the formats need more.
bool copy_straight(const QImage &image, QImage &shown, const QList<QRect> &areas)
{
    const bool premultiply = image.format() == QImage::Format_ARGB32
        && shown.format() == QImage::Format_ARGB32_Premultiplied;
    const bool same = image.format() == shown.format() && image.depth() >= 8
        && image.format() != QImage::Format_Indexed8;
    if ((!premultiply && !same) || shown.size() != image.size())
        return false;
    uchar *const target = shown.bits();
    const qsizetype target_stride = shown.bytesPerLine();
    const int pixel_bytes = image.depth() / 8;
    for (const QRect &area : areas) {
        for (int y = area.top(); y <= area.bottom(); ++y) {
            const uchar *from = image.constScanLine(y) + qsizetype(area.left()) * pixel_bytes;
            uchar *to = target + y * target_stride + qsizetype(area.left()) * pixel_bytes;
            if (same) {
                std::memcpy(to, from, size_t(area.width()) * pixel_bytes);
                continue;
            }
            const auto *in = reinterpret_cast<const QRgb *>(from);
            auto *out = reinterpret_cast<QRgb *>(to);
            for (int x = 0; x < area.width(); ++x)
                out[x] = qPremultiply(in[x]);
        }
    }
    return true;
}

} // namespace

void PixelArtEditor::refresh_display()
{
    // Without opaque detection the pixmap keeps an alpha channel whenever the picture's
    // format has one, so it never has to be rebuilt because the last transparent pixel
    // came or went, and building it costs no scan of the picture.
    QPixmap shown = QPixmap::fromImage(image, Qt::NoOpaqueDetection);
    // The pixmap may share the picture's data, and the next stroke would then copy the
    // whole picture: give it its own.
    if (!image.isNull() && shown.toImage().constBits() == image.constBits())
        shown = QPixmap::fromImage(image.copy(), Qt::NoOpaqueDetection);
    shown_format = shown.toImage().format();
    shown_source_serial = serial_of(image);
    shown_source_format = image.format();
    pixmap_item->setPixmap(shown);
}

void PixelArtEditor::refresh_display(const QRect &changed)
{
    refresh_display(QList<QRect> {changed});
}

void PixelArtEditor::refresh_display(const QList<QRect> &changed)
{
    QList<QRect> areas;
    areas.reserve(changed.size());
    for (const QRect &rect : changed) {
        const QRect area = rect & image.rect();
        if (!area.isEmpty())
            areas.append(area);
    }
    if (areas.isEmpty())
        return;

    QPixmap shown = pixmap_item->pixmap();
    // A picture replaced, resized or converted since the pixmap was built: build anew.
    if (shown.size() != image.size() || shown_source_serial != serial_of(image)
        || shown_source_format != image.format()) {
        shown = QPixmap();
        refresh_display();
        return;
    }

    // Alone with its data, the pixmap is painted in place instead of being copied.
    pixmap_item->setPixmap(QPixmap());
    {
        QPainter painter(&shown);
        QImage *pixels = image_behind(painter);
        if (pixels && pixels->format() == shown_format && copy_straight(image, *pixels, areas))
            areas.clear();
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        for (const QRect &area : qAsConst(areas)) {
            const qsizetype row_bytes = qMax<qsizetype>(1, qsizetype(area.width()) * 4);
            const int rows_at_once
                = int(qBound<qsizetype>(1, kPatchBytes / row_bytes, qsizetype(area.height())));
            for (int top = area.top(); top <= area.bottom(); top += rows_at_once) {
                const int rows = qMin(rows_at_once, area.bottom() + 1 - top);
                painter.drawImage(QPoint(area.left(), top),
                                  converted_rows(image, area, top, rows, shown_format));
            }
        }
    }
    pixmap_item->setPixmap(shown);
}
