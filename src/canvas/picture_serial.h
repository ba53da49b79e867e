#pragma once

#include <QImage>

// Which picture a display was built from: the serial part of its cache key, the same for
// every state of one picture's data and new when the data is replaced or detached.
inline qint64 picture_serial(const QImage &image)
{
    return image.cacheKey() >> 32;
}
