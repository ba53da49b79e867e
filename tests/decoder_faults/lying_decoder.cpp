// Stands in for the decoding helper and answers what the file it is asked to decode says,
// so that the editor's checks of every field of a reply can be tried one by one. A file
// reads "<lie>", and on a second line a folder for the lie that leaves a process behind.

#include "decoding/decoder_protocol.h"
#include "decoding/picture_metadata.h"

#include <QByteArray>
#include <QColorSpace>
#include <QFile>
#include <QImage>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

void put(const void *data, size_t size)
{
    if (::write(decoder_reply_fd, data, size) != ssize_t(size))
        ::_exit(3);
}

QByteArray outcome(int result)
{
    return result == 0 ? QByteArray("ok") : QByteArray(strerrorname_np(errno));
}

// A process of the helper's that outlives it, out of its process group, and once the test
// says so changes the memory file's size under the picture the editor made of it.
void leave_behind_resizer(int pixels_fd, const QByteArray &folder)
{
    int ready[2];
    if (::pipe(ready) != 0)
        ::_exit(3);
    const pid_t child = fork();
    if (child < 0)
        ::_exit(3);
    if (child > 0) {
        char byte;
        if (::read(ready[0], &byte, 1) != 1)
            ::_exit(3);
        return;
    }
    ::setsid();
    // The editor reads the reply until every writer of it is gone.
    ::close(decoder_reply_fd);
    if (::write(ready[1], "r", 1) != 1)
        ::_exit(3);
    for (int wait = 0; wait < 3000 && !QFile::exists(QString::fromLocal8Bit(folder + "/go"));
         ++wait)
        QThread::msleep(10);
    const QByteArray shrink = outcome(::ftruncate(pixels_fd, 0));
    const QByteArray grow = outcome(::ftruncate(pixels_fd, 1 << 20));
    QFile result(QString::fromLocal8Bit(folder + "/result.part"));
    if (result.open(QIODevice::WriteOnly))
        result.write("shrink=" + shrink + " grow=" + grow);
    result.close();
    result.rename(QString::fromLocal8Bit(folder + "/result"));
    ::_exit(0);
}

} // namespace

