#include "printing/escpos/job_preparation.h"

#include "core/enlarge_pixels.h"
#include "interaction/long_work.h"
#include "printing/escpos/escpos_encoder.h"

#include <QColorSpace>
#include <QCoreApplication>
#include <QList>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>

namespace receipt {

namespace {

// Enlarged rows of one unit of long work between two servings of the window.
constexpr qint64 kEnlargeBandPixels = LongWork::kUnitBytes / 4;
// How long one wait for the smooth scaling lasts before the window is served again.
constexpr std::chrono::milliseconds kScalingWait(10);
// Ordered dithering repeats every 16 rows: a band that starts on such a row reduces to the
// same dots as the whole picture does there.
constexpr int kDitherRows = 16;

// Each band goes through the same enlarge_pixels as a whole picture would, so the rows are
// the same; only their copy into the whole is extra.
QImage enlarge_in_bands(const QImage &picture, int factor, const KeepGoing &keep_going,
                        bool *cancelled)
{
    const qint64 row_pixels = qint64(picture.width()) * factor * factor;
    const int band_rows = int(std::clamp<qint64>(
        kEnlargeBandPixels / std::max<qint64>(row_pixels, 1), 1, picture.height()));
    QImage out;
    for (int y = 0; y < picture.height(); y += band_rows) {
        const int rows = std::min(band_rows, picture.height() - y);
        const QImage band = enlarge_pixels(picture.copy(0, y, picture.width(), rows), factor);
        if (band.isNull())
            return QImage();
        if (out.isNull()) {
            out = QImage(band.width(), picture.height() * factor, band.format());
            if (out.isNull())
                return QImage();
            out.setColorSpace(band.colorSpace());
        }
        const size_t row_bytes = size_t(band.width()) * 4;
        for (int r = 0; r < band.height(); ++r)
            std::memcpy(out.scanLine(y * factor + r), band.constScanLine(r), row_bytes);
        if (!keep_going()) {
            *cancelled = true;
            return QImage();
        }
    }
    return out;
}

// The smooth scaling is one call over the whole picture, since in bands it would blend
// differently at their edges. For the longest receipt it takes about a second, so it runs
// beside the interface thread, which waits for it in short steps and stays served. After
// a cancel the window is only kept painted until the scaling is over.
QImage scale_beside(QImage source, const KeepGoing &keep_going, bool *cancelled)
{
    std::packaged_task<QImage()> task(
        [source = std::move(source)] { return scale_for_print(source); });
    std::future<QImage> scaled = task.get_future();
    std::thread scaling(std::move(task));
    while (scaled.wait_for(kScalingWait) != std::future_status::ready) {
        if (*cancelled)
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        else if (!keep_going())
            *cancelled = true;
    }
    scaling.join();
    return scaled.get();
}

} // namespace

PreparedJob prepare_job(const QImage &picture, int factor, const KeepGoing &keep_going)
{
    PreparedJob prepared;
    bool cancelled = false;
    QImage source = picture;
    if (factor > 1) {
        source = enlarge_in_bands(picture, factor, keep_going, &cancelled);
        if (cancelled) {
            prepared.outcome = PreparedJob::Outcome::Cancelled;
            return prepared;
        }
        if (source.isNull()) {
            prepared.outcome = PreparedJob::Outcome::NoMemoryToEnlarge;
            return prepared;
        }
    }

    const QImage scaled = scale_beside(std::move(source), keep_going, &cancelled);
    if (cancelled) {
        prepared.outcome = PreparedJob::Outcome::Cancelled;
        return prepared;
    }
    if (scaled.isNull())
        return prepared;

    EscPosEncoder job;
    begin_job(job);
    int y = 0;
    for (const int rows : EscPosEncoder::band_heights(scaled.height())) {
        const int top = y - y % kDitherRows;
        const QImage band = through_png(scaled.copy(0, top, scaled.width(), y + rows - top));
        if (band.isNull())
            return prepared;
        job.raster_block(EscPosEncoder::to_one_bit(band), y - top, rows);
        y += rows;
        if (!keep_going()) {
            prepared.outcome = PreparedJob::Outcome::Cancelled;
            return prepared;
        }
    }
    prepared.job = end_job(job);
    prepared.outcome = PreparedJob::Outcome::Ready;
    return prepared;
}

} // namespace receipt
