/*
 * Records which pixels a walk of dots covers and passes them to the sink as rectangles. add()
 * grows a run of touching dots in one row; close_run() widens each covered row's span by the dot's
 * extent, clipped to bounds_. Rows the walk has left go through hand_over(), which joins
 * neighbouring rows with equal spans. finish() must come last to flush the remaining rows.
 */
#include "canvas/line_patches.h"

#include <utility>

LinePatches::LinePatches(const QRect &bounds, const QRect &dot, bool downwards, Sink sink)
    : bounds_(bounds)
    , dot_(dot)
    , downwards_(downwards)
    , sink_(std::move(sink))
    , spans_(size_t(qMax(bounds.height(), 0)), {bounds.right() + 1, bounds.left() - 1})
    , next_row_(downwards ? bounds.top() : bounds.bottom())
{ }

void LinePatches::add(int x, int y)
{
    // The run is empty at first (right below left), so the first dot always starts a new run; a
    // dot in the same row touching or one beyond either end extends it.
    if (run_left_ <= run_right_ && y == run_y_ && x >= run_left_ - 1 && x <= run_right_ + 1) {
        run_left_ = qMin(run_left_, x);
        run_right_ = qMax(run_right_, x);
        return;
    }
    close_run();
    run_left_ = run_right_ = x;
    run_y_ = y;
    // No later dot reaches the rows this one has left behind.
    hand_over_until(downwards_ ? y + dot_.top() - 1 : y + dot_.bottom() + 1);
}

void LinePatches::finish()
{
    close_run();
    hand_over_until(downwards_ ? bounds_.bottom() : bounds_.top());
    if (!joined_.isEmpty())
        sink_(joined_);
    joined_ = QRect();
}

void LinePatches::close_run()
{
    if (run_left_ > run_right_ || bounds_.isEmpty())
        return;
    const QRect covered = QRect(QPoint(run_left_ + dot_.left(), run_y_ + dot_.top()),
                                QPoint(run_right_ + dot_.right(), run_y_ + dot_.bottom()))
        & bounds_;
    // Marks the run empty so a second close_run() adds nothing.
    run_right_ = run_left_ - 1;
    for (int y = covered.top(); y <= covered.bottom(); ++y) {
        std::pair<int, int> &span = spans_[size_t(y - bounds_.top())];
        span.first = qMin(span.first, covered.left());
        span.second = qMax(span.second, covered.right());
    }
}

void LinePatches::hand_over_until(int row)
{
    if (downwards_) {
        for (row = qMin(row, bounds_.bottom()); next_row_ <= row; ++next_row_)
            hand_over(next_row_);
    } else {
        for (row = qMax(row, bounds_.top()); next_row_ >= row; --next_row_)
            hand_over(next_row_);
    }
}

void LinePatches::hand_over(int row)
{
    const std::pair<int, int> span = spans_[size_t(row - bounds_.top())];
    const QRect area = span.first <= span.second
        ? QRect(span.first, row, span.second - span.first + 1, 1)
        : QRect();
    // An empty row never matches a non-empty joined_, so it ends the rectangle and leaves joined_
    // empty, which is never sent.
    if (!joined_.isEmpty() && area.left() == joined_.left() && area.right() == joined_.right()) {
        joined_ |= area;
        return;
    }
    if (!joined_.isEmpty())
        sink_(joined_);
    joined_ = area;
}
