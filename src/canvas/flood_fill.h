#pragma once

#include <QImage>
#include <QRect>

class QColor;

// Told about every run of pixels a fill is about to paint, while they still hold their
// colour.
class FillRunObserver
{
public:
    virtual ~FillRunObserver() = default;
    // Pixels [left, right] of row y; uniform when every one holds the seed's raw value.
    virtual void before_run(const QImage &image, int y, int left, int right, bool uniform) = 0;
};

// Paints the four-connected region around (x, y) whose pixels show the seed's colour
// (QColor equality of pixelColor(), alpha included) with new_color, written as
// QImage::setPixelColor() writes it. Works span by span on the raw scan lines, keeping
// only a stack of spans. Indexed and one-bit pictures cannot hold a new colour per
// pixel: they become Format_ARGB32 first. Returns the bounds of the painted pixels,
// empty when nothing changed (seed outside, seed already in the new colour, or a new
// colour that the format stores as the seed's colour).
QRect span_flood_fill(QImage &image, int x, int y, const QColor &new_color,
                      FillRunObserver *observer = nullptr);

// Whether a fill turns a picture of this format into Format_ARGB32.
bool fill_converts_format(QImage::Format format);
