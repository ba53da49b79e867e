#pragma once

#include <QPoint>
#include <QRect>
#include <QtGlobal>

namespace line_walk_detail {

inline qint64 ceil_div(qint64 numerator, qint64 denominator)
{
    return numerator / denominator + (numerator % denominator > 0 ? 1 : 0);
}

// After k steps along the major axis the walk has taken this many along the minor one
// (major > 0).
inline qint64 minor_steps(qint64 k, qint64 major, qint64 minor)
{
    return (2 * k * minor + major - 1) / (2 * major);
}

// The first step after which minor_steps() is at least count (0 < count <= minor).
inline qint64 first_step_reaching(qint64 count, qint64 major, qint64 minor)
{
    return ceil_div(2 * count * major - major + 1, 2 * minor);
}

// The steps k in [0, steps] for which start + direction * offset(k) lies in [low, high],
// offset(k) climbing from 0 to total; false when there are none.
inline bool clip_axis(qint64 start, int direction, qint64 low, qint64 high, qint64 &first,
                      qint64 &last)
{
    if (direction > 0) {
        first = low - start;
        last = high - start;
    } else {
        first = start - high;
        last = start - low;
    }
    return first <= last;
}

} // namespace line_walk_detail

// Calls visit(x, y) for the pixels of the Bresenham walk from `from` to `to` that lie in
// `bounds`, in the walk's order, with the same error term the whole walk would carry
// there: the steps outside are skipped in one jump, so the cost is what lies inside.
// Both ends must lie within 2^29 of the origin.
template<typename Visit>
void walk_line_inside(const QPoint &from, const QPoint &to, const QRect &bounds, Visit &&visit)
{
    using namespace line_walk_detail;
    if (bounds.isEmpty())
        return;
    const qint64 x1 = from.x();
    const qint64 y1 = from.y();
    const qint64 dx = qAbs(qint64(to.x()) - x1);
    const qint64 dy = qAbs(qint64(to.y()) - y1);
    const int sx = x1 < to.x() ? 1 : -1;
    const int sy = y1 < to.y() ? 1 : -1;
    const qint64 steps = qMax(dx, dy);
    if (steps == 0) {
        if (bounds.contains(from))
            visit(from.x(), from.y());
        return;
    }

    // The major axis moves one pixel every step; the minor one by minor_steps().
    const bool x_major = dx >= dy;
    const qint64 major = x_major ? dx : dy;
    const qint64 minor = x_major ? dy : dx;
    const qint64 major_start = x_major ? x1 : y1;
    const qint64 minor_start = x_major ? y1 : x1;
    const int major_direction = x_major ? sx : sy;
    const int minor_direction = x_major ? sy : sx;
    const qint64 major_low = x_major ? bounds.left() : bounds.top();
    const qint64 major_high = x_major ? bounds.right() : bounds.bottom();
    const qint64 minor_low = x_major ? bounds.top() : bounds.left();
    const qint64 minor_high = x_major ? bounds.bottom() : bounds.right();

    qint64 first = 0;
    qint64 last = 0;
    if (!clip_axis(major_start, major_direction, major_low, major_high, first, last))
        return;
    first = qMax<qint64>(first, 0);
    last = qMin(last, steps);

    qint64 minor_first = 0;
    qint64 minor_last = 0;
    if (!clip_axis(minor_start, minor_direction, minor_low, minor_high, minor_first, minor_last))
        return;
    minor_first = qMax<qint64>(minor_first, 0);
    minor_last = qMin(minor_last, minor);
    if (minor_first > minor_last)
        return;
    if (minor > 0) {
        if (minor_first > 0)
            first = qMax(first, first_step_reaching(minor_first, major, minor));
        if (minor_last < minor)
            last = qMin(last, first_step_reaching(minor_last + 1, major, minor) - 1);
    }
    if (first > last)
        return;

    const qint64 major_done = first;
    const qint64 minor_done = minor_steps(first, major, minor);
    const qint64 x_done = x_major ? major_done : minor_done;
    const qint64 y_done = x_major ? minor_done : major_done;
    qint64 x = x1 + sx * x_done;
    qint64 y = y1 + sy * y_done;
    qint64 err = dx - dy + y_done * dx - x_done * dy;
    for (qint64 k = first;; ++k) {
        visit(int(x), int(y));
        if (k == last)
            break;
        const qint64 e2 = 2 * err;
        if (e2 > -dy) {
            err -= dy;
            x += sx;
        }
        if (e2 < dx) {
            err += dx;
            y += sy;
        }
    }
}
