#pragma once

#include <QColor>
#include <QPainter>
#include <QRect>

#include <vector>

class QImage;

// The pixels a dot of the brush or the eraser covers around the pixel it is stamped at.
// Its box is exactly size x size: centred on the pixel for odd sizes, reaching one pixel
// further left and up than right and down for even ones. The dot is the box's pixels
// whose centres lie within a circle a little inside it: from size 3 on the corners are
// left out, each row is one run, and the dot is the same mirrored either way or across
// its diagonal.
class DotFootprint
{
public:
    explicit DotFootprint(int size);

    // The box, relative to the stamped pixel.
    QRect box() const { return box_; }
    QRect box_at(int x, int y) const { return box_.translated(x, y); }
    // Rows with the same run taken together, top to bottom, relative to the stamped pixel.
    const std::vector<QRect> &bands() const { return bands_; }

private:
    int size_;
    QRect box_;
    std::vector<QRect> bands_;
};

// The footprint of a dot of this size; sizes below 1 are 1.
const DotFootprint &dot_footprint(int size);

// Stamps dots into a picture: of one colour, painted over what is there as the painter's
// default blending does, or, erasing, clearing every pixel covered to transparent black.
class DotStamper
{
public:
    DotStamper(QImage *picture, int size, const QColor &color, bool erasing);

    // False on a picture the painter cannot draw on.
    bool active() const { return painter_.isActive(); }
    const DotFootprint &footprint() const { return dot_; }
    void stamp(int x, int y);
    // Done with the picture: the painter lets go of it.
    void end() { painter_.end(); }

private:
    const DotFootprint &dot_;
    QColor color_;
    QPainter painter_;
};
