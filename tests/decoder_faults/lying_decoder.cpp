// Stands in for the decoding helper and answers what the file it is asked to decode says,
// so that the editor's checks of every field of a reply can be tried one by one.

#include "decoding/decoder_protocol.h"

#include <QByteArray>
#include <QImage>

#include <cstring>
#include <unistd.h>

namespace {

void put(const void *data, size_t size)
{
    if (::write(decoder_reply_fd, data, size) != ssize_t(size))
        ::_exit(3);
}

} // namespace

int main()
{
    int file_fd = -1;
    int pixels_fd = -1;
    if (!receive_decoder_request(decoder_request_fd, &file_fd, &pixels_fd))
        return 0;
    char request[256] = {};
    if (::read(file_fd, request, sizeof request - 1) < 0)
        return 3;
    const QByteArray lie = QByteArray(request).trimmed();

    DecoderReply reply;
    reply.width = 4;
    reply.height = 3;
    reply.format = QImage::Format_ARGB32;
    reply.pixel_bytes = qint64(4) * 3 * 4;
    qint64 memory_bytes = reply.pixel_bytes;
    QByteArray reason;
    if (lie == "too wide") {
        reply.width = 16385;
        reply.pixel_bytes = memory_bytes = qint64(16385) * 3 * 4;
    } else if (lie == "no pixels") {
        reply.width = 0;
        reply.pixel_bytes = memory_bytes = 0;
    } else if (lie == "other format") {
        reply.format = QImage::Format_Indexed8;
    } else if (lie == "byte count") {
        reply.pixel_bytes = qint64(4) * 3 * 2;
    } else if (lie == "short memory") {
        memory_bytes = 10;
    } else if (lie == "long memory") {
        memory_bytes = 4096;
    } else if (lie == "bad magic") {
        reply.magic = 0;
    } else if (lie == "long reason") {
        reply.refused = 1;
        reason = QByteArray(max_reason_bytes + 1, 'x');
    } else if (lie == "reason with controls") {
        reply.refused = 1;
        reason = "Bad\x1b[31m red\x07 and\nmore";
    } else if (lie == "trailing bytes") {
        reason = "extra";
    } else if (lie == "half a reply") {
        put(&reply, sizeof reply / 2);
        return 0;
    } else if (lie == "honest") {
        // as set above
    }
    if (::ftruncate(pixels_fd, memory_bytes) != 0)
        return 3;
    if (lie == "trailing bytes") {
        put(&reply, sizeof reply);
        put(reason.constData(), size_t(reason.size()));
        return 0;
    }
    reply.reason_bytes = int(reason.size());
    put(&reply, sizeof reply);
    put(reason.constData(), size_t(reason.size()));
    return 0;
}
