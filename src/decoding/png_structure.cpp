#include "decoding/byte_fields.h"
#include "decoding/image_structure.h"

#include <algorithm>

namespace {

// Deflate cannot expand one byte into more than 1032 (a 258-byte match in 2 bits).
constexpr qint64 max_deflate_ratio = 1032;

int channels_of(quint32 colour_type)
{
    switch (colour_type) {
    case 0: // grey
    case 3: // palette
        return 1;
    case 2: // RGB
        return 3;
    case 4: // grey and alpha
        return 2;
    case 6: // RGBA
        return 4;
    default:
        return 0;
    }
}

bool depth_allowed(quint32 colour_type, quint32 depth)
{
    switch (colour_type) {
    case 0:
        return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3:
        return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    default:
        return depth == 8 || depth == 16;
    }
}

} // namespace

ImageStructure read_png_structure(const QByteArray &bytes)
{
    const QByteArray format("png");
    const ByteFields fields(bytes);
    // The signature, then IHDR: always the first chunk, always 13 bytes.
    if (fields.be32(8) != 13 || !fields.matches(12, "IHDR", 4) || !fields.has(16, 13 + 4))
        return damaged_structure(format, QStringLiteral("Its PNG header is damaged."));
    const quint32 width = fields.be32(16);
    const quint32 height = fields.be32(20);
    const quint32 depth = fields.u8(24);
    const quint32 colour_type = fields.u8(25);
    const int channels = channels_of(colour_type);
    if (width == 0 || height == 0 || width > 0x7fffffffu || height > 0x7fffffffu || channels == 0
        || !depth_allowed(colour_type, depth) || fields.u8(26) != 0 || fields.u8(27) != 0
        || fields.u8(28) > 1)
        return damaged_structure(format, QStringLiteral("Its PNG header is damaged."));

    // The compressed picture data present bounds what inflating it can give.
    qint64 compressed = 0;
    for (qint64 at = 8; fields.has(at, 12);) {
        const qint64 length = fields.be32(at);
        if (fields.matches(at + 4, "IDAT", 4))
            compressed += length;
        if (fields.matches(at + 4, "IEND", 4))
            break;
        // Readers allocate a chunk before reading it.
        if (!fields.has(at + 8, length + 4))
            return damaged_structure(format,
                                     QStringLiteral("A part of the PNG file runs past its end."));
        at += 12 + length;
    }

    ImageStructure structure;
    structure.format = format;
    structure.decoded_bytes_per_pixel = depth == 16 ? 8 : 4;
    structure.size = QSize(int(width), int(height));
    // Without the filter byte of each row: a lower bound, interlaced or not.
    const long double picture_bytes = (long double)(width)*height * channels * depth / 8.0L;
    if (picture_bytes > (long double)(compressed)*max_deflate_ratio + 1024)
        structure.refusal = QStringLiteral("The file holds far less picture data than its "
                                           "size needs.");
    return structure;
}