int main()
{
    int file_fd = -1;
    int pixels_fd = -1;
    if (!receive_decoder_request(decoder_request_fd, &file_fd, &pixels_fd))
        return 0;
    char request[1024] = {};
    if (::read(file_fd, request, sizeof request - 1) < 0)
        return 3;
    const QByteArray text = QByteArray(request).trimmed();
    const qsizetype end = text.indexOf('\n');
    const QByteArray lie = end < 0 ? text : text.left(end);
    const QByteArray folder = end < 0 ? QByteArray() : text.mid(end + 1);

    DecoderReply reply;
    reply.width = 4;
    reply.height = 3;
    reply.format = QImage::Format_ARGB32;
    reply.pixel_bytes = qint64(4) * 3 * 4;
    qint64 memory_bytes = reply.pixel_bytes;
    QByteArray after; // what follows the header
    bool count_after = true;
    int seals = 0;
    const auto refuse = [&](const QByteArray &reason) {
        reply.refused = 1;
        after = reason;
    };
    const QByteArray srgb = QColorSpace(QColorSpace::SRgb).iccProfile();
    if (lie == "too wide") {
        reply.width = 16385;
        reply.pixel_bytes = memory_bytes = qint64(16385) * 3 * 4;
    } else if (lie == "too tall") {
        reply.height = 16385;
        reply.pixel_bytes = memory_bytes = qint64(4) * 16385 * 4;
    } else if (lie == "widest") {
        reply.width = 16384;
        reply.height = 1;
        reply.pixel_bytes = memory_bytes = qint64(16384) * 4;
    } else if (lie == "negative sides") {
        reply.width = -4;
        reply.height = -3;
    } else if (lie == "no pixels") {
        reply.width = 0;
        reply.pixel_bytes = memory_bytes = 0;
    } else if (lie == "other format") {
        reply.format = QImage::Format_Indexed8;
    } else if (lie == "premultiplied") {
        reply.format = QImage::Format_ARGB32_Premultiplied;
    } else if (lie == "no such format") {
        reply.format = 9999;
    } else if (lie == "without alpha") {
        reply.format = QImage::Format_RGB32;
    } else if (lie == "byte count") {
        reply.pixel_bytes = qint64(4) * 3 * 2;
    } else if (lie == "larger byte count") {
        reply.pixel_bytes = memory_bytes = qint64(4) * 3 * 4 + 4;
    } else if (lie == "short memory") {
        memory_bytes = 10;
    } else if (lie == "long memory") {
        memory_bytes = 4096;
    } else if (lie == "bad magic") {
        reply.magic = DecoderReply::expected_magic ^ 1;
    } else if (lie == "reason at its limit") {
        refuse(QByteArray(max_reason_bytes, 'x'));
    } else if (lie == "long reason") {
        refuse(QByteArray(max_reason_bytes + 1, 'x'));
    } else if (lie == "negative reason") {
        refuse("short");
        reply.reason_bytes = -5;
        count_after = false;
    } else if (lie == "reason longer than sent") {
        refuse("short");
        reply.reason_bytes = 10;
        count_after = false;
    } else if (lie == "reason with controls") {
        refuse("Bad\x1b[31m red\x07 and\nmore\xe2\x80\xae!");
    } else if (lie == "reason in utf-8") {
        refuse("L\xc3\xa9gende \xc3\xa0 \xc2\xbd \xe7\x94\xbb\xe5\x83\x8f \xf0\x9d\x94\x84 "
               "\xf0\x9f\x96\xbc.");
    } else if (lie == "reason not utf-8") {
        refuse("Bad \xff\xfe byte \xc3(");
    } else if (lie == "refused neither yes nor no") {
        refuse("maybe");
        reply.refused = 2;
    } else if (lie == "picture with a reason") {
        after = "extra";
        reply.reason_bytes = 5;
        count_after = false;
    } else if (lie == "trailing bytes") {
        after = "extra";
        count_after = false;
    } else if (lie == "half a reply") {
        put(&reply, sizeof reply / 2);
        return 0;
    } else if (lie == "resolution") {
        reply.dots_per_meter_x = 5000;
        reply.dots_per_meter_y = 6000;
    } else if (lie == "finest resolution") {
        reply.dots_per_meter_x = reply.dots_per_meter_y = max_dots_per_meter;
    } else if (lie == "absurd resolution") {
        reply.dots_per_meter_x = max_dots_per_meter + 1;
    } else if (lie == "negative resolution") {
        reply.dots_per_meter_y = -1; // just below "unknown"
    } else if (lie == "colour profile") {
        after = srgb;
    } else if (lie == "profile longer than sent") {
        after = srgb;
        reply.icc_profile_bytes = qint32(srgb.size() + 1);
        count_after = false;
    } else if (lie == "profile at its bound") {
        // Qt reads a profile by the size its header states and leaves what follows.
        after = srgb + QByteArray(max_icc_profile_bytes - srgb.size(), '\0');
    } else if (lie == "profile past its bound") {
        after = srgb + QByteArray(max_icc_profile_bytes + 1 - srgb.size(), '\0');
    } else if (lie == "malformed profile") {
        after = srgb;
        after[0] = char(0x7f); // the profile's own size, now far beyond its bytes
    } else if (lie == "garbage profile") {
        after = QByteArray(200, 'g');
    } else if (lie == "refusal with a profile") {
        refuse("no");
        reply.icc_profile_bytes = qint32(srgb.size());
        after += srgb;
        count_after = false;
    } else if (lie == "sealed against the editor") {
        seals = F_SEAL_SEAL;
    } else if (lie == "sealed against writing") {
        seals = F_SEAL_WRITE;
    }
    // "honest" and "resized afterwards" answer as set above; the second leaves a process.
    if (count_after) {
        if (reply.refused)
            reply.reason_bytes = qint32(after.size());
        else
            reply.icc_profile_bytes = qint32(after.size());
    }
    if (::ftruncate(pixels_fd, memory_bytes) != 0)
        return 3;
    if (seals && ::fcntl(pixels_fd, F_ADD_SEALS, seals) != 0)
        return 3;
    if (lie == "resized afterwards")
        leave_behind_resizer(pixels_fd, folder);
    put(&reply, sizeof reply);
    put(after.constData(), size_t(after.size()));
    return 0;
}
