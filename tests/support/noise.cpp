/*
 * Each pixel takes one 32-bit draw from a fixed-seed generator, so alpha varies too and every run
 * repeats.
 */
#include "noise.h"

#include <QRandomGenerator>

QImage noise(int width, int height)
{
    QImage picture(width, height, QImage::Format_ARGB32);
    QRandomGenerator random(11);
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(picture.scanLine(y));
        for (int x = 0; x < width; ++x)
            line[x] = random.generate();
    }
    return picture;
}
