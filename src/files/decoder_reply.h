#pragma once

#include <QtGlobal>

// What the decoding helper writes on its standard output when it is done: this header,
// then `reason_bytes` of UTF-8 when it refused the file. The pixels travel in the shared
// memory file it was given, never here. The editor trusts none of the fields.
struct DecoderReply
{
    static constexpr quint32 expected_magic = 0x4d504431; // "MPD1"
    quint32 magic = expected_magic;
    quint32 refused = 0;
    qint32 width = 0;
    qint32 height = 0;
    qint32 format = 0; // a QImage::Format
    qint32 reason_bytes = 0;
    qint64 pixel_bytes = 0;
};

// The longest reason the editor takes.
inline constexpr int max_reason_bytes = 1024;

// Where the helper finds what it works on.
inline constexpr int decoder_file_fd = 0; // the image file, opened by the editor
inline constexpr int decoder_reply_fd = 1;
inline constexpr int decoder_pixels_fd = 3; // a memory file for the picture
