#pragma once

#include <QtGlobal>

// How the editor and its decoding helper talk. The helper is started ahead of need and
// waits on its request socket; a request carries the open image file and an empty memory
// file for the picture. When done it writes a DecoderReply on its standard output, then
// `reason_bytes` of UTF-8 when it refused the file, or `icc_profile_bytes` of the picture's
// colour profile when it decoded it. The pixels travel in the memory file, never in the
// reply, and the editor trusts none of its fields.
struct DecoderReply
{
    static constexpr quint32 expected_magic = 0x4d504432; // "MPD2"
    quint32 magic = expected_magic;
    quint32 refused = 0;
    qint32 width = 0;
    qint32 height = 0;
    qint32 format = 0; // a QImage::Format
    qint32 reason_bytes = 0;
    qint64 pixel_bytes = 0;
    // 0 where the file states no resolution: the editor then keeps its own default.
    qint32 dots_per_meter_x = 0;
    qint32 dots_per_meter_y = 0;
    qint32 icc_profile_bytes = 0; // 0: no colour space
    qint32 reserved = 0; // keeps the header free of padding
};

// The longest reason the editor takes.
inline constexpr int max_reason_bytes = 1024;

inline constexpr int decoder_reply_fd = 1;
inline constexpr int decoder_request_fd = 3;

// The editor's side: hands the helper the two descriptors. False when it is gone.
bool send_decoder_request(int socket, int file_fd, int pixels_fd);

// The helper's side: waits for a request. False when the editor hung up, or sent
// something else.
bool receive_decoder_request(int socket, int *file_fd, int *pixels_fd);
