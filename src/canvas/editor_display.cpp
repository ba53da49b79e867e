#include "canvas/editor.h"

#include "canvas/picture_serial.h"

#include <QGraphicsPixmapItem>
#include <QPainter>

namespace {

// Rows converted at a time while patching the pixmap: keeps the converted copy small
// when a fill changed the whole of a large picture.
constexpr qsizetype kPatchBytes = 1 << 20;

qint64 serial_of(const QImage &image)
{
    return picture_serial(image);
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
