#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

#include <functional>

// Gives the memory a decoded picture of this size and format is to live in; a null image
// leaves it to the reader.
using PictureAllocator = std::function<QImage(const QSize &, QImage::Format)>;

// Decodes the bytes of an image file as a canvas picture, in any format the toolkit reads,
// recognised from the content. PNG, JPEG, BMP and GIF have their structure checked against
// the canvas limits, the memory budget and the data present before a decoder sees them;
// every decoded picture is checked again. The result is always Format_ARGB32 (with alpha)
// or Format_RGB32 (without), the formats the painter and the fill work on, 1 to
// max_canvas_side pixels a side. A reader that decodes straight into one of those formats
// writes into the memory `allocate` gives. The picture keeps the file's resolution and colour
// space as far as drop_unkept_metadata allows. On failure returns a null image and sets *reason.
QImage decode_canvas_image(const QByteArray &bytes, QString *reason = nullptr,
                           const PictureAllocator &allocate = {});
