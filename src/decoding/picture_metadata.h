#pragma once

#include <QImage>
#include <QtGlobal>

// Longest colour profile a picture keeps. Qt reads only matrix-and-curves profiles, a few
// kilobytes even with 16-bit curves of 4096 entries; a megabyte leaves room for any such
// profile while bounding what the editor takes from the helper and parses again.
inline constexpr qsizetype max_icc_profile_bytes = qsizetype(1) << 20;

// The finest resolution a picture keeps: 65535 dots a centimetre, the most a JPEG states;
// nothing that shows or prints pixels comes near it.
inline constexpr int max_dots_per_meter = 6553500;

// What the file's own resolution is, in dots per metre: 0 where the picture has only the
// default a new QImage gets, which a receiver replaces with its own default.
int stated_dots_per_meter(int dots_per_meter);

// Drops what no canvas keeps: a resolution beyond max_dots_per_meter (back to the default)
// and a colour space whose profile is longer than max_icc_profile_bytes. The decoder does
// this in the helper and in the editor alike, so both give the same picture.
void drop_unkept_metadata(QImage *picture);
