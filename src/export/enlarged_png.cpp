#include "export/enlarged_writers.h"

#include "interaction/long_work.h"
#include "export/write_all.h"

#include <QColorSpace>
#include <QIODevice>

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace {

// libpng's default level, which the toolkit's writer keeps.
constexpr int kLevel = 6;
// Compressed bytes per IDAT chunk.
constexpr uInt kChunkBytes = 1 << 18;
// Repeated rows handed to zlib at once: one unit of long work.
constexpr qsizetype kBandBytes = LongWork::kUnitBytes;
// Repeated rows of at least this many bytes in all go through run-length coding.
constexpr qint64 kRunLengthFrom = 1 << 18;

enum Filter : uchar { None, Sub, Up, Average, Paeth };
constexpr int kFilters = 5;

void put32(uchar *out, quint32 value)
{
    out[0] = uchar(value >> 24);
    out[1] = uchar(value >> 16);
    out[2] = uchar(value >> 8);
    out[3] = uchar(value);
}

uchar paeth(int a, int b, int c)
{
    const int p = a + b - c;
    const int pa = std::abs(p - a);
    const int pb = std::abs(p - b);
    const int pc = std::abs(p - c);
    return uchar(pa <= pb && pa <= pc ? a : (pb <= pc ? b : c));
}

// libpng's measure for choosing a row's filter: filtered bytes as signed, summed whole.
int weight(uchar filtered)
{
    return filtered < 128 ? filtered : 256 - filtered;
}

class ChunkWriter
{
public:
    explicit ChunkWriter(QIODevice *device)
        : device_(device)
    { }

    bool chunk(const char *type, const uchar *data, quint32 size)
    {
        uchar head[8];
        put32(head, size);
        std::memcpy(head + 4, type, 4);
        uLong crc = crc32(0, head + 4, 4);
        if (size > 0) // zlib answers a null buffer with the starting value
            crc = crc32_z(crc, data, size);
        uchar tail[4];
        put32(tail, quint32(crc));
        return put(head, sizeof head) && (size == 0 || put(data, size)) && put(tail, sizeof tail);
    }

    bool put(const void *data, qint64 size)
    {
        failed_ = failed_ || !write_all(device_, static_cast<const char *>(data), size);
        return !failed_;
    }

    bool failed() const { return failed_; }

private:
    QIODevice *device_;
    bool failed_ = false;
};

// One zlib stream cut into IDAT chunks, whose strategy can change between rows: the
// default for a picture's own rows, run-length for the rows of zeros that repeat them.
class IdatStream
{
public:
    explicit IdatStream(ChunkWriter *chunks)
        : chunks_(chunks)
    { }
    ~IdatStream()
    {
        if (started_)
            deflateEnd(&stream_);
    }
    IdatStream(const IdatStream &) = delete;
    IdatStream &operator=(const IdatStream &) = delete;

    bool start()
    {
        out_.reset(new (std::nothrow) uchar[kChunkBytes]);
        if (!out_)
            return false;
        started_ = deflateInit2(&stream_, kLevel, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
        stream_.next_out = out_.get();
        stream_.avail_out = kChunkBytes;
        return started_;
    }

    bool feed(const uchar *data, size_t size) { return run(data, size, Z_NO_FLUSH); }

    bool use_strategy(int strategy)
    {
        if (strategy == strategy_)
            return true;
        // Flushed first, so that the change takes at once (see deflateParams).
        if (!run(nullptr, 0, Z_BLOCK))
            return false;
        for (;;) {
            const int result = deflateParams(&stream_, kLevel, strategy);
            if (result == Z_OK)
                break;
            if (result != Z_BUF_ERROR || !drain())
                return false;
        }
        strategy_ = strategy;
        return true;
    }

    bool finish() { return run(nullptr, 0, Z_FINISH) && drain(); }

    // zlib's words when it failed.
    QString reason() const { return QString::fromLatin1(stream_.msg); }

private:
    bool drain()
    {
        const uInt used = kChunkBytes - stream_.avail_out;
        stream_.next_out = out_.get();
        stream_.avail_out = kChunkBytes;
        return used == 0 || chunks_->chunk("IDAT", out_.get(), used);
    }

    bool run(const uchar *data, size_t size, int flush)
    {
        stream_.next_in = const_cast<uchar *>(data);
        stream_.avail_in = uInt(size);
        for (;;) {
            const int result = deflate(&stream_, flush);
            if (result == Z_STREAM_ERROR)
                return false;
            if (result == Z_STREAM_END)
                return true;
            if (stream_.avail_out == 0) {
                if (!drain())
                    return false;
                continue;
            }
            // Room was left: zlib took all the input and flushed what was asked.
            if (stream_.avail_in == 0 && flush != Z_FINISH)
                return true;
        }
    }

    ChunkWriter *chunks_;
    z_stream stream_ {};
    std::unique_ptr<uchar[]> out_;
    bool started_ = false;
    int strategy_ = Z_DEFAULT_STRATEGY;
};

// One canvas row's bytes enlarged and filtered as its first output row. Inside a block
// every filter gives the same bytes pixel after pixel, so a filter is weighed and made
// from the canvas row alone: the block's first pixel and the one that repeats.
class FirstRowFilter
{
public:
    FirstRowFilter(int width, int channels, int factor)
        : width_(width)
        , channels_(channels)
        , factor_(factor)
    { }

    // The filter libpng's heuristic picks: the least weight, the earlier on a tie.
    Filter choose(const uchar *row, const uchar *above) const
    {
        qint64 weights[kFilters] = {};
        const qint64 repeats = factor_ - 1;
        for (int i = 0; i < width_ * channels_; ++i) {
            uchar first[kFilters];
            uchar inner[kFilters];
            filtered(row, above, i, first, inner);
            for (int f = 0; f < kFilters; ++f)
                weights[f] += weight(first[f]) + repeats * weight(inner[f]);
        }
        int best = 0;
        for (int f = 1; f < kFilters; ++f)
            if (weights[f] < weights[best])
                best = f;
        return Filter(best);
    }

    // Writes the filter's byte and the filtered enlarged row.
    void write(Filter filter, const uchar *row, const uchar *above, uchar *out) const
    {
        *out++ = filter;
        uchar first[kFilters];
        uchar inner[kFilters];
        uchar pixel_first[4];
        uchar pixel_inner[4];
        for (int x = 0; x < width_; ++x) {
            for (int c = 0; c < channels_; ++c) {
                filtered(row, above, x * channels_ + c, first, inner);
                pixel_first[c] = first[filter];
                pixel_inner[c] = inner[filter];
            }
            std::memcpy(out, pixel_first, size_t(channels_));
            out += channels_;
            for (int repeat = 1; repeat < factor_; ++repeat) {
                std::memcpy(out, pixel_inner, size_t(channels_));
                out += channels_;
            }
        }
    }

private:
    // Byte i of the canvas row under each filter, as the first pixel of its block and
    // as the pixels after it. Left of a block is the last pixel of the one before.
    void filtered(const uchar *row, const uchar *above, int i, uchar *first, uchar *inner) const
    {
        const int value = row[i];
        const int up = above[i];
        const int left = i >= channels_ ? row[i - channels_] : 0;
        const int up_left = i >= channels_ ? above[i - channels_] : 0;
        first[None] = uchar(value);
        first[Sub] = uchar(value - left);
        first[Up] = uchar(value - up);
        first[Average] = uchar(value - ((left + up) >> 1));
        first[Paeth] = uchar(value - paeth(left, up, up_left));
        // Inside a block the left pixel is the same as this one, and so is the one above.
        inner[None] = uchar(value);
        inner[Sub] = 0;
        inner[Up] = uchar(value - up);
        inner[Average] = uchar(value - ((value + up) >> 1));
        inner[Paeth] = uchar(value - paeth(value, up, up));
    }

    int width_;
    int channels_;
    int factor_;
};

QByteArray ihdr(quint32 width, quint32 height, bool alpha)
{
    QByteArray data(13, '\0');
    auto *bytes = reinterpret_cast<uchar *>(data.data());
    put32(bytes, width);
    put32(bytes + 4, height);
    bytes[8] = 8; // bits a channel
    bytes[9] = alpha ? 6 : 2; // RGBA or RGB
    return data; // deflate, adaptive filters, no interlace: all zero
}

// The profile named as libpng would take it: Latin-1 letters, no spaces at the ends or
// twice in a row, at most 79 characters.
QByteArray profile_name(const QColorSpace &space)
{
    const QByteArray wanted = space.description().toLatin1();
    QByteArray name;
    for (const char c : wanted) {
        const auto u = uchar(c);
        const bool printable = (u >= 32 && u <= 126) || u >= 161;
        if (!printable || (u == ' ' && (name.isEmpty() || name.endsWith(' '))))
            continue;
        name.append(c);
    }
    name = name.trimmed().left(79).trimmed();
    return name.isEmpty() ? QByteArrayLiteral("Custom") : name;
}

// Written, or why not: the device refused, or there was no memory to pack the profile.
EnlargedWrite::Outcome write_header(ChunkWriter &chunks, const QImage &picture, quint32 width,
                                    quint32 height, bool alpha)
{
    static const uchar signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    const QByteArray header = ihdr(width, height, alpha);
    if (!chunks.put(signature, sizeof signature)
        || !chunks.chunk("IHDR", reinterpret_cast<const uchar *>(header.constData()), 13))
        return EnlargedWrite::DeviceFailed;

    if (picture.colorSpace().isValid()) {
        const QByteArray profile = picture.colorSpace().iccProfile();
        if (!profile.isEmpty()) {
            uLongf packed_size = compressBound(uLong(profile.size()));
            QByteArray packed(qsizetype(packed_size), '\0');
            // With room for the worst case, zlib fails only for want of memory.
            if (compress2(reinterpret_cast<Bytef *>(packed.data()), &packed_size,
                          reinterpret_cast<const Bytef *>(profile.constData()),
                          uLong(profile.size()), Z_DEFAULT_COMPRESSION)
                != Z_OK)
                return EnlargedWrite::OutOfMemory;
            QByteArray data = profile_name(picture.colorSpace());
            data.append('\0').append('\0'); // the name's end, then deflate
            data.append(packed.constData(), qsizetype(packed_size));
            if (!chunks.chunk("iCCP", reinterpret_cast<const uchar *>(data.constData()),
                              quint32(data.size())))
                return EnlargedWrite::DeviceFailed;
        }
    }

    if (picture.dotsPerMeterX() > 0 || picture.dotsPerMeterY() > 0) {
        uchar phys[9];
        put32(phys, quint32(qMax(0, picture.dotsPerMeterX())));
        put32(phys + 4, quint32(qMax(0, picture.dotsPerMeterY())));
        phys[8] = 1; // per metre
        if (!chunks.chunk("pHYs", phys, sizeof phys))
            return EnlargedWrite::DeviceFailed;
    }
    return EnlargedWrite::Written;
}

// Row y of the picture as bytes R, G, B (and A) per pixel.
void canvas_row_bytes(const QImage &picture, QImage::Format format, int y, bool alpha, uchar *out)
{
    QImage converted;
    const QRgb *pixels = nullptr;
    if (picture.format() == format) {
        pixels = reinterpret_cast<const QRgb *>(picture.constScanLine(y));
    } else {
        converted = picture.copy(0, y, picture.width(), 1).convertToFormat(format);
        pixels = reinterpret_cast<const QRgb *>(converted.constScanLine(0));
    }
    for (int x = 0; x < picture.width(); ++x) {
        const QRgb pixel = pixels[x];
        *out++ = uchar(qRed(pixel));
        *out++ = uchar(qGreen(pixel));
        *out++ = uchar(qBlue(pixel));
        if (alpha)
            *out++ = uchar(qAlpha(pixel));
    }
}

} // namespace

EnlargedWrite write_enlarged_png(const QImage &picture, int factor, QIODevice *device,
                                 LongWork *work)
{
    EnlargedWrite result;
    const bool alpha = picture.hasAlphaChannel();
    const int channels = alpha ? 4 : 3;
    const QImage::Format format = alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32;
    const int width = picture.width();
    const qint64 out_width = qint64(width) * factor;
    const qint64 out_height = qint64(picture.height()) * factor;
    const size_t row_size = size_t(out_width) * size_t(channels) + 1;

    // The rows that repeat a canvas row: the Up filter makes them zeros after its byte.
    const qint64 band_rows
        = qBound<qint64>(1, kBandBytes / qint64(row_size), qMax<qint64>(1, factor - 1));
    const size_t band_size = size_t(band_rows) * row_size;
    std::unique_ptr<uchar[]> first_row(new (std::nothrow) uchar[row_size]);
    std::unique_ptr<uchar[]> band(factor > 1 ? new (std::nothrow) uchar[band_size] : nullptr);
    std::unique_ptr<uchar[]> row(new (std::nothrow) uchar[size_t(width) * size_t(channels)]);
    std::unique_ptr<uchar[]> above(new (std::nothrow) uchar[size_t(width) * size_t(channels)]());
    ChunkWriter chunks(device);
    IdatStream idat(&chunks);
    if (!first_row || (factor > 1 && !band) || !row || !above || !idat.start()) {
        result.outcome = EnlargedWrite::OutOfMemory;
        return result;
    }
    if (band) {
        std::memset(band.get(), 0, band_size);
        for (qint64 r = 0; r < band_rows; ++r)
            band[size_t(r) * row_size] = Up;
    }

    // Each change of strategy ends a block, and a block's code tables cost bytes: worth
    // it only where many repeated bytes follow.
    const bool repeats_run_length = qint64(factor - 1) * qint64(row_size) >= kRunLengthFrom;
    const FirstRowFilter filter(width, channels, factor);
    const EnlargedWrite::Outcome header
        = write_header(chunks, picture, quint32(out_width), quint32(out_height), alpha);
    if (header != EnlargedWrite::Written) {
        result.outcome = header;
        return result;
    }
    bool written = true;
    qint64 rows_written = 0;
    const auto going_on = [&](qint64 rows) {
        rows_written += rows;
        return !work || work->end_unit(rows_written, out_height);
    };
    bool cancelled = false;
    for (int y = 0; written && !cancelled && y < picture.height(); ++y) {
        canvas_row_bytes(picture, format, y, alpha, row.get());
        filter.write(filter.choose(row.get(), above.get()), row.get(), above.get(),
                     first_row.get());
        written = idat.use_strategy(Z_DEFAULT_STRATEGY) && idat.feed(first_row.get(), row_size);
        cancelled = !going_on(1);
        if (written && repeats_run_length)
            written = idat.use_strategy(Z_RLE);
        // libpng's heuristic takes None over Up for a row of zeros, where both give zeros.
        const size_t row_bytes = size_t(width) * size_t(channels);
        const Filter repeat_filter
            = std::all_of(row.get(), row.get() + row_bytes, [](uchar b) { return b == 0; }) ? None
                                                                                            : Up;
        if (band && band[0] != repeat_filter) {
            for (qint64 r = 0; r < band_rows; ++r)
                band[size_t(r) * row_size] = repeat_filter;
        }
        for (qint64 left = factor - 1; written && !cancelled && left > 0; left -= band_rows) {
            written = idat.feed(band.get(), size_t(qMin(left, band_rows)) * row_size);
            cancelled = !going_on(qMin(left, band_rows));
        }
        row.swap(above);
    }
    if (written && cancelled) {
        result.outcome = EnlargedWrite::Cancelled;
        return result;
    }
    written = written && idat.finish() && chunks.chunk("IEND", nullptr, 0);
    // A chunk the device refused, or zlib failing on its own.
    if (!written && chunks.failed()) {
        result.outcome = EnlargedWrite::DeviceFailed;
    } else if (!written) {
        result.outcome = EnlargedWrite::EncoderFailed;
        result.reason = idat.reason();
    }
    return result;
}

qint64 enlarged_writer_bytes(qint64 out_width)
{
    return qint64(12 * 4) * out_width + (qint64(4) << 20);
}
