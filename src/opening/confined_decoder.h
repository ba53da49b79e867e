#pragma once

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

// Decodes the file open on fd (a regular file) in the helper. Given long work, the wait
// serves it, and a cancel ends the helper at once.
ConfinedDecoding decode_in_helper(int fd, QImage *picture, QString *reason,
                                  LongWork *work = nullptr);

// The helper program's path: found relative to the running program, in the installed
// layout and in the build tree alike.
QString decoder_program();

// Replace the helper and its time limits, so that tests reach every outcome; an empty
// path and 0 give back the usual ones.
void set_decoder_program(const QString &path);
void set_decoder_time_limits(int cpu_seconds, int wall_milliseconds);
