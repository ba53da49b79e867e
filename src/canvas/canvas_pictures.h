#pragma once

#include <QImage>
#include <QPixmap>
#include <QSize>

class LongWork;

// The three large pictures of a canvas: the picture itself, the checkerboard under it
// and the pixmap that shows it. On the largest canvases each is a gigabyte, so they are
// built a band of rows at a time, and long work can report between bands and stop.
struct CanvasPictures
{
    QSize size; // the canvas's, even where memory for a picture was refused
    QImage image;
    QPixmap background;
    QPixmap display;
};

// A fresh, fully transparent canvas. False when work was cancelled: what was built is
// then freed off the interface thread, so the cancel does not wait for it.
bool build_new_canvas(const QSize &size, LongWork *work, CanvasPictures *pictures);

// A canvas showing picture, with every pixel as it is, in 32-bit ARGB. Pass the only
// reference to it, so that a cancel frees it with the rest and 32-bit RGB is taken over
// without a copy.
bool build_opened_canvas(QImage picture, LongWork *work, CanvasPictures *pictures);

// Rows [top, top + rows) of the checkerboard that marks transparent pixels.
void paint_checkerboard_rows(QImage *pattern, int top, int rows);
