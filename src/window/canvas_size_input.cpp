/*
 * Checks one typed canvas side: trimmed text of ASCII digits only, converted and range-checked,
 * writing *side only on success.
 */
#include "window/canvas_size_input.h"

#include "core/canvas_limits.h"

bool parse_canvas_side(const QString &text, int *side)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return false;
    for (const QChar c : trimmed) {
        if (!c.isDigit() || c.unicode() > 0x7f)
            return false;
    }
    bool ok = false;
    const int value = trimmed.toInt(&ok, 10);
    // Digits beyond int's range make ok false.
    if (!ok || value < 1 || value > max_canvas_side)
        return false;
    *side = value;
    return true;
}
