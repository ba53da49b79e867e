#include "decoding/byte_fields.h"
#include "decoding/image_structure.h"

#include <algorithm>

namespace {

// Pixels that LZW data of this many bytes can give at most: the n-th code after a clear
// stands for at most n + 1 pixels, codes widen as the table grows, and a full table
// (4096 entries) gives at most 4096 pixels for every 12 bits.
qint64 max_lzw_pixels(qint64 data_bytes, int minimum_code_size)
{
    qint64 bits = data_bytes * 8;
    int width = std::max(minimum_code_size, 1) + 1;
    qint64 table = (qint64(1) << std::max(minimum_code_size, 1)) + 2;
    qint64 pixels = 0;
    for (qint64 string = 1; bits >= width && table < 4096; ++string) {
        bits -= width;
        pixels += string;
        ++table;
        if (table >= (qint64(1) << width) && width < 12)
            ++width;
    }
    return pixels + bits / 12 * 4096;
}

// Skips the data sub-blocks that start at *at; returns the bytes of data they hold and
// whether their terminator came before the end of the file.
qint64 skip_sub_blocks(const ByteFields &fields, qint64 *at, bool *complete)
{
    qint64 data = 0;
    *complete = false;
    while (fields.has(*at, 1)) {
        const qint64 length = fields.u8(*at);
        *at += 1 + length;
        if (length == 0) {
            *complete = true;
            break;
        }
        data += std::min(length, std::max<qint64>(fields.size() - *at + length, 0));
    }
    return data;
}

} // namespace

ImageStructure read_gif_structure(const QByteArray &bytes)
{
    const QByteArray format("gif");
    const ByteFields fields(bytes);
    const QString damaged = QStringLiteral("Its GIF structure is damaged.");
    // A side of 0 is taken from the first picture, as the reader does.
    int width = int(fields.le16(6));
    int height = int(fields.le16(8));
    const quint32 flags = fields.u8(10);
    if (fields.short_read())
        return damaged_structure(format, damaged);
    qint64 at = 13;
    const qint64 global_entries = (flags & 0x80) ? qint64(1) << ((flags & 7) + 1) : 0;
    at += 3 * global_entries;

    // Only the first picture is read: find it and the amount of its data.
    qint64 picture_data = -1;
    int minimum_code_size = 0;
    QRect picture_area;
    bool local_colours = false;
    while (picture_data < 0 && fields.has(at, 1)) {
        const quint32 introducer = fields.u8(at);
        if (introducer == 0x21) { // extension: label, then sub-blocks
            at += 2;
            bool complete = false;
            skip_sub_blocks(fields, &at, &complete);
            if (!complete)
                return damaged_structure(format, damaged);
        } else if (introducer == 0x2c) { // image descriptor
            const int frame_width = int(fields.le16(at + 5));
            const int frame_height = int(fields.le16(at + 7));
            const quint32 frame_flags = fields.u8(at + 9);
            if (fields.short_read() || frame_width == 0 || frame_height == 0)
                return damaged_structure(format, damaged);
            picture_area = QRect(int(fields.le16(at + 1)), int(fields.le16(at + 3)), frame_width,
                                 frame_height);
            if (width == 0)
                width = picture_area.right() + 1;
            if (height == 0)
                height = picture_area.bottom() + 1;
            at += 10;
            local_colours = frame_flags & 0x80;
            if (local_colours)
                at += 3 * (qint64(1) << ((frame_flags & 7) + 1));
            minimum_code_size = int(fields.u8(at));
            if (fields.short_read() || minimum_code_size > 11)
                return damaged_structure(format, damaged);
            ++at;
            bool complete = false; // a truncated picture is read as far as it goes
            picture_data = skip_sub_blocks(fields, &at, &complete);
        } else {
            break;
        }
    }
    if (picture_data < 0)
        return damaged_structure(format, QStringLiteral("It holds no GIF picture."));

    ImageStructure structure;
    structure.format = format;
    structure.size = QSize(width, height);
    // Qt's reader fills the screen around a first picture that has a palette of its own
    // with memory it never set; the rest of the screen shows the background colour of
    // the file's palette, as it does for a picture without one.
    const QRect screen(0, 0, width, height);
    if (local_colours && !picture_area.contains(screen)) {
        structure.defined_area = picture_area & screen;
        const qint64 index = fields.u8(11);
        structure.background = index < global_entries
            ? QColor(int(fields.u8(13 + 3 * index)), int(fields.u8(14 + 3 * index)),
                     int(fields.u8(15 + 3 * index)))
            : QColor(Qt::transparent);
    }
    // The reader fills the whole logical screen from the first picture. A screen of a few
    // megapixels costs little whatever the data, and a small sprite on a larger screen is
    // a real GIF: only screens that would cost real memory must be earned by the data.
    constexpr qint64 kScreenAlwaysAllowed = qint64(1) << 22;
    if (qint64(width) * height
        > std::max(kScreenAlwaysAllowed, max_lzw_pixels(picture_data, minimum_code_size)))
        structure.refusal = QStringLiteral("The file holds far less picture data than its "
                                           "size needs.");
    return structure;
}
