#pragma once

#include <QList>
#include <QRect>

#include <vector>

// The pixels a line of dots changed, kept row by row: each row holds the span from the
// leftmost to the rightmost pixel a dot covers there, and rows with the same span come
// out as one rectangle. A diagonal thus patches a narrow band, not boxes around it.
class LinePatches
{
public:
    // bounds holds every pixel the dots can reach; dot is what a dot at (0, 0) covers.
    LinePatches(const QRect &bounds, const QRect &dot);

    // Dots come in the order of a walk along the line, so their rows never turn back.
    void add(int x, int y);
    QList<QRect> areas();

private:
    void close_run();

    QRect bounds_;
    QRect dot_;
    // Dots in one row next to each other: a shallow line's rows are spanned once a run.
    int run_left_ = 0;
    int run_right_ = -1;
    int run_y_ = 0;
    // Left and right end of the span in each row of bounds_; left > right when empty.
    std::vector<std::pair<int, int>> spans_;
};
