#pragma once

#include <QImage>
#include <QPixmap>

// Every pixel with any opacity becomes opaque white; transparent ones stay.
QPixmap fill_white(const QImage &image);
