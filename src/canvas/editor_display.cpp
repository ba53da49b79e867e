#include "canvas/display_patch.h"
#include "canvas/editor.h"

#include "canvas/picture_serial.h"

#include <QGraphicsPixmapItem>
#include <QPainter>

namespace {

qint64 serial_of(const QImage &image)
{
    return picture_serial(image);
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

    QPixmap shown = take_display();
    if (shown.isNull()) {
        refresh_display();
        return;
    }
    {
        DisplayPatch patch(image, shown, shown_format);
        for (const QRect &area : qAsConst(areas))
            patch.add(area);
    }
    pixmap_item->setPixmap(shown);
}

QPixmap PixelArtEditor::take_display()
{
    QPixmap shown = pixmap_item->pixmap();
    // A picture replaced, resized or converted since the pixmap was built: build anew.
    if (shown.size() != image.size() || shown_source_serial != serial_of(image)
        || shown_source_format != image.format())
        return QPixmap();
    // Alone with its data, the pixmap is painted in place instead of being copied.
    pixmap_item->setPixmap(QPixmap());
    return shown;
}
