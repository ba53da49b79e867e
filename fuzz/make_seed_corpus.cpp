// Writes the seed corpora of the fuzz targets: small valid PNG, JPEG, BMP and GIF files in
// the variants the readers treat differently, and a few size-field texts. Qt writes the
// PNG and JPEG variants it can; interlaced PNG, the BMP layouts and every GIF are built
// byte by byte here, since Qt writes none of them.
//   make_seed_corpus <image folder> <size-text folder>

#include "file_bytes.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QtEndian>

#include <cstdio>
#include <functional>

namespace {

// Assigned by main before write_images runs; save writes every image file into this folder, so no
// image may be saved before main sets it.
QDir image_dir;

// Replaces any file of that name; a failed open or a short write ends the program with status 1,
// so a corpus is never left with a truncated seed.
void save(const QString &name, const QByteArray &bytes)
{
    QFile file(image_dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(file.fileName()));
        std::exit(1);
    }
}

// Encodes through QImageWriter into memory, so the same bytes could be saved or inspected; any
// failure to encode exits with status 1.
QByteArray encoded(const QImage &picture, const char *format,
                   const std::function<void(QImageWriter &)> &options = {})
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    // Runs before write, so the quality, compression, progressive or text settings it makes apply
    // to this one picture.
    if (options)
        options(writer);
    if (!writer.write(picture)) {
        std::fprintf(stderr, "cannot encode %s\n", format);
        std::exit(1);
    }
    return bytes;
}

// Gradients and a few hard edges, so that every variant has several colours.
QImage pattern(int width, int height, bool alpha)
{
    QImage picture(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // The alpha ramps across each row: at width 13, x = 0 gives 0 and x = 12 gives 12 *
            // 255 / 12 = 255. The std::max keeps a one-pixel-wide picture from dividing by zero.
            const int a = alpha ? (x * 255 / std::max(1, width - 1)) : 255;
            picture.setPixel(x, y, qRgba(x * 37 % 256, y * 53 % 256, (x ^ y) * 16 % 256, a));
        }
    }
    // Opaque patterns are handed over as RGB32, so their encoders see a picture with no alpha
    // channel.
    return alpha ? picture : picture.convertToFormat(QImage::Format_RGB32);
}

QImage palette_pattern(int width, int height, int colours)
{
    // Index (x + 2y) % colours: with 5 colours, x = 3 and y = 2 give 7 % 5 = 2, so neighbouring
    // rows start on different entries.
    QImage picture(width, height, QImage::Format_Indexed8);
    QVector<QRgb> table;
    for (int i = 0; i < colours; ++i)
        table << qRgb(i * 255 / std::max(1, colours - 1), 255 - i * 40 % 256, i * 90 % 256);
    picture.setColorTable(table);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            picture.setPixel(x, y, uint((x + 2 * y) % colours));
    }
    return picture;
}

