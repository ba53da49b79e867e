#include "canvas/canvas_pictures.h"

#include "interaction/long_work.h"
#include "core/memory_release.h"

#include <QList>

#include <algorithm>
#include <cstring>
#include <functional>

namespace {

constexpr int kCheckerSquare = 4;
// Rows at a time: one unit of long work, a few milliseconds even where fresh pages are slow
// to touch.
constexpr qsizetype kBandBytes = LongWork::kUnitBytes;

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
            if (work_ && !work_->end_unit(done_, total_))
                return false;
        }
        return true;
    }

private:
    LongWork *work_;
    qint64 total_;
    qint64 done_ = 0;
};

// The pictures as they are built: images until the end, so that a cancelled build can
// hand them to another thread to free, which pixmaps may not be.
struct Building
{
    QImage image;
    QImage background;
    QImage display;

    ~Building()
    {
        release_later(std::move(background));
        release_later(std::move(display));
        release_later(std::move(image));
    }

    void finish(const QSize &size, CanvasPictures *pictures)
    {
        pictures->size = size;
        pictures->image = std::move(image);
        // The pixmaps take the images' data as it is: nothing is copied or converted.
        pictures->background
            = background.isNull() ? QPixmap(size) : QPixmap::fromImage(std::move(background));
        pictures->display = display.isNull()
            ? QPixmap::fromImage(pictures->image.copy(), Qt::NoOpaqueDetection)
            : QPixmap::fromImage(std::move(display), Qt::NoOpaqueDetection);
    }
};

bool build_background(const QSize &size, Stages *stages, Building *building)
{
    // Written through its one reference: a second one would make the first write copy it.
    QImage &pattern = building->background;
    pattern = QImage(size, QImage::Format_RGB32);
    if (pattern.isNull())
        return true;
    return stages->run(size.height(), pattern.bytesPerLine(), [&pattern](int top, int rows) {
        paint_checkerboard_rows(&pattern, top, rows);
    });
}

// The display made from the picture's rows, in memory of its own: a pixmap sharing the
// picture's data would make the next stroke copy the whole picture. With `make_opaque`,
// each band of the picture has its alpha set first, while its rows are at hand.
bool build_display(Stages *stages, Building *building, bool make_opaque)
{
    QImage &image = building->image;
    const QImage::Format format = display_format(image.format());
    QImage &shown = building->display;
    shown = QImage(image.size(), format);
    if (shown.isNull())
        return true;
    const bool whole_bytes = image.depth() >= 8 && image.format() != QImage::Format_Indexed8;
    const auto band = [&](int top, int rows) {
        if (make_opaque) {
            for (int row = top; row < top + rows; ++row) {
                auto *pixels = reinterpret_cast<QRgb *>(image.scanLine(row));
                for (int x = 0; x < image.width(); ++x)
                    pixels[x] |= 0xff000000u;
            }
        }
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
    return stages->run(image.height(), shown.bytesPerLine(), band);
}

} // namespace

bool build_new_canvas(const QSize &size, LongWork *work, CanvasPictures *pictures)
{
    Stages stages(work, 3, size.height());
    Building building;
    QImage &image = building.image;
    image = QImage(size, QImage::Format_ARGB32);
    // Fully transparent is all zeros.
    if (!image.isNull()
        && !stages.run(size.height(), image.bytesPerLine(), [&image](int top, int rows) {
               std::memset(image.scanLine(top), 0, size_t(image.bytesPerLine()) * rows);
           }))
        return false;
    if (!build_background(size, &stages, &building) || !build_display(&stages, &building, false))
        return false;
    building.finish(size, pictures);
    return true;
}

bool build_opened_canvas(QImage picture, LongWork *work, CanvasPictures *pictures)
{
    const QSize size = picture.size();
    Stages stages(work, 2, size.height());
    Building building;
    // Whatever the file held, the canvas is 32-bit ARGB, so that the eraser leaves
    // transparency. 32-bit RGB holds the same bytes with an alpha the toolkit ignores: it is
    // relabelled in place, not copied, and its alpha made opaque a band at a time below.
    const bool opaque = picture.format() == QImage::Format_RGB32;
    if (opaque)
        picture.reinterpretAsFormat(QImage::Format_ARGB32);
    else if (picture.format() != QImage::Format_ARGB32)
        picture.convertTo(QImage::Format_ARGB32);
    building.image = std::move(picture);
    if (!build_background(size, &stages, &building) || !build_display(&stages, &building, opaque))
        return false;
    building.finish(size, pictures);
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
