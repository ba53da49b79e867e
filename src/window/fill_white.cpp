#include "window/fill_white.h"

QPixmap fill_white(const QImage &image)
{
    // One straight-alpha format for every input, so each pixel's alpha reads directly.
    QImage white = image.convertToFormat(QImage::Format_ARGB32);
    const QRgb opaque_white = qRgba(255, 255, 255, 255);
    for (int y = 0; y < white.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(white.scanLine(y));
        for (int x = 0; x < white.width(); ++x) {
            if (qAlpha(line[x]) > 0)
                line[x] = opaque_white;
        }
    }
    return QPixmap::fromImage(white);
}