// An Adam7-interlaced 8-bit RGBA PNG, every row unfiltered.
QByteArray interlaced_png(const QImage &picture)
{
    // Each pass is {first column, first row, column step, row step} of Adam7. A pass whose first
    // column lies past the width has no pixels at all and is skipped; a first row past the height
    // already yields no rows in the loop.
    static const int passes[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                     {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    QByteArray raw;
    for (const auto &pass : passes) {
        if (pass[0] >= picture.width())
            continue;
        for (int y = pass[1]; y < picture.height(); y += pass[3]) {
            // Filter type 0, meaning none, opens every row of every pass.
            raw += '\0';
            for (int x = pass[0]; x < picture.width(); x += pass[2]) {
                const QRgb pixel = picture.pixel(x, y);
                raw += char(qRed(pixel));
                raw += char(qGreen(pixel));
                raw += char(qBlue(pixel));
                raw += char(qAlpha(pixel));
            }
        }
    }
    // After width and height: bit depth 8, colour type 6 (RGBA), compression 0, filter 0 and
    // interlace method 1 (Adam7).
    const QByteArray header = be32(quint32(picture.width())) + be32(quint32(picture.height()))
        + QByteArray::fromHex("0806000001");
    // qCompress puts a 4-byte length ahead of its zlib stream; mid(4) drops it, so IDAT holds the
    // zlib data alone.
    return QByteArray::fromHex("89504e470d0a1a0a") + png_chunk("IHDR", header)
        + png_chunk("IDAT", qCompress(raw).mid(4)) + png_chunk("IEND", QByteArray());
}

// The header variant and pixel coding one BMP seed uses; bmp and bmp_rows both read it, so a
// layout must agree with itself, for example compression 1 only at 8 bits and compression 2 only
// at 4.
struct BmpLayout
{
    int bits;
    int compression; // 0 none, 1 RLE8, 2 RLE4, 3 bit fields
    bool top_down;
    int info_size; // 12 (OS/2), 40, 108 or 124
};

// Pixel rows of a small BMP: index (x + y) % colours, or a colour pattern at 16 bits and up.
QByteArray bmp_rows(int width, int height, const BmpLayout &layout)
{
    QByteArray rows;
    for (int row = 0; row < height; ++row) {
        // BMP stores rows bottom-up unless top_down; y is the picture row, so every layout shows
        // the same pattern.
        const int y = layout.top_down ? row : height - 1 - row;
        QByteArray line;
        // At width 13: run = 6, literal = 7, then 00 00 ends the line. In RLE4 the run byte 0x12
        // alternates indices 1 and 2.
        if (layout.compression == 1 || layout.compression == 2) {
            // A run of index 1, then literal pixels, then the end of the line.
            const int run = width / 2;
            line += char(run);
            line += char(layout.compression == 1 ? 1 : 0x12);
            const int literal = width - run;
            // Absolute mode needs a count of at least 3, since counts 0, 1 and 2 after a zero byte
            // are escapes; shorter remainders become a second run of index 2 instead.
            if (literal >= 3) {
                line += '\0';
                line += char(literal);
                QByteArray values;
                for (int x = 0; x < literal; ++x) {
                    const int index = (x + y) % (layout.compression == 1 ? 256 : 16);
                    if (layout.compression == 1)
                        values += char(index);
                    else if (x % 2 == 0)
                        values += char(index << 4);
                    else
                        values[values.size() - 1] = char(values.back() | index);
                }
                line += values;
                // Absolute data is padded to an even byte count: at 8 bits, 7 values take 7 bytes
                // and gain one zero; at 4 bits, 7 values take 4 bytes and need none.
                if (values.size() % 2)
                    line += '\0';
            } else {
                line += char(literal);
                line += char(2);
            }
            line += QByteArray::fromHex("0000");
            rows += line;
            continue;
        }
        // Uncompressed pixels at 8 bits or fewer are packed with the first pixel in the high bits
        // of each byte.
        quint32 bits_buffer = 0;
        int bits_held = 0;
        for (int x = 0; x < width; ++x) {
            const quint32 r = quint32(x * 40 % 256), g = quint32(y * 60 % 256), b = 128;
            if (layout.bits <= 8) {
                const quint32 index = quint32(x + y) % (1u << layout.bits);
                bits_buffer = (bits_buffer << layout.bits) | index;
                bits_held += layout.bits;
                if (bits_held == 8) {
                    line += char(bits_buffer);
                    bits_buffer = 0;
                    bits_held = 0;
                }
            } else if (layout.bits == 16) {
                // 16 bits little-endian as 5-5-5, top bit clear: r = 200 gives 200 >> 3 = 25 in
                // bits 10 to 14.
                line += le16(((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3));
            } else if (layout.bits == 24) {
                // 24-bit pixels are stored blue, green, red.
                line += char(b);
                line += char(g);
                line += char(r);
            } else {
                // The top byte carries alpha x * 30 % 256, so 32-bit seeds vary in transparency
                // along each row.
                line += le32((quint32(x * 30 % 256) << 24) | (r << 16) | (g << 8) | b);
            }
        }
        // Flushes a partial last byte into its high bits: at 1 bit and width 13, five bits remain
        // and are shifted left by 3.
        if (bits_held)
            line += char(bits_buffer << (8 - bits_held));
        // Rows are padded to a multiple of 4 bytes: 13 pixels at 24 bits take 39 bytes and become
        // 40. RLE lines skip this through the continue above.
        while (line.size() % 4)
            line += '\0';
        rows += line;
    }
    if (layout.compression == 1 || layout.compression == 2)
        rows += QByteArray::fromHex("0001");
    return rows;
}

QByteArray bmp(int width, int height, const BmpLayout &layout)
{
    QByteArray info;
    // The 12-byte OS/2 header has 16-bit width and height and no compression field; its palette
    // entries are 3 bytes, as the check below follows.
    if (layout.info_size == 12) {
        info = le32(12) + le16(quint32(width)) + le16(quint32(height)) + le16(1)
            + le16(quint32(layout.bits));
    } else {
        // A negative height marks a top-down picture; then planes 1, bit count, compression, an
        // image size of 0, resolutions, and zero used and important colour counts.
        info = le32(quint32(layout.info_size)) + le32(quint32(width))
            + le32(quint32(layout.top_down ? -height : height)) + le16(1)
            + le16(quint32(layout.bits)) + le32(quint32(layout.compression)) + le32(0) + le32(2835)
            + le32(2835) + le32(0) + le32(0);
        // The 108- and 124-byte headers always carry masks: 5-5-5 at 16 bits, else 8-8-8-8 with
        // alpha in the top byte.
        if (layout.info_size >= 108) {
            // Bit masks, colour space "sRGB", end points and gammas left at 0.
            info += layout.bits == 16
                ? le32(0x7c00) + le32(0x03e0) + le32(0x001f) + le32(0)
                : le32(0x00ff0000) + le32(0x0000ff00) + le32(0x000000ff) + le32(0xff000000);
            info += QByteArray("BGRs");
            info += QByteArray(36 + 12, '\0');
            // The 124-byte header adds an intent, then profile offset, profile size and a reserved
            // field, all zero.
            if (layout.info_size == 124)
                info += le32(4) + le32(0) + le32(0) + le32(0);
        } else if (layout.compression == 3) {
            info += layout.bits == 16 ? le32(0x7c00) + le32(0x03e0) + le32(0x001f)
                                      : le32(0x00ff0000) + le32(0x0000ff00) + le32(0x000000ff);
        }
    }
    QByteArray palette;
    if (layout.bits <= 8) {
        for (int i = 0; i < (1 << layout.bits); ++i) {
            // Every 2^bits entry is written; at 1 bit the divisor is 1, so entries get blue 0 and
            // 255.
            palette += char(i * 255 / ((1 << layout.bits) - 1));
            palette += char(255 - i * 255 / ((1 << layout.bits) - 1));
            palette += char(i * 7 % 256);
            if (layout.info_size != 12)
                palette += '\0';
        }
    }
    const QByteArray rows = bmp_rows(width, height, layout);
    // 14 bytes of file header before the info: a 40-byte header with no palette puts the pixels at
    // 54.
    const quint32 offset = quint32(14 + info.size() + palette.size());
    return QByteArray("BM") + le32(offset + quint32(rows.size())) + le32(0) + le32(offset) + info
        + palette + rows;
}

// LZW data for GIF that never lets the code width grow: a clear code before the table
// would need a wider code.
QByteArray gif_lzw(const QByteArray &indices, int minimum_code_size)
{
    // With a minimum code size of 3: clear is 8, end of data 9, every code 4 bits wide, and room =
    // 16 - 8 - 2 = 6 entries before 4 bits would run out.
    const int clear = 1 << minimum_code_size;
    const int width = minimum_code_size + 1;
    const int room = (1 << width) - clear - 2;
    QByteArray out;
    quint32 buffer = 0;
    int held = 0;
    // Codes are packed least significant bit first, as GIF requires.
    const auto emit_code = [&](int code) {
        buffer |= quint32(code) << held;
        held += width;
        while (held >= 8) {
            out += char(buffer & 0xff);
            buffer >>= 8;
            held -= 8;
        }
    };
    emit_code(clear);
    int since_clear = 0;
    for (const char index : indices) {
        // Each code after the first following a clear adds a table entry; a fresh clear after room
        // - 1 = 5 literals keeps the table short of the point where a decoder widens its codes.
        if (since_clear == room - 1) {
            emit_code(clear);
            since_clear = 0;
        }
        emit_code(quint8(index));
        ++since_clear;
    }
    // The end-of-data code is written at the same fixed width.
    emit_code(clear + 1);
    if (held)
        out += char(buffer & 0xff);
    QByteArray blocks;
    blocks += char(minimum_code_size);
    // Data sub-blocks of at most 255 bytes, each preceded by its length, after the minimum code
    // size byte and before a zero-length terminator.
    for (int at = 0; at < out.size(); at += 255) {
        const QByteArray part = out.mid(at, 255);
        blocks += char(part.size());
        blocks += part;
    }
    blocks += '\0';
    return blocks;
}

struct GifFrame
{
    int left, top, width, height;
    bool interlaced;
    bool local_colours;
    int transparent; // -1: none
    int shift; // moves the pattern from frame to frame
};

// RGB triples ramping red up and blue down, tint in green; entries must be at least 2 or the ramp
// divides by zero.
QByteArray gif_colour_table(int entries, int tint)
{
    QByteArray table;
    for (int i = 0; i < entries; ++i) {
        table += char(i * 255 / (entries - 1));
        table += char(tint);
        table += char(255 - i * 255 / (entries - 1));
    }
    return table;
}

QByteArray gif(int width, int height, const QVector<GifFrame> &frames, bool looping)
{
    const int bits = 3; // 8 colours
    QByteArray bytes = QByteArray("GIF89a") + le16(quint32(width)) + le16(quint32(height));
    // Global table present (0x80), colour resolution bits 0x70, and size field bits - 1 = 2, which
    // means 2^(2 + 1) = 8 entries.
    bytes += char(0x80 | 0x70 | (bits - 1));
    // Background colour index 0, then pixel aspect ratio 0.
    bytes += '\0';
    bytes += '\0';
    bytes += gif_colour_table(1 << bits, 40);
    // The NETSCAPE2.0 application extension with a loop count of 0, meaning loop forever.
    if (looping)
        bytes += QByteArray::fromHex("21ff0b") + "NETSCAPE2.0"
            + QByteArray::fromHex("030100000"
                                  "0");
    bytes += QByteArray::fromHex("21fe") + char(5) + "seeds" + '\0'; // a comment
    for (const GifFrame &frame : frames) {
        // Graphic control extension of 4 bytes: the transparency flag in bit 0, disposal 2 in bits
        // 2 to 4, a delay of 10 hundredths of a second, the transparent index, and a block
        // terminator.
        bytes += QByteArray::fromHex("21f904");
        bytes += char((frame.transparent >= 0 ? 1 : 0) | (2 << 2)); // restore to background
        bytes += le16(10);
        bytes += char(frame.transparent >= 0 ? frame.transparent : 0);
        bytes += '\0';
        bytes += char(0x2c);
        bytes += le16(quint32(frame.left)) + le16(quint32(frame.top)) + le16(quint32(frame.width))
            + le16(quint32(frame.height));
        // Local table flag and size take the same 8 entries as the global table; 0x40 marks
        // interlacing.
        bytes
            += char((frame.local_colours ? 0x80 | (bits - 1) : 0) | (frame.interlaced ? 0x40 : 0));
        if (frame.local_colours)
            bytes += gif_colour_table(1 << bits, 200);
        QVector<int> order;
        if (frame.interlaced) {
            // Interlaced GIF data lists rows 0, 8, 16..., then 4, 12..., then 2, 6, 10..., then
            // the odd rows, so indices are generated in that order.
            for (const auto &pass : {std::pair {0, 8}, {4, 8}, {2, 4}, {1, 2}}) {
                for (int y = pass.first; y < frame.height; y += pass.second)
                    order << y;
            }
        } else {
            for (int y = 0; y < frame.height; ++y)
                order << y;
        }
        QByteArray indices;
        for (const int y : order) {
            for (int x = 0; x < frame.width; ++x)
                indices += char((x + y + frame.shift) % (1 << bits));
        }
        // GIF's minimum code size may not fall below 2.
        bytes += gif_lzw(indices, bits < 2 ? 2 : bits);
    }
    bytes += char(0x3b);
    return bytes;
}

void write_images()
{
    // Width 13 leaves partial bytes at low bit depths and row padding at higher ones.
    const QImage colours = pattern(13, 9, false);
    const QImage see_through = pattern(13, 9, true);

    save("rgb.png", encoded(colours, "png"));
    save("rgba.png", encoded(see_through, "png"));
    save("rgba16.png", encoded(see_through.convertToFormat(QImage::Format_RGBA64), "png"));
    save("rgb16.png", encoded(colours.convertToFormat(QImage::Format_RGBX64), "png"));
    save("grey.png", encoded(colours.convertToFormat(QImage::Format_Grayscale8), "png"));
    save("grey16.png", encoded(colours.convertToFormat(QImage::Format_Grayscale16), "png"));
    save("mono.png", encoded(colours.convertToFormat(QImage::Format_Mono), "png"));
    save("palette.png", encoded(palette_pattern(13, 9, 5), "png"));
    // Palette entries 1 and 2 become fully and partly transparent, giving a palette picture with
    // alpha.
    QImage palette_alpha = palette_pattern(13, 9, 5);
    palette_alpha.setColor(1, qRgba(0, 0, 0, 0));
    palette_alpha.setColor(2, qRgba(10, 200, 30, 90));
    save("palette-alpha.png", encoded(palette_alpha, "png"));
    save("palette-16.png", encoded(palette_pattern(13, 9, 16), "png"));
    save("text.png", encoded(colours, "png", [](QImageWriter &writer) {
             writer.setText(QStringLiteral("Comment"), QStringLiteral("seed"));
         }));
    save("compressed.png",
         encoded(colours, "png", [](QImageWriter &writer) { writer.setCompression(9); }));
    save("interlaced.png", interlaced_png(see_through));

    save("baseline.jpg", encoded(colours, "jpeg"));
    save("grey.jpg", encoded(colours.convertToFormat(QImage::Format_Grayscale8), "jpeg"));
    save("progressive.jpg", encoded(pattern(40, 24, false), "jpeg", [](QImageWriter &writer) {
             writer.setProgressiveScanWrite(true);
         }));
    save("progressive-grey.jpg",
         encoded(pattern(40, 24, false).convertToFormat(QImage::Format_Grayscale8), "jpeg",
                 [](QImageWriter &writer) { writer.setProgressiveScanWrite(true); }));
    save("optimized.jpg", encoded(pattern(17, 11, false), "jpeg", [](QImageWriter &writer) {
             writer.setOptimizedWrite(true);
             writer.setQuality(95);
         }));
    save("low-quality.jpg",
         encoded(colours, "jpeg", [](QImageWriter &writer) { writer.setQuality(5); }));
    save("comment.jpg", encoded(colours, "jpeg", [](QImageWriter &writer) {
             writer.setText(QStringLiteral("Description"), QStringLiteral("seed"));
         }));

    // Fields are {bits, compression, top_down, info_size}; at width 13 the 8- and 16-bit rows pad
    // from 13 to 16 and 26 to 28 bytes.
    save("bmp-1.bmp", bmp(13, 9, {1, 0, false, 40}));
    save("bmp-4.bmp", bmp(13, 9, {4, 0, false, 40}));
    save("bmp-8.bmp", bmp(13, 9, {8, 0, false, 40}));
    save("bmp-16.bmp", bmp(13, 9, {16, 0, false, 40}));
    save("bmp-24.bmp", bmp(13, 9, {24, 0, false, 40}));
    save("bmp-32.bmp", bmp(13, 9, {32, 0, false, 40}));
    save("bmp-rle8.bmp", bmp(13, 9, {8, 1, false, 40}));
    save("bmp-rle4.bmp", bmp(13, 9, {4, 2, false, 40}));
    save("bmp-top-down.bmp", bmp(13, 9, {24, 0, true, 40}));
    save("bmp-bitfields-16.bmp", bmp(13, 9, {16, 3, false, 40}));
    save("bmp-v4-32.bmp", bmp(13, 9, {32, 3, false, 108}));
    // A V5 header with a top-down, negative height.
    save("bmp-v5-32.bmp", bmp(13, 9, {32, 3, true, 124}));
    save("bmp-os2.bmp", bmp(13, 9, {8, 0, false, 12}));
    save("qt.bmp", encoded(colours, "bmp"));

    // Fields are {left, top, width, height, interlaced, local_colours, transparent, shift}.
    save("still.gif", gif(13, 9, {{0, 0, 13, 9, false, false, -1, 0}}, false));
    save("transparent.gif", gif(13, 9, {{0, 0, 13, 9, false, false, 3, 0}}, false));
    // Height 19 gives every interlace pass some rows.
    save("interlaced.gif", gif(13, 19, {{0, 0, 13, 19, true, false, -1, 0}}, false));
    // A 9 by 7 frame at (2, 1), smaller than its 13 by 9 screen, with its own colour table.
    save("local-colours.gif", gif(13, 9, {{2, 1, 9, 7, false, true, -1, 0}}, false));
    // Three frames: a full one, a partial one with local colours and transparent index 2, and an
    // interlaced full one with transparent index 0, looping.
    save("animated.gif",
         gif(13, 9,
             {{0, 0, 13, 9, false, false, -1, 0},
              {3, 2, 6, 5, false, true, 2, 1},
              {0, 0, 13, 9, true, false, 0, 2}},
             true));
}

void write_size_texts(const QDir &dir)
{
    // Edge cases for a size field: pairs of neighbouring values, surrounding white space, zero, a
    // leading zero, signs, hex and exponent notation, two non-ASCII byte sequences, an overflowing
    // number and an empty text.
    const char *texts[]
        = {"1",  "16", "16384", "16385", " 42 ",     "\t7\n",        "0",           "007",
           "+5", "-3", "0x10",  "1e3",   "\xd9\xa3", "\xef\xbc\x91", "99999999999", ""};
    int number = 0;
    for (const char *text : texts) {
        // Files are named text-0 to text-15 in list order; write takes each text up to its
        // terminating zero, so the last one gives an empty file.
        QFile file(dir.filePath(QStringLiteral("text-%1").arg(number++)));
        if (!file.open(QIODevice::WriteOnly) || file.write(text) < 0)
            std::exit(1);
    }
}

} // namespace

int main(int argc, char **argv)
{
    // The offscreen platform lets the tool run without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // Checked after QGuiApplication has taken its own options out of the arguments, so only the
    // two folders remain.
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_seed_corpus <image folder> <size-text folder>\n");
        return 2;
    }
    image_dir = QDir(QString::fromLocal8Bit(argv[1]));
    const QDir text_dir(QString::fromLocal8Bit(argv[2]));
    // mkpath(".") creates each folder and its parents, and succeeds on folders that already exist.
    if (!image_dir.mkpath(QStringLiteral(".")) || !text_dir.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "cannot make the folders\n");
        return 1;
    }
    write_images();
    write_size_texts(text_dir);
    return 0;
}
