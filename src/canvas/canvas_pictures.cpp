#include "canvas/canvas_pictures.h"

#include "core/long_work.h"

#include <QList>

#include <algorithm>
#include <cstring>
#include <functional>

namespace {

constexpr int kCheckerSquare = 4;
// Rows at a time: a few milliseconds of work even where fresh pages are slow to touch.
constexpr qsizetype kBandBytes = 1 << 20;

// The format the display pixmap takes for pictures of this format, asked of the toolkit
// with one pixel: without opaque detection it depends on the format alone.
QImage::Format display_format(QImage::Format format)
{
    QImage probe(1, 1, format);
    probe.fill(Qt::transparent);
    return QPixmap::fromImage(probe, Qt::NoOpaqueDetection).toImage().format();
}

// Counts rows over every stage of the build, so the bar moves evenly through them.
class Stages
{
public:
    Stages(LongWork *work, int stages, int height)
        : work_(work)
        , total_(qint64(stages) * height)
    { }

    // Runs band(top, rows) down the picture; false when the work was cancelled.
    bool run(int height, qsizetype row_bytes, const std::function<void(int, int)> &band)
    {
        const int rows_at_once = int(
            qBound(qsizetype(1), kBandBytes / qMax<qsizetype>(1, row_bytes), qsizetype(height)));
        for (int top = 0; top < height; top += rows_at_once) {
            const int rows = qMin(rows_at_once, height - top);
            band(top, rows);
            done_ += rows;
            if (work_ && !work_->progress(done_, total_))
                return false;
        }
        return true;
    }

private:
    LongWork *work_;
    qint64 total_;
    qint64 done_ = 0;
};

bool build_background(const QSize &size, Stages *stages, CanvasPictures *pictures)
{
    QImage pattern(size, QImage::Format_RGB32);
    if (pattern.isNull()) {
        pictures->background = QPixmap(size);
        return true;
    }
    if (!stages->run(size.height(), pattern.bytesPerLine(), [&pattern](int top, int rows) {
            paint_checkerboard_rows(&pattern, top, rows);
        }))
        return false;
    pictures->background = QPixmap::fromImage(std::move(pattern));
    return true;
}

// The display made from the picture's rows, in memory of its own: a pixmap sharing the
// picture's data would make the next stroke copy the whole picture.
bool build_display(const QImage &image, Stages *stages, CanvasPictures *pictures)
{
    const QImage::Format format = display_format(image.format());
    QImage shown(image.size(), format);
    if (shown.isNull()) {
        pictures->display = QPixmap::fromImage(image.copy(), Qt::NoOpaqueDetection);
        return true;
    }
    const bool whole_bytes = image.depth() >= 8 && image.format() != QImage::Format_Indexed8;
    const auto band = [&](int top, int rows) {
        QImage converted;
        if (!whole_bytes) {
            converted = image.copy(0, top, image.width(), rows).convertToFormat(format);
        } else {
            const QImage view(image.constScanLine(top), image.width(), rows, image.bytesPerLine(),
                              image.format());
            converted = view.convertToFormat(format);
        }
        const qsizetype bytes = qMin(converted.bytesPerLine(), shown.bytesPerLine());
        for (int row = 0; row < rows; ++row)
            std::memcpy(shown.scanLine(top + row), converted.constScanLine(row), size_t(bytes));
    };
    if (!stages->run(image.height(), shown.bytesPerLine(), band))
        return false;
    pictures->display = QPixmap::fromImage(std::move(shown), Qt::NoOpaqueDetection);
    return true;
}

} // namespace

bool build_new_canvas(const QSize &size, LongWork *work, CanvasPictures *pictures)
{
    Stages stages(work, 3, size.height());
    CanvasPictures built;
    built.size = size;
    built.image = QImage(size, QImage::Format_ARGB32);
    // Fully transparent is all zeros.
    if (!built.image.isNull()
        && !stages.run(size.height(), built.image.bytesPerLine(), [&built](int top, int rows) {
               std::memset(built.image.scanLine(top), 0, size_t(built.image.bytesPerLine()) * rows);
           }))
        return false;
    if (!build_background(size, &stages, &built) || !build_display(built.image, &stages, &built))
        return false;
    *pictures = std::move(built);
    return true;
}

bool build_opened_canvas(const QImage &picture, LongWork *work, CanvasPictures *pictures)
{
    Stages stages(work, 2, picture.height());
    CanvasPictures built;
    built.size = picture.size();
    built.image = picture;
    if (!build_background(picture.size(), &stages, &built)
        || !build_display(built.image, &stages, &built))
        return false;
    *pictures = std::move(built);
    return true;
}

void paint_checkerboard_rows(QImage *pattern, int top, int rows)
{
    // Two row patterns copied down the picture: a square at a time would take seconds
    // on the largest canvases.
    const int width = pattern->width();
    const QRgb light = qRgb(240, 240, 240);
    const QRgb mid = qRgb(200, 200, 200);
    QList<QRgb> patterns[2] = {QList<QRgb>(width), QList<QRgb>(width)};
    for (int x = 0; x < width; ++x) {
        const bool even = (x / kCheckerSquare) % 2 == 0;
        patterns[0][x] = even ? light : mid;
        patterns[1][x] = even ? mid : light;
    }
    for (int y = top; y < top + rows; ++y) {
        const QList<QRgb> &row = patterns[(y / kCheckerSquare) % 2];
        std::copy(row.cbegin(), row.cend(), reinterpret_cast<QRgb *>(pattern->scanLine(y)));
    }
}
