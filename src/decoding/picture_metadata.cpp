/*
 * Evens out a picture's resolution and colour profile, so the helper and the editor keep the same
 * metadata.
 */
#include "decoding/picture_metadata.h"

#include <QColorSpace>

namespace {

int default_dots_per_meter()
{
    // Read once from a new QImage, the default Qt gives any picture.
    static const int dots = QImage(1, 1, QImage::Format_ARGB32).dotsPerMeterX();
    return dots;
}

bool kept(int dots_per_meter)
{
    return dots_per_meter >= 1 && dots_per_meter <= max_dots_per_meter;
}

} // namespace

int stated_dots_per_meter(int dots_per_meter)
{
    // A resolution equal to that default, or outside 1 to max_dots_per_meter, is reported as 0.
    return dots_per_meter == default_dots_per_meter() || !kept(dots_per_meter) ? 0 : dots_per_meter;
}

void drop_unkept_metadata(QImage *picture)
{
    if (!kept(picture->dotsPerMeterX()) || !kept(picture->dotsPerMeterY())) {
        picture->setDotsPerMeterX(default_dots_per_meter());
        picture->setDotsPerMeterY(default_dots_per_meter());
    }
    if (picture->colorSpace().isValid()
        && picture->colorSpace().iccProfile().size() > max_icc_profile_bytes)
        picture->setColorSpace(QColorSpace());
}
