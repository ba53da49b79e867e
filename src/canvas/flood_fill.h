#pragma once

#include <QRect>

class QColor;
class QImage;

// Paints the four-connected region around (x, y) whose pixels show the seed's colour
// (QColor equality of pixelColor(), alpha included) with new_color, written as
// QImage::setPixelColor() writes it. Works span by span on the raw scan lines, keeping
// only a stack of spans. Indexed and one-bit pictures cannot hold a new colour per
// pixel: they become Format_ARGB32 first. Returns the bounds of the painted pixels,
// empty when nothing changed (seed outside, seed already in the new colour, or a new
// colour that the format stores as the seed's colour).
QRect span_flood_fill(QImage &image, int x, int y, const QColor &new_color);
