#include "canvas/editor.h"

#include <QGraphicsPixmapItem>
#include <QPainter>

namespace {

// What the shown pixmap was made from, kept on the item beside it.
enum DisplayKey {
    SourceSerial = 0x7e00, // the QImageData the pixmap was converted from
    SourceFormat,
    KnownOpaque, // the picture held no pixel with alpha below 255
    AlphaWitness, // a pixel last seen with alpha below 255
};

qint64 serial_of(const QImage &image)
{
    return image.cacheKey() >> 32;
}

// The pixmap format QPixmap::fromImage() picks for a picture with or without
// transparent pixels on this platform.
QImage::Format shown_format(bool with_alpha)
{
    auto probe = [](bool alpha) {
        QImage pixel(1, 1, QImage::Format_ARGB32);
        pixel.fill(alpha ? Qt::transparent : Qt::black);
        return QPixmap::fromImage(pixel).toImage().format();
    };
    static const QImage::Format opaque = probe(false);
    static const QImage::Format transparent = probe(true);
    return with_alpha ? transparent : opaque;
}

bool is_translucent(QRgb pixel)
{
    return qAlpha(pixel) != 0xff;
}

// First pixel with alpha below 255 in rows [first, last] of area's columns.
bool find_translucent(const QImage &image, const QRect &area, int first, int last, QPoint *found)
{
    for (int y = first; y <= last; ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = area.left(); x <= area.right(); ++x) {
            if (is_translucent(line[x])) {
                *found = QPoint(x, y);
                return true;
            }
        }
    }
    return false;
}

// Whether the 32-bit picture still holds a pixel with alpha below 255, after a change
// confined to area. Looks at the last known such pixel, then the area, then the rest,
// so a stroke costs what it touched.
bool holds_translucent(const QImage &image, const QRect &area, QGraphicsPixmapItem *item)
{
    QPoint witness = item->data(AlphaWitness).toPoint();
    if (item->data(KnownOpaque).toBool()) {
        if (!find_translucent(image, area, area.top(), area.bottom(), &witness))
            return false;
    } else if (!image.rect().contains(witness)
               || !is_translucent(image.pixel(witness.x(), witness.y()))) {
        const QRect all = image.rect();
        const int from = qBound(0, witness.y(), all.bottom());
        if (!find_translucent(image, area, area.top(), area.bottom(), &witness)
            && !find_translucent(image, all, from, all.bottom(), &witness)
            && !find_translucent(image, all, 0, from - 1, &witness)) {
            item->setData(KnownOpaque, true);
            return false;
        }
    }
    item->setData(KnownOpaque, false);
    item->setData(AlphaWitness, witness);
    return true;
}

} // namespace

void PixelArtEditor::refresh_display()
{
    QPixmap shown = QPixmap::fromImage(image);
    // The pixmap may share the picture's data, and the next stroke would then copy the
    // whole picture: give it its own.
    if (!image.isNull() && shown.toImage().constBits() == image.constBits())
        shown = QPixmap::fromImage(image.copy());
    pixmap_item->setPixmap(shown);
    pixmap_item->setData(SourceSerial, serial_of(image));
    pixmap_item->setData(SourceFormat, int(image.format()));
    pixmap_item->setData(KnownOpaque, image.hasAlphaChannel() && !shown.hasAlphaChannel());
}

void PixelArtEditor::refresh_display(const QRect &changed)
{
    const QRect area = changed & image.rect();
    if (area.isEmpty())
        return;

    QPixmap shown = pixmap_item->pixmap();
    const QImage::Format format = image.format();
    const bool patchable = shown.size() == image.size()
        && pixmap_item->data(SourceSerial).toLongLong() == serial_of(image)
        && pixmap_item->data(SourceFormat).toInt() == int(format)
        && (format == QImage::Format_ARGB32 || format == QImage::Format_ARGB32_Premultiplied
            || format == QImage::Format_RGB32);
    if (!patchable) {
        shown = QPixmap();
        refresh_display();
        return;
    }

    // A whole conversion drops the alpha channel of a picture without transparent pixels;
    // the patched pixmap has to come out the same.
    const bool with_alpha = image.hasAlphaChannel() && holds_translucent(image, area, pixmap_item);
    const QImage::Format target = shown_format(with_alpha);
    if (shown.toImage().format() != target) {
        shown = QPixmap();
        refresh_display();
        return;
    }

    const QImage patch = image.copy(area).convertToFormat(target);
    // Alone with its data, the pixmap is painted in place instead of being copied.
    pixmap_item->setPixmap(QPixmap());
    {
        QPainter painter(&shown);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(area.topLeft(), patch);
    }
    pixmap_item->setPixmap(shown);
}
