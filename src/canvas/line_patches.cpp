#include "canvas/line_patches.h"

#include <algorithm>

LinePatches::LinePatches(const QRect &bounds, const QRect &dot)
    : bounds_(bounds)
    , dot_(dot)
    , spans_(size_t(qMax(bounds.height(), 0)), {bounds.right() + 1, bounds.left() - 1})
{ }

void LinePatches::add(int x, int y)
{
    if (run_left_ <= run_right_ && y == run_y_ && x >= run_left_ - 1 && x <= run_right_ + 1) {
        run_left_ = qMin(run_left_, x);
        run_right_ = qMax(run_right_, x);
        return;
    }
    close_run();
    run_left_ = run_right_ = x;
    run_y_ = y;
}

void LinePatches::close_run()
{
    if (run_left_ > run_right_ || bounds_.isEmpty())
        return;
    const QRect covered = QRect(QPoint(run_left_ + dot_.left(), run_y_ + dot_.top()),
                                QPoint(run_right_ + dot_.right(), run_y_ + dot_.bottom()))
        & bounds_;
    run_right_ = run_left_ - 1;
    for (int y = covered.top(); y <= covered.bottom(); ++y) {
        std::pair<int, int> &span = spans_[size_t(y - bounds_.top())];
        span.first = qMin(span.first, covered.left());
        span.second = qMax(span.second, covered.right());
    }
}

QList<QRect> LinePatches::areas()
{
    close_run();
    QList<QRect> all;
    for (size_t row = 0; row < spans_.size();) {
        const std::pair<int, int> span = spans_[row];
        size_t end = row + 1;
        while (end < spans_.size() && spans_[end] == span)
            ++end;
        if (span.first <= span.second)
            all.append(QRect(span.first, bounds_.top() + int(row), span.second - span.first + 1,
                             int(end - row)));
        row = end;
    }
    return all;
}
