#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>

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
// Each pixel repeated factor x factor times: hard edges, exact at every factor.
QImage enlarge(const QImage &picture, int factor);

// The box a picture is fitted into: printer_width wide, height * (576 / width) high
// (truncated).
QSize print_box(const QSize &picture);
// The picture fitted smoothly into its box. Null when the box is empty or the picture
// does not fit in memory.
QImage scale_for_print(const QImage &picture);
// The picture written as PNG into memory and read back.
QImage through_png(const QImage &picture);
// The whole ESC/POS job: frame, picture, thanks, cut.
QByteArray compose(const QImage &printable);

} // namespace receipt
