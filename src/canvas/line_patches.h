#pragma once

#include <QRect>

#include <functional>
#include <vector>

// The pixels a line of dots changes, kept row by row: each row holds the span from the
// leftmost to the rightmost pixel a dot covers there, and neighbouring rows with the same
// span go out as one rectangle. A diagonal thus patches a narrow band, not boxes around
// it, and each row goes out as soon as the walk has left it behind, while its pixels are
// still at hand.
class LinePatches
{
public:
    using Sink = std::function<void(const QRect &)>;

    // bounds holds every pixel the dots can reach; dot is what a dot at (0, 0) covers;
    // downwards tells which way the walk's rows go.
    LinePatches(const QRect &bounds, const QRect &dot, bool downwards, Sink sink);

    // Dots come in the order of the walk, so their rows never turn back.
    void add(int x, int y);
    // Hands over the rows still held.
    void finish();

private:
    void close_run();
    void hand_over_until(int row);
    void hand_over(int row);

    QRect bounds_;
    QRect dot_;
    bool downwards_;
    Sink sink_;
    // Dots in one row next to each other: a shallow line's rows are spanned once a run.
    int run_left_ = 0;
    int run_right_ = -1;
    int run_y_ = 0;
    // Left and right end of the span in each row of bounds_; left > right when empty.
    std::vector<std::pair<int, int>> spans_;
    // The next row to hand over, and rows handed over but kept to join the next ones.
    int next_row_;
    QRect joined_;
};
