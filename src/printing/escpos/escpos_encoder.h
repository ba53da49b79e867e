#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>

#include <utility>

// Collects one ESC/POS job in memory. Each call appends commands in the order it is
// made; bytes() hands out what was collected.
class EscPosEncoder
{
public:
    // Tall images go out in several raster blocks no taller than this: a single huge
    // block overflows the buffer of cheap printers.
    static constexpr int max_band_rows = 256;
    // Printers with the generic 0416:5011 ID garble what follows a raster block whose
    // row count is a multiple of this.
    static constexpr int bad_band_multiple = 48;

    // ESC @: back to the printer's power-on settings.
    EscPosEncoder &initialise();
    // Plain bytes, sent as they are (the caller adds the line feeds).
    EscPosEncoder &text(const QByteArray &ascii);
    // The picture as GS v 0 raster blocks, one dot per pixel, left aligned.
    // An empty picture appends nothing.
    EscPosEncoder &image(const QImage &picture);
    // Rows [first_row, first_row + rows) of a picture already reduced by to_one_bit, as one
    // GS v 0 block. The picture's width decides the row length, as in image().
    EscPosEncoder &raster_block(const QImage &mono, int first_row, int rows);
    // GS V 66 n: feed the last printed line past the cutter, then n more dots, then cut.
    EscPosEncoder &cut(int extra_feed_dots = 0);

    const QByteArray &bytes() const { return job_; }
    QByteArray take_bytes() { return std::move(job_); }
    // Where each GS v 0 block lies in bytes(), header included: [first, second).
    const QList<std::pair<qsizetype, qsizetype>> &raster_blocks() const { return blocks_; }

    // The picture as the printer renders it: composited over white paper and reduced
    // to one bit per dot. Format_Mono whose colour index 1 is black.
    static QImage to_one_bit(const QImage &picture);
    // Row counts of the raster blocks for a picture this tall, top to bottom.
    static QList<int> band_heights(int rows);

private:
    QByteArray job_;
    QList<std::pair<qsizetype, qsizetype>> blocks_;
};
