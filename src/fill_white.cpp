/*
 * Converts the image to a pixmap for display, its pixels unchanged.
 */
#include "fill_white.h"

QPixmap fill_white(const QImage &image)
{
    return QPixmap::fromImage(image);
}
