#include "canvas/dot_stamper.h"

#include <QImage>

#include <cmath>
#include <map>
#include <memory>

namespace {

// The largest whole number whose square is at most value (value >= 0).
qint64 whole_root(qint64 value)
{
    auto root = qint64(std::sqrt(double(value)));
    while (root * root > value)
        --root;
    while ((root + 1) * (root + 1) <= value)
        ++root;
    return root;
}

} // namespace

DotFootprint::DotFootprint(int size)
    : size_(qMax(size, 1))
    , box_(-(size_ / 2), -(size_ / 2), size_, size_)
{
    // In doubled coordinates a pixel of the box lies at u = 2 * column - (size - 1) across
    // and v = 2 * row - (size - 1) down, the box's centre at 0. A pixel is in when
    // u^2 + v^2 is at most size^2 - 2, its centre a little inside the circle that touches
    // the box: the ends of the middle row and column, (size - 1)^2 away (+ 1 for even
    // sizes), are in, and from size 3 on the corners, 2 (size - 1)^2 away, are out. Size 1
    // is its one pixel.
    const qint64 n = size_;
    const qint64 limit = qMax<qint64>(n * n - 2, 0);
    for (int row = 0; row < size_; ++row) {
        const qint64 v = 2 * qint64(row) - (n - 1);
        qint64 reach = whole_root(limit - v * v);
        if ((reach - (n - 1)) % 2 != 0)
            reach -= 1; // u has the parity of size - 1
        const int left = box_.left() + int((n - 1 - reach) / 2);
        const QRect run(left, box_.top() + row, int(reach) + 1, 1);
        if (!bands_.empty() && bands_.back().left() == run.left()
            && bands_.back().width() == run.width())
            bands_.back().setBottom(run.bottom());
        else
            bands_.push_back(run);
    }
}

const DotFootprint &dot_footprint(int size)
{
    static std::map<int, std::unique_ptr<DotFootprint>> known;
    size = qMax(size, 1);
    std::unique_ptr<DotFootprint> &dot = known[size];
    if (!dot)
        dot = std::make_unique<DotFootprint>(size);
    return *dot;
}

DotStamper::DotStamper(QImage *picture, int size, const QColor &color, bool erasing)
    : dot_(dot_footprint(size))
    , color_(erasing ? QColor(Qt::transparent) : color)
    , painter_(picture)
{
    if (erasing && painter_.isActive())
        painter_.setCompositionMode(QPainter::CompositionMode_Clear);
}

void DotStamper::stamp(int x, int y)
{
    for (const QRect &band : dot_.bands())
        painter_.fillRect(band.translated(x, y), color_);
}
