// The text of a New Canvas size field, through the parser the dialog uses. Accepted text
// must be a whole decimal number from 1 to max_canvas_side, white space around it
// allowed, and the side given back must be that number; every such text is accepted.

#include "core/canvas_limits.h"
#include "window/canvas_size_input.h"

#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void require(bool condition, const char *what)
{
    if (!condition) {
        std::fprintf(stderr, "canvas_side: %s\n", what);
        std::abort();
    }
}

// The number the text names, worked out without the parser: -1 when it is not ASCII
// digits only, max_canvas_side + 1 when it is larger than any side.
qint64 named_number(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return -1;
    qint64 value = 0;
    for (const QChar c : trimmed) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return -1;
        value = std::min<qint64>(value * 10 + (c.unicode() - '0'), max_canvas_side + 1);
    }
    return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    constexpr int untouched = -12345;
    int side = untouched;
    const bool accepted = parse_canvas_side(text, &side);
    const qint64 expected = named_number(text);
    const bool in_range = expected >= 1 && expected <= max_canvas_side;
    if (!accepted) {
        require(side == untouched, "a refused text changed the side");
        require(!in_range, "a number in range was refused");
        return 0;
    }
    require(side >= 1 && side <= max_canvas_side, "accepted a side out of range");
    require(in_range && side == expected, "accepted text is not the side given back");
    return 0;
}
