#pragma once

#include <QImage>
#include <QString>

class LongWork;

// Reads an image file as a canvas picture (see decode_canvas_image). Only a regular file
// is opened (links are followed first); it is decoded in the confined helper program, or,
// where that cannot be started, in this process with the same checks, which standard error
// is told once. On failure returns a null image and puts a short reason into *reason.
// Given long work, the wait for the helper serves it; a cancel gives a null image.
QImage load_canvas_image(const QString &path, QString *reason = nullptr, LongWork *work = nullptr);
