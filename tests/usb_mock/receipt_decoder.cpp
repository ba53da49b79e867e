/*
 * Reads an ESC/POS job into a list of parts (initialise, merged text runs, raster blocks, cuts) so
 * tests can check what was sent. decode_receipt walks the job command by command and stops at the
 * first byte or command it cannot read, putting its position in error while keeping the parts read
 * before it. Each raster block becomes a QImage by wrapping its body as a binary PBM and letting
 * Qt decode it. picture stacks those images, and dot_rows and black_share read them back, counting
 * a pixel as black when its grey value is under 128.
 */
#include "receipt_decoder.h"

#include <QPainter>

#include <algorithm>

int DecodedReceipt::raster_blocks() const
{
    return int(std::count_if(parts.cbegin(), parts.cend(),
                             [](const ReceiptPart &p) { return p.kind == ReceiptPart::Raster; }));
}

QList<int> DecodedReceipt::band_heights() const
{
    QList<int> heights;
    for (const ReceiptPart &p : parts) {
        if (p.kind == ReceiptPart::Raster)
            heights.append(p.raster.height());
    }
    return heights;
}

// The picture is as wide as the widest band and as tall as all bands together; narrower bands sit
// at the left with white to their right.
QImage DecodedReceipt::picture() const
{
    int width = 0;
    int height = 0;
    for (const ReceiptPart &p : parts) {
        if (p.kind == ReceiptPart::Raster) {
            width = std::max(width, p.raster.width());
            height += p.raster.height();
        }
    }
    QImage out(width, height, QImage::Format_RGB32);
    out.fill(Qt::white);
    QPainter painter(&out);
    int y = 0;
    for (const ReceiptPart &p : parts) {
        if (p.kind == ReceiptPart::Raster) {
            painter.drawImage(0, y, p.raster);
            y += p.raster.height();
        }
    }
    return out;
}

DecodedReceipt decode_receipt(const QByteArray &job)
{
    DecodedReceipt out;
    const auto byte_at = [&job](qsizetype i) { return int(uchar(job.at(i))); };
    qsizetype i = 0;
    // The loop ends on the first error, which is why some branches below set error without a
    // break.
    while (i < job.size() && out.error.isEmpty()) {
        const int b = byte_at(i);
        if (b == 0x1b) {
            if (i + 1 < job.size() && job.at(i + 1) == '@') {
                out.parts.append({ReceiptPart::Initialise, {}, {}, 0, 0, 0});
                i += 2;
            } else {
                out.error = QStringLiteral("unknown ESC command at %1").arg(i);
            }
        } else if (b == 0x1d) {
            if (i + 1 >= job.size()) {
                out.error = QStringLiteral("GS cut short at %1").arg(i);
            } else if (job.at(i + 1) == 'v') {
                // The header GS v 0 m xL xH yL yH is 8 bytes, and its third byte must be the
                // character '0'.
                if (i + 8 > job.size() || job.at(i + 2) != '0') {
                    out.error = QStringLiteral("bad GS v header at %1").arg(i);
                    break;
                }
                const int mode = byte_at(i + 3);
                // Sizes are little-endian: xL 0x30 and xH 0x00 give 48 bytes a row, that is 384
                // dots.
                const int row_bytes = byte_at(i + 4) + 256 * byte_at(i + 5);
                const int rows = byte_at(i + 6) + 256 * byte_at(i + 7);
                // Computed in qsizetype so the largest announced block, 65535 by 65535, cannot
                // overflow.
                const qsizetype body = qsizetype(row_bytes) * rows;
                if (mode != 0 || row_bytes == 0 || rows == 0) {
                    out.error = QStringLiteral("odd GS v 0 block at %1").arg(i);
                    break;
                }
                if (i + 8 + body > job.size()) {
                    out.error = QStringLiteral("GS v 0 block at %1 announces %2 bytes, %3 follow")
                                    .arg(i)
                                    .arg(body)
                                    .arg(job.size() - i - 8);
                    break;
                }
                // The body is byte for byte a binary PBM of the same size.
                const QByteArray pbm = "P4\n" + QByteArray::number(row_bytes * 8) + ' '
                    + QByteArray::number(rows) + '\n' + job.mid(i + 8, body);
                ReceiptPart part {ReceiptPart::Raster, {}, QImage::fromData(pbm, "PBM"),
                                  row_bytes,           0,  0};
                if (part.raster.isNull()) {
                    out.error = QStringLiteral("GS v 0 block at %1 does not decode").arg(i);
                    break;
                }
                out.parts.append(part);
                i += 8 + body;
            } else if (job.at(i + 1) == 'V') {
                if (i + 2 >= job.size()) {
                    out.error = QStringLiteral("GS V cut short at %1").arg(i);
                    break;
                }
                const int mode = byte_at(i + 2);
                // Only modes 65 and 66 carry a feed byte n: 1D 56 42 10 gives a cut with mode 66
                // and feed 16 and moves i by 4, while 1D 56 01 moves it by 3.
                const bool with_feed = mode == 65 || mode == 66;
                if (with_feed && i + 3 >= job.size()) {
                    out.error = QStringLiteral("GS V %1 without n at %2").arg(mode).arg(i);
                    break;
                }
                out.parts.append(
                    {ReceiptPart::Cut, {}, {}, 0, mode, with_feed ? byte_at(i + 3) : 0});
                i += with_feed ? 4 : 3;
            } else {
                out.error = QStringLiteral("unknown GS command at %1").arg(i);
            }
        } else if (b == 0x0a || (b >= 0x20 && b < 0x7f)) {
            // Printable bytes and line feeds join the preceding Text part; any command in between
            // starts a new one.
            if (out.parts.isEmpty() || out.parts.last().kind != ReceiptPart::Text)
                out.parts.append({ReceiptPart::Text, {}, {}, 0, 0, 0});
            out.parts.last().text.append(char(b));
            ++i;
        } else {
            out.error = QStringLiteral("unexpected byte 0x%1 at %2").arg(b, 2, 16).arg(i);
        }
    }
    return out;
}

// A negative width means the picture's own width; a larger width pads each row with '0', and a
// smaller one cuts the row off.
QList<QByteArray> dot_rows(const QImage &picture, int width)
{
    if (width < 0)
        width = picture.width();
    QList<QByteArray> rows;
    for (int y = 0; y < picture.height(); ++y) {
        QByteArray row(width, '0');
        for (int x = 0; x < width && x < picture.width(); ++x) {
            if (qGray(picture.pixel(x, y)) < 128)
                row[x] = '1';
        }
        rows.append(row);
    }
    return rows;
}

// Both edges of the area are included; an empty area gives 0 rather than a division by zero.
double black_share(const QImage &picture, const QRect &area)
{
    qint64 black = 0;
    qint64 all = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            ++all;
            if (qGray(picture.pixel(x, y)) < 128)
                ++black;
        }
    }
    return all ? double(black) / double(all) : 0.0;
}
