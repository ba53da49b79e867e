#include "decoding/byte_fields.h"
#include "decoding/image_structure.h"

#include <algorithm>

namespace {

// Every scan is a pass over all blocks of the components it covers, however little data
// it has: more scans than any encoder writes, or more passes over blocks than a 16384 x
// 16384 picture in the usual ten scans needs, only make opening slow.
constexpr int max_scans = 64;
constexpr qint64 max_scanned_blocks = qint64(1) << 26;

struct Component
{
    quint32 id = 0;
    int horizontal = 1;
    int vertical = 1;
};

struct Frame
{
    bool seen = false;
    bool progressive = false;
    int width = 0;
    int height = 0;
    int components = 0;
    Component component[4];
};

qint64 ceil_div(qint64 a, qint64 b)
{
    return (a + b - 1) / b;
}

// Blocks of 8 x 8 of one component; libjpeg pads the stored ones to whole sampling units.
qint64 component_blocks(const Frame &frame, int index, bool padded)
{
    int max_h = 1;
    int max_v = 1;
    for (int i = 0; i < frame.components; ++i) {
        max_h = std::max(max_h, frame.component[i].horizontal);
        max_v = std::max(max_v, frame.component[i].vertical);
    }
    const Component &c = frame.component[index];
    qint64 across = ceil_div(ceil_div(qint64(frame.width) * c.horizontal, max_h), 8);
    qint64 down = ceil_div(ceil_div(qint64(frame.height) * c.vertical, max_v), 8);
    if (padded) {
        across = ceil_div(across, c.horizontal) * c.horizontal;
        down = ceil_div(down, c.vertical) * c.vertical;
    }
    return across * down;
}

qint64 coefficient_blocks(const Frame &frame, bool padded)
{
    qint64 blocks = 0;
    for (int i = 0; i < frame.components; ++i)
        blocks += component_blocks(frame, i, padded);
    return blocks;
}

// Blocks a scan passes over: those of the components its header names.
qint64 scanned_blocks(const ByteFields &fields, qint64 at, const Frame &frame)
{
    const int count = int(fields.u8(at + 4));
    qint64 blocks = 0;
    for (int n = 0; n < count && n < 4; ++n) {
        const quint32 id = fields.u8(at + 5 + 2 * qint64(n));
        for (int i = 0; i < frame.components; ++i) {
            if (frame.component[i].id == id)
                blocks += component_blocks(frame, i, false);
        }
    }
    return blocks;
}

bool is_unsupported_frame(quint32 marker)
{
    // Lossless, hierarchical and arithmetic-coded frames.
    return marker == 0xc3 || (marker >= 0xc5 && marker <= 0xc7)
        || (marker >= 0xc9 && marker <= 0xcb) || (marker >= 0xcd && marker <= 0xcf);
}

bool read_frame(const ByteFields &fields, qint64 at, qint64 length, quint32 marker, Frame *frame)
{
    if (length < 8 || fields.u8(at + 4) != 8)
        return false;
    frame->seen = true;
    frame->progressive = marker == 0xc2;
    frame->height = int(fields.be16(at + 5));
    frame->width = int(fields.be16(at + 7));
    frame->components = int(fields.u8(at + 9));
    if (frame->width == 0 || frame->height == 0 || frame->components < 1 || frame->components > 4
        || length < 8 + 3 * frame->components)
        return false;
    for (int i = 0; i < frame->components; ++i) {
        const quint32 sampling = fields.u8(at + 11 + 3 * qint64(i));
        Component &c = frame->component[i];
        c.id = fields.u8(at + 10 + 3 * qint64(i));
        c.horizontal = int(sampling >> 4);
        c.vertical = int(sampling & 15);
        if (c.horizontal < 1 || c.horizontal > 4 || c.vertical < 1 || c.vertical > 4)
            return false;
    }
    return !fields.short_read();
}

// From the first byte after a scan's header to the marker that ends its entropy-coded
// data; restart markers and stuffed bytes are part of it.
qint64 end_of_scan_data(const ByteFields &fields, qint64 at)
{
    while (fields.has(at, 2)) {
        if (fields.u8(at) == 0xff) {
            const quint32 next = fields.u8(at + 1);
            if (next != 0x00 && next != 0xff && (next < 0xd0 || next > 0xd7))
                return at;
        }
        ++at;
    }
    return fields.size();
}

} // namespace

ImageStructure read_jpeg_structure(const QByteArray &bytes)
{
    const QByteArray format("jpeg");
    const ByteFields fields(bytes);
    Frame frame;
    int scans = 0;
    qint64 blocks_scanned = 0;
    qint64 entropy_bytes = 0;
    qint64 at = 2;
    while (fields.has(at, 2)) {
        if (fields.u8(at) != 0xff) { // stray bytes between segments, as libjpeg allows
            ++at;
            continue;
        }
        const quint32 marker = fields.u8(at + 1);
        if (marker == 0xff) { // fill byte
            ++at;
            continue;
        }
        if (marker == 0xd9) // end of picture
            break;
        if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7)) {
            at += 2;
            continue;
        }
        if (marker == 0xd8)
            return damaged_structure(format, QStringLiteral("Its JPEG structure is damaged."));
        const qint64 length = fields.be16(at + 2);
        if (length < 2 || !fields.has(at + 2, length))
            break; // truncated: the decoder stops here too
        if (is_unsupported_frame(marker))
            return damaged_structure(format,
                                     QStringLiteral("Its kind of JPEG compression is not "
                                                    "supported."));
        if (marker >= 0xc0 && marker <= 0xc2) {
            if (frame.seen || !read_frame(fields, at, length, marker, &frame))
                return damaged_structure(format,
                                         QStringLiteral("Its JPEG frame header is damaged."));
        } else if (marker == 0xda) {
            if (!frame.seen)
                return damaged_structure(format, QStringLiteral("Its JPEG structure is damaged."));
            blocks_scanned += scanned_blocks(fields, at, frame);
            if (++scans > max_scans || blocks_scanned > max_scanned_blocks)
                return damaged_structure(format, QStringLiteral("It has too many scans to open."));
            const qint64 data = at + 2 + length;
            at = end_of_scan_data(fields, data);
            entropy_bytes += at - data;
            continue;
        }
        at += 2 + length;
    }
    if (!frame.seen || scans == 0)
        return damaged_structure(format, QStringLiteral("It holds no complete JPEG picture."));

    ImageStructure structure;
    structure.format = format;
    structure.size = QSize(frame.width, frame.height);
    // Pictures of several scans keep every coefficient (2 bytes each) until the end.
    if (frame.progressive || scans > 1)
        structure.decoder_extra_bytes = coefficient_blocks(frame, true) * 64 * 2;
    // Each block of each component needs at least one bit of coded data.
    if (entropy_bytes * 8 < coefficient_blocks(frame, false))
        structure.refusal = QStringLiteral("The file holds far less picture data than its "
                                           "size needs.");
    return structure;
}
