#pragma once

#include "opening/decoder_launch.h" // the helper program and its limits

#include <QImage>
#include <QString>

class LongWork;

// Decoding an image file in the helper program installed beside the editor, confined by
// resource limits and a system-call filter, so that no file can crash, hang or exhaust the
// editor through a decoder. The pixels come back in memory both processes share.
enum class ConfinedDecoding {
    Decoded, // the picture is the canvas picture the helper made, checked
    Refused, // the helper refused the file or failed on it; *reason says why
    Unavailable, // the helper could not be started; *reason says why
    Cancelled, // the long work it was part of was cancelled; the helper is ended
};

// Decodes the file open on fd (a regular file) in the helper: the spare one where a
// SpareDecoder lives, else one started for it. Given long work, the wait serves it, and a
// cancel ends the helper at once.
ConfinedDecoding decode_in_helper(int fd, QImage *picture, QString *reason,
                                  LongWork *work = nullptr);
