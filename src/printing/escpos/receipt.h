#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QSize>

#include <utility>

class EscPosEncoder;

// The receipt the Print command sends, apart from the USB side.
namespace receipt {

// Dots across the paper of the 80 mm printer.
constexpr int printer_width = 576;
// Canvases narrower than this are enlarged with hard edges before printing.
constexpr int enlargement_threshold = 200;
constexpr int scale_factor = 20;
// The enlarged copy of a narrow canvas stays within this many pixels, so that a tall
// narrow canvas cannot exhaust memory; past it the factor shrinks.
constexpr qint64 max_enlarged_pixels = qint64(1) << 26;
// The longest picture printed, in dots (8 m of paper).
constexpr int max_print_rows = 65535;

// Whole factor by which a narrow canvas is enlarged before printing (1 for wide ones).
int enlargement_for(const QSize &canvas);

// The box a picture is fitted into: printer_width wide, height * (576 / width) high
// (truncated).
QSize print_box(const QSize &picture);
// Whether a box can be printed: at least one dot high, at most max_print_rows.
enum class Fit { Fits, LessThanADot, TooLong };
Fit fit_of(const QSize &box);
// The picture fitted smoothly into its box. Null when the box is empty or the picture
// does not fit in memory.
QImage scale_for_print(const QImage &picture);
// The picture written as PNG into memory and read back, at any size that fits in memory.
// The picture is let go once written, so that its copy does not stay beside the PNG data
// and the picture read back.
QImage through_png(QImage picture);

// A composed job and where its pictures lie in it.
struct Job
{
    QByteArray bytes;
    // [first, second) of each raster block, header included.
    QList<std::pair<qsizetype, qsizetype>> raster_blocks;
    // Where the closing cut begins.
    qsizetype cut_at = 0;

    // Whether a transfer that ended after this many bytes left the printer inside a raster
    // block, taking whatever comes next as dots.
    bool ends_inside_raster(qsizetype sent) const;
    // What brings the printer back in step after it took only the first `sent` bytes: the
    // rest of a command or raster block it is inside (the block's dots as paper), then the
    // job's own feed and cut, so that the next job starts on fresh paper. Empty when nothing
    // was taken or the whole job was.
    QByteArray finish_after(qsizetype sent) const;
};

// The parts of the job around the picture: the frame, then after it the thanks and the
// cut.
void begin_job(EscPosEncoder &job);
Job end_job(EscPosEncoder &job);

} // namespace receipt
