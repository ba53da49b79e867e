#include "canvas/display_patch.h"

#include <QPaintEngine>
#include <QPixmap>

#include <cstring>

namespace {

// Rows converted at a time: keeps the converted copy small when a fill changed the
// whole of a large picture.
constexpr qsizetype kPatchBytes = 1 << 20;
// Larger areas go through Qt's conversion, which is faster per pixel; smaller ones
// would cost more to set up than to copy.
constexpr qint64 kStraightPixels = 1 << 14;

qint64 pixels_of(const QRect &rect)
{
    return rect.isEmpty() ? 0 : qint64(rect.width()) * rect.height();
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

DisplayPatch::DisplayPatch(const QImage &picture, QPixmap &shown, QImage::Format shown_format)
    : picture_(picture)
    , format_(shown_format)
    , painter_(&shown)
{
    painter_.setCompositionMode(QPainter::CompositionMode_Source);
    QImage *pixels = image_behind(painter_);
    if (!pixels || pixels->format() != format_ || pixels->size() != picture.size())
        return;
    premultiply_ = picture.format() == QImage::Format_ARGB32
        && format_ == QImage::Format_ARGB32_Premultiplied;
    const bool same = picture.format() == format_ && picture.depth() >= 8
        && picture.format() != QImage::Format_Indexed8;
    if (premultiply_ || same) {
        target_ = pixels->bits();
        target_stride_ = pixels->bytesPerLine();
    }
}

DisplayPatch::~DisplayPatch()
{
    if (!pending_.isEmpty())
        draw_converted(pending_);
}

void DisplayPatch::add(const QRect &changed)
{
    const QRect area = changed & picture_.rect();
    if (area.isEmpty())
        return;
    if (target_ && pixels_of(area) <= kStraightPixels) {
        write_straight(area);
        return;
    }
    // Taken together while their box is at most twice their pixels.
    const QRect grown = pending_ | area;
    if (pending_.isEmpty() || pixels_of(grown) <= 2 * (pending_pixels_ + pixels_of(area))) {
        pending_ = grown;
        pending_pixels_ += pixels_of(area);
        return;
    }
    draw_converted(pending_);
    pending_ = area;
    pending_pixels_ = pixels_of(area);
}

void DisplayPatch::write_straight(const QRect &area)
{
    const int pixel_bytes = picture_.depth() / 8;
    const qsizetype left = qsizetype(area.left()) * pixel_bytes;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const uchar *from = picture_.constScanLine(y) + left;
        uchar *to = target_ + y * target_stride_ + left;
        if (!premultiply_) {
            std::memcpy(to, from, size_t(area.width()) * pixel_bytes);
            continue;
        }
        const auto *in = reinterpret_cast<const QRgb *>(from);
        auto *out = reinterpret_cast<QRgb *>(to);
        for (int x = 0; x < area.width(); ++x)
            out[x] = qPremultiply(in[x]);
    }
}

void DisplayPatch::draw_converted(const QRect &area)
{
    const qsizetype row_bytes = qMax<qsizetype>(1, qsizetype(area.width()) * 4);
    const int rows_at_once
        = int(qBound<qsizetype>(1, kPatchBytes / row_bytes, qsizetype(area.height())));
    for (int top = area.top(); top <= area.bottom(); top += rows_at_once) {
        const int rows = qMin(rows_at_once, area.bottom() + 1 - top);
        painter_.drawImage(QPoint(area.left(), top),
                           converted_rows(picture_, area, top, rows, format_));
    }
}
