#pragma once

#include <QImage>

// A picture of random pixels, transparency too, the same on every run: no encoder can
// squeeze it, and no two neighbours agree by chance.
QImage noise(int width, int height);
