#include "printing/escpos/escpos_encoder.h"

#include <QPainter>

#include <algorithm>

namespace {

constexpr char ESC = 0x1b;
constexpr char GS = 0x1d;
// Widest row a GS v 0 header can announce, in bytes.
constexpr int kMaxRowBytes = 0xffff;

void append_u16(QByteArray &out, int value)
{
    out.append(char(value & 0xff));
    out.append(char((value >> 8) & 0xff));
}

} // namespace

EscPosEncoder &EscPosEncoder::initialise()
{
    job_.append(ESC);
    job_.append('@');
    return *this;
}

EscPosEncoder &EscPosEncoder::text(const QByteArray &ascii)
{
    job_.append(ascii);
    return *this;
}

EscPosEncoder &EscPosEncoder::cut(int extra_feed_dots)
{
    job_.append(GS);
    job_.append('V');
    job_.append(char(66));
    job_.append(char(std::clamp(extra_feed_dots, 0, 255)));
    return *this;
}

QImage EscPosEncoder::to_one_bit(const QImage &picture)
{
    if (picture.isNull())
        return QImage();

    // Transparent pixels are bare paper.
    QImage paper(picture.size(), QImage::Format_RGB32);
    paper.fill(Qt::white);
    {
        QPainter painter(&paper);
        painter.drawImage(0, 0, picture);
    }

    // Ordered dithering: pixel art is flat areas of one colour with hard edges. A fixed
    // threshold pattern gives every area of one colour the same even texture wherever it
    // lies and keeps the edges where they are, while error diffusion carries each area's
    // error into its neighbours, so equal colours print with different, wandering grain
    // and edges fray. Solid black and white stay solid either way.
    QImage mono = paper.convertToFormat(QImage::Format_Mono, Qt::MonoOnly | Qt::OrderedDither);
    if (qGray(mono.color(1)) > qGray(mono.color(0))) {
        // A 1 bit must be a black dot.
        mono.invertPixels();
        mono.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    }
    return mono;
}

QList<int> EscPosEncoder::band_heights(int rows)
{
    QList<int> bands;
    int left = rows;
    while (left > 0) {
        int band = std::min(left, max_band_rows);
        // One row less here leaves the rest for a further, short band.
        if (band % bad_band_multiple == 0)
            band -= 1;
        bands.append(band);
        left -= band;
    }
    return bands;
}

EscPosEncoder &EscPosEncoder::image(const QImage &picture)
{
    if (picture.isNull() || picture.width() <= 0 || picture.height() <= 0)
        return *this;

    const QImage mono = to_one_bit(picture);
    const QList<int> bands = band_heights(mono.height());
    const qsizetype row_bytes = std::min((mono.width() + 7) / 8, kMaxRowBytes);
    job_.reserve(job_.size() + row_bytes * mono.height() + 8 * bands.size());
    int y = 0;
    for (const int band : bands) {
        raster_block(mono, y, band);
        y += band;
    }
    return *this;
}

EscPosEncoder &EscPosEncoder::raster_block(const QImage &mono, int first_row, int rows)
{
    if (mono.isNull() || rows <= 0 || first_row < 0 || first_row + rows > mono.height())
        return *this;
    const int row_bytes = std::min((mono.width() + 7) / 8, kMaxRowBytes);
    const int width = std::min(mono.width(), row_bytes * 8);
    // Bits past the right edge are padding in the image and must print as paper.
    const unsigned char last_mask = width % 8 == 0 ? 0xff : (0xff << (8 - width % 8)) & 0xff;

    const qsizetype start = job_.size();
    job_.append(GS);
    job_.append('v');
    job_.append('0');
    job_.append(char(0)); // normal size
    append_u16(job_, row_bytes);
    append_u16(job_, rows);
    for (int y = first_row; y < first_row + rows; ++y) {
        const auto *line = reinterpret_cast<const char *>(mono.constScanLine(y));
        job_.append(line, row_bytes - 1);
        job_.append(char(line[row_bytes - 1] & last_mask));
    }
    blocks_.append({start, job_.size()});
    return *this;
}
