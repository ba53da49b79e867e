#include "printing/escpos/job_preparation.h"

#include "core/enlarge_pixels.h"
#include "printing/escpos/escpos_encoder.h"

#include <QColorSpace>
#include <QList>

#include <algorithm>
#include <cstring>

namespace receipt {

namespace {

// About 4 MB of enlarged rows between two servings of the window.
constexpr qint64 kEnlargeBandPixels = qint64(1) << 20;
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

    // One call: a smooth scaling cut into bands would blend differently at their edges.
    const QImage scaled = scale_for_print(source);
    source = QImage();
    if (scaled.isNull())
        return prepared;
    if (!keep_going()) {
        prepared.outcome = PreparedJob::Outcome::Cancelled;
        return prepared;
    }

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
