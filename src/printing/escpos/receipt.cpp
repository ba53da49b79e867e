/*
 * Sizes a canvas for the paper, scales it, round-trips it through PNG and frames the encoded
 * picture in a job whose raster blocks and cut position are recorded. finish_after uses those
 * positions to bring a printer that took only part of a job back to a line start before the cut.
 */
#include "printing/escpos/receipt.h"

#include "core/reader_allocation_limit.h"
#include "printing/escpos/escpos_encoder.h"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>

#include <algorithm>
#include <limits>

namespace receipt {

namespace {

// ESC @ and the GS v 0 header ahead of a block's dots.
constexpr qsizetype kSetupBytes = 2;
constexpr qsizetype kRasterHeaderBytes = 8;

QByteArray frame_line()
{
    return QByteArray(47, '#') + '\n';
}

} // namespace

// Example: a 100 by 10000 canvas has 1,000,000 pixels, and factor 20 would give 400 million. The
// loop steps down to 8, where 64 million stays under 2^26; 9 would give 81 million.
int enlargement_for(const QSize &canvas)
{
    if (canvas.width() >= enlargement_threshold || canvas.isEmpty())
        return 1;
    const qint64 pixels = qint64(canvas.width()) * canvas.height();
    int factor = scale_factor;
    while (factor > 1 && pixels * factor * factor > max_enlarged_pixels)
        --factor;
    return factor;
}

QSize print_box(const QSize &picture)
{
    if (picture.width() <= 0 || picture.height() <= 0)
        return QSize(printer_width, 0);
    // Computed in double so that tall pictures cannot overflow int: a 100 by 150 picture gives 150
    // * 5.76 = 864 rows.
    const double height = picture.height() * (double(printer_width) / picture.width());
    return QSize(printer_width, int(std::min(height, double(std::numeric_limits<int>::max()))));
}

Fit fit_of(const QSize &box)
{
    // A 2000 by 1 picture maps to 0.288 of a row, truncated to 0.
    if (box.height() <= 0)
        return Fit::LessThanADot;
    return box.height() > max_print_rows ? Fit::TooLong : Fit::Fits;
}

QImage scale_for_print(const QImage &picture)
{
    const QSize box = print_box(picture.size());
    if (fit_of(box) != Fit::Fits)
        return QImage();
    return picture.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

QImage through_png(QImage picture)
{
    if (picture.isNull())
        return QImage();
    // Read back as 32 bits a pixel, whatever the picture's own depth.
    const qint64 read_back_bytes = qint64(picture.width()) * picture.height() * 4;
    QByteArray png;
    {
        QBuffer out(&png);
        out.open(QIODevice::WriteOnly);
        QImageWriter writer(&out, "png");
        // The data never leaves memory: deflate as lightly as possible.
        writer.setCompression(0);
        if (!writer.write(picture))
            return QImage();
    }
    picture = QImage();

    QBuffer in(&png);
    in.open(QIODevice::ReadOnly);
    QImageReader reader(&in, "png");
    const ReaderAllocationLimit limit(read_back_bytes);
    return reader.read();
}

bool Job::ends_inside_raster(qsizetype sent) const
{
    for (const auto &[first, end] : raster_blocks) {
        // Strict bounds: a transfer that stopped exactly at a block's start or end is between
        // commands.
        if (sent > first && sent < end)
            return true;
    }
    return false;
}

QByteArray Job::finish_after(qsizetype sent) const
{
    if (sent <= 0 || sent >= bytes.size())
        return QByteArray();
    if (sent >= cut_at)
        return bytes.mid(sent);
    // Only the set-up, nothing on paper yet: completing ESC @ is all it takes.
    if (sent < kSetupBytes)
        return bytes.mid(sent, kSetupBytes - sent);

    QByteArray rest;
    bool line_start = bytes.at(sent - 1) == '\n';
    for (const auto &[first, end] : raster_blocks) {
        // A block that has just ended leaves the printer at a line start.
        if (sent == end)
            line_start = true;
        if (sent <= first || sent >= end)
            continue;
        // Example: a block of 10 rows of 72 bytes at [100, 828) that was cut off at 500 has its
        // data start at 108 and needs 828 - 500 = 328 zero bytes.
        const qsizetype data_start = first + kRasterHeaderBytes;
        if (sent < data_start)
            rest += bytes.mid(sent, data_start - sent);
        // Zero bits are paper: the rows left out print white.
        rest += QByteArray(end - std::max(sent, data_start), '\0');
        line_start = true;
        break;
    }
    // The cut only works at the start of a line.
    if (!line_start)
        rest += '\n';
    // Text between the interrupted point and cut_at, such as the thanks lines, is not sent again;
    // only the cut follows.
    return rest + bytes.mid(cut_at);
}

void begin_job(EscPosEncoder &job)
{
    job.initialise().text(frame_line()).text("\n");
}

Job end_job(EscPosEncoder &job)
{
    job.text("\n").text(frame_line()).text("### Thanks for using Marvek's pixel editor. ###\n");
    // Recorded before the cut is appended, so bytes.mid(cut_at) is the cut command alone.
    const qsizetype cut_at = job.bytes().size();
    job.cut();
    const QList<std::pair<qsizetype, qsizetype>> blocks = job.raster_blocks();
    return Job {job.take_bytes(), blocks, cut_at};
}

} // namespace receipt
