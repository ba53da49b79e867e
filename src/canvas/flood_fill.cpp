#include "canvas/flood_fill.h"

#include <QColor>
#include <QImage>
#include <QRgba64>

#include <cstring>
#include <type_traits>
#include <vector>

namespace {

struct Raw24
{
    uchar bytes[3];
    bool operator==(const Raw24 &other) const
    {
        return std::memcmp(bytes, other.bytes, sizeof bytes) == 0;
    }
};

struct Raw128
{
    quint64 low;
    quint64 high;
    bool operator==(const Raw128 &other) const { return low == other.low && high == other.high; }
};

template<typename Raw>
inline Raw load(const uchar *row, int x)
{
    Raw value;
    std::memcpy(&value, row + qsizetype(x) * qsizetype(sizeof(Raw)), sizeof(Raw));
    return value;
}

template<typename Raw>
inline void store_run(uchar *row, int from, int to, const Raw &value)
{
    if constexpr (sizeof(Raw) == 4 || sizeof(Raw) == 8 || sizeof(Raw) == 2 || sizeof(Raw) == 1) {
        // Scan lines of these depths are aligned to their pixel size.
        Raw *pixels = reinterpret_cast<Raw *>(row);
        std::fill(pixels + from, pixels + to + 1, value);
    } else {
        for (int x = from; x <= to; ++x)
            std::memcpy(row + qsizetype(x) * qsizetype(sizeof(Raw)), &value, sizeof(Raw));
    }
}

// For formats where every raw value is a colour of its own.
struct NeverAlias
{
    template<typename Raw>
    bool operator()(const Raw &) const
    {
        return false;
    }
};

// Index just past the run of seed values that starts at x, four pixels at a step.
inline int run_end(const uchar *row, int x, int width, quint32 seed)
{
    const quint32 *pixels = reinterpret_cast<const quint32 *>(row);
    while (x + 4 <= width
           && ((pixels[x] ^ seed) | (pixels[x + 1] ^ seed) | (pixels[x + 2] ^ seed)
               | (pixels[x + 3] ^ seed))
               == 0)
        x += 4;
    while (x < width && pixels[x] == seed)
        ++x;
    return x;
}

// One span of a row, painted or to be scanned: the pixels [left, right] of row y - dy
// are painted and row y is examined below (or above) them.
struct Span
{
    int y;
    int left;
    int right;
    int dy;
};

// The fill proper. A pixel belongs to the region when its raw value equals the seed's,
// or when may_alias says another raw value could show the same colour and pixelColor()
// confirms it. Painted pixels never belong: the caller checked that the painted value
// does not read back as the seed's colour, so the fill ends without a visited mask.
template<typename Raw, typename MayAlias>
QRect fill_spans(QImage &image, int seed_x, int seed_y, const Raw &paint, const QColor &target,
                 MayAlias may_alias, FillRunObserver *observer)
{
    const int width = image.width();
    const int height = image.height();
    uchar *const bits = image.bits();
    const qsizetype stride = image.bytesPerLine();
    const Raw seed = load<Raw>(bits + seed_y * stride, seed_x);

    auto inside = [&](const uchar *row, int x, int y) {
        const Raw value = load<Raw>(row, x);
        if (value == seed)
            return true;
        return may_alias(value) && image.pixelColor(x, y) == target;
    };

    int left = seed_x, right = seed_x, top = seed_y, bottom = seed_y;
    // The seed row is scanned with a made-up parent above it; the second entry looks at
    // that parent pixel itself.
    std::vector<Span> pending {{seed_y, seed_x, seed_x, 1}, {seed_y - 1, seed_x, seed_x, -1}};
    while (!pending.empty()) {
        const Span span = pending.back();
        pending.pop_back();
        if (span.y < 0 || span.y >= height)
            continue;
        uchar *const row = bits + span.y * stride;
        int x = span.left;
        while (x <= span.right) {
            if (!inside(row, x, span.y)) {
                ++x;
                continue;
            }
            int start = x;
            if (x == span.left) {
                while (start > 0 && inside(row, start - 1, span.y))
                    --start;
            }
            int end = x;
            if constexpr (std::is_same_v<Raw, quint32> && std::is_same_v<MayAlias, NeverAlias>) {
                end = run_end(row, x + 1, width, seed) - 1;
            } else {
                while (end + 1 < width && inside(row, end + 1, span.y))
                    ++end;
            }
            if (observer) {
                bool uniform = true;
                if constexpr (!std::is_same_v<MayAlias, NeverAlias>) {
                    for (int i = start; i <= end && uniform; ++i)
                        uniform = load<Raw>(row, i) == seed;
                }
                observer->before_run(image, span.y, start, end, uniform);
            }
            store_run(row, start, end, paint);

            left = qMin(left, start);
            right = qMax(right, end);
            top = qMin(top, span.y);
            bottom = qMax(bottom, span.y);

            pending.push_back({span.y + span.dy, start, end, span.dy});
            // Parts of the run beyond its parent have unexplored pixels back there.
            if (start < span.left)
                pending.push_back({span.y - span.dy, start, span.left - 1, -span.dy});
            if (end > span.right)
                pending.push_back({span.y - span.dy, span.right + 1, end, -span.dy});
            x = end + 2;
        }
    }
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

template<typename Raw, typename MayAlias>
QRect fill_with(QImage &image, int x, int y, const QImage &probe, const QColor &target,
                MayAlias may_alias, FillRunObserver *observer)
{
    return fill_spans<Raw>(image, x, y, load<Raw>(probe.constScanLine(0), 0), target, may_alias,
                           observer);
}

// Any other raw value may show the same colour: pixelColor() decides.
template<typename Raw>
QRect fill_checked(QImage &image, int x, int y, const QImage &probe, const QColor &target,
                   FillRunObserver *observer)
{
    return fill_with<Raw>(
        image, x, y, probe, target, [](const Raw &) { return true; }, observer);
}

} // namespace

bool fill_converts_format(QImage::Format format)
{
    // Single pixels of these formats cannot take an arbitrary colour.
    return format == QImage::Format_Mono || format == QImage::Format_MonoLSB
        || format == QImage::Format_Indexed8;
}

QRect span_flood_fill(QImage &image, int x, int y, const QColor &new_color,
                      FillRunObserver *observer)
{
    if (x < 0 || y < 0 || x >= image.width() || y >= image.height())
        return QRect();
    const QColor target = image.pixelColor(x, y);
    if (target == new_color || !new_color.isValid())
        return QRect();

    QImage::Format format = image.format();
    const bool needs_conversion = fill_converts_format(format);
    if (needs_conversion)
        format = QImage::Format_ARGB32;

    // What setPixelColor() stores for the new colour in this format. When that reads
    // back as the region's colour, painting could change no pixel's colour.
    QImage probe(1, 1, format);
    probe.fill(0);
    probe.setPixelColor(0, 0, new_color);
    if (probe.pixelColor(0, 0) == target)
        return QRect();
    if (needs_conversion)
        image.convertTo(format);

    switch (image.format()) {
    case QImage::Format_ARGB32:
        // Every raw value is a colour of its own.
        return fill_with<quint32>(image, x, y, probe, target, NeverAlias(), observer);
    case QImage::Format_RGB32: {
        // The top byte is not part of the colour.
        const quint32 seed = reinterpret_cast<const quint32 *>(image.constScanLine(y))[x];
        return fill_with<quint32>(
            image, x, y, probe, target,
            [seed](quint32 value) { return ((value ^ seed) & 0x00ffffffu) == 0; }, observer);
    }
    case QImage::Format_ARGB32_Premultiplied: {
        // Unpremultiplying keeps alpha; only the partly transparent can coincide.
        const quint32 seed_alpha
            = reinterpret_cast<const quint32 *>(image.constScanLine(y))[x] >> 24;
        if (seed_alpha == 0xff)
            return fill_with<quint32>(image, x, y, probe, target, NeverAlias(), observer);
        return fill_with<quint32>(
            image, x, y, probe, target,
            [seed_alpha](quint32 value) { return value >> 24 == seed_alpha; }, observer);
    }
    case QImage::Format_Grayscale8:
        return fill_with<quint8>(image, x, y, probe, target, NeverAlias(), observer);
    case QImage::Format_Grayscale16:
        return fill_with<quint16>(image, x, y, probe, target, NeverAlias(), observer);
    case QImage::Format_RGBA64:
        return fill_with<quint64>(image, x, y, probe, target, NeverAlias(), observer);
    default:
        break;
    }

    switch (image.depth()) {
    case 8:
        return fill_checked<quint8>(image, x, y, probe, target, observer);
    case 16:
        return fill_checked<quint16>(image, x, y, probe, target, observer);
    case 24:
        return fill_checked<Raw24>(image, x, y, probe, target, observer);
    case 32:
        return fill_checked<quint32>(image, x, y, probe, target, observer);
    case 64:
        return fill_checked<quint64>(image, x, y, probe, target, observer);
    case 128:
        return fill_checked<Raw128>(image, x, y, probe, target, observer);
    default:
        return QRect();
    }
}
