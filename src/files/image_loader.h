#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

// Reads an image file as a canvas picture. Only a regular file is opened (links are
// followed first); its bytes then go through decode_canvas_image. On failure returns a
// null image and puts a short reason into *reason.
QImage load_canvas_image(const QString &path, QString *reason = nullptr);

// Decodes the bytes of an image file as a canvas picture. Only PNG, JPEG, BMP and GIF are
// decoded, recognised from the content; the file's own structure is checked against the
// canvas limits, the memory budget and the data present before a decoder sees it, and the
// decoded picture is checked again. The result is always Format_ARGB32 (with alpha) or
// Format_RGB32 (without), the formats the painter and the fill work on, 1 to
// max_canvas_side pixels a side. On failure returns a null image and sets *reason.
QImage decode_canvas_image(const QByteArray &bytes, QString *reason = nullptr);
