#pragma once

#include <QImage>
#include <QString>

// Reads an image file as a canvas picture. Only a regular file is opened (links are
// followed first), a picture too large for memory is refused before it is decoded, and
// the result is always Format_ARGB32 (with alpha) or Format_RGB32 (without), the formats
// the painter and the fill work on. On failure returns a null image and puts a short
// reason into *reason.
QImage load_canvas_image(const QString &path, QString *reason = nullptr);
