#pragma once

#include <QImage>

// Every pixel of picture becomes an exact factor x factor block. The result keeps a
// 32-bit picture's format; other formats come back as ARGB32 or RGB32. Null when the
// result cannot be allocated.
QImage enlarge_pixels(const QImage &picture, int factor);
