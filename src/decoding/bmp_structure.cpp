/*
 * Reads a BMP's headers into an ImageStructure with its format and sides, refusing unknown header
 * sizes, bit depths or compressions as damage. A file too short for its sides keeps its structure
 * but carries a refusal.
 */
#include "decoding/byte_fields.h"
#include "decoding/image_structure.h"

#include <cstdlib>

namespace {

// Run-length codes give at most 255 pixels for every 2 bytes.
constexpr qint64 max_run_length_pixels_per_byte = 128;

constexpr quint32 compression_none = 0;
constexpr quint32 compression_rle8 = 1;
constexpr quint32 compression_rle4 = 2;
constexpr quint32 compression_bit_fields = 3;
constexpr quint32 compression_alpha_bit_fields = 6;

bool known_info_size(quint32 size)
{
    return size == 12 || size == 40 || size == 52 || size == 56 || size == 64 || size == 108
        || size == 124;
}

// Run-length codes go only with their own depth, bit fields with 16 or 32 bits; any other
// compression value is refused.
bool known_layout(quint32 bits, quint32 compression)
{
    switch (compression) {
    case compression_none:
        return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
    case compression_rle8:
        return bits == 8;
    case compression_rle4:
        return bits == 4;
    case compression_bit_fields:
    case compression_alpha_bit_fields:
        return bits == 16 || bits == 32;
    default:
        return false;
    }
}

} // namespace

ImageStructure read_bmp_structure(const QByteArray &bytes)
{
    const QByteArray format("bmp");
    const ByteFields fields(bytes);
    const QString damaged = QStringLiteral("Its BMP header is damaged.");
    // The info header follows the 14-byte file header and opens with its own size, which must be
    // fully present.
    const quint32 info_size = fields.le32(14);
    if (!known_info_size(info_size) || !fields.has(14, info_size))
        return damaged_structure(format, damaged);

    qint64 width = 0;
    qint64 height = 0;
    quint32 bits = 0;
    quint32 compression = compression_none;
    if (info_size == 12) { // OS/2 1.x: unsigned 16-bit sides
        width = fields.le16(18);
        height = fields.le16(20);
        bits = fields.le16(24);
    } else {
        // Read as signed, so a stored 0xffffffff becomes -1 and fails the check below.
        width = qint32(fields.le32(18));
        height = qint32(fields.le32(22)); // negative: rows stored top-down
        bits = fields.le16(28);
        compression = fields.le32(30);
    }
    height = std::llabs(height);
    if (width <= 0 || height <= 0 || width > 0x7fffffff || height > 0x7fffffff
        || !known_layout(bits, compression))
        return damaged_structure(format, damaged);

    ImageStructure structure;
    structure.format = format;
    structure.size = QSize(int(width), int(height));
    const qint64 data_bytes = fields.size() - 14 - info_size;
    const qint64 pixels = width * height;
    const bool run_length = compression == compression_rle8 || compression == compression_rle4;
    // Rows pad to whole 32-bit words: 3 pixels at 24 bits take (72 + 31) / 32 * 4 = 12 bytes.
    const qint64 row_bytes = (width * bits + 31) / 32 * 4;
    // long double keeps row_bytes * height from overflowing; a run-length 1000 x 1000 picture
    // needs at least 1000000 / 128 = 7812.5 bytes.
    const long double needed = run_length ? (long double)(pixels) / max_run_length_pixels_per_byte
                                          : (long double)(row_bytes)*height;
    if (needed > data_bytes + 1)
        structure.refusal = QStringLiteral("The file holds far less picture data than its "
                                           "size needs.");
    return structure;
}
