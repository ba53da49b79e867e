// The editor's decoding helper. Started ahead of need, it loads the image readers,
// confines itself and waits for one request on descriptor 3: an image file to decode and a
// memory file to decode it into. It says on its standard output how that went (see
// decoder_protocol.h). Arguments: the picture memory budget in bytes, the processor
// seconds it may take, the editor's process ID. Where it cannot confine itself it decodes
// nothing, and says so in its reply.

#include "core/canvas_limits.h"
#include "core/memory_budget.h"
#include "decoder/confinement.h"
#include "decoding/canvas_decoder.h"
#include "decoding/decoder_protocol.h"
#include "decoding/picture_metadata.h"
#include "decoding/whole_file.h"

#include <QColorSpace>
#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <sys/mman.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
// Without an address-space limit, AddressSanitizer's own options bound the memory.
extern "C" const char *__asan_default_options()
{
    return "allocator_may_return_null=1:max_allocation_size_mb=4096:hard_rss_limit_mb=6144";
}
#endif

namespace {

// Beside the pictures: Qt, the decoders' code and their working state.
constexpr qint64 code_and_state_bytes = qint64(768) << 20;

void write_all(const void *data, size_t size)
{
    const char *at = static_cast<const char *>(data);
    while (size > 0) {
        const ssize_t written = ::write(decoder_reply_fd, at, size);
        if (written <= 0)
            return;
        at += written;
        size -= size_t(written);
    }
}

// The longest start of `text` within `bytes` that ends between two UTF-8 characters.
QByteArray utf8_prefix(const QByteArray &text, qsizetype bytes)
{
    if (text.size() <= bytes)
        return text;
    qsizetype end = bytes;
    while (end > 0 && (uchar(text.at(end)) & 0xc0) == 0x80)
        --end;
    return text.left(end);
}

// The editor has its answer once the reply's end is closed, not once this process is torn
// down, which takes milliseconds.
[[noreturn]] void end_after_reply()
{
    ::close(decoder_reply_fd);
    // Nothing left to clean up that outlives the process.
    ::_exit(0);
}

[[noreturn]] void reply(DecoderReply header, const QByteArray &after = QByteArray())
{
    write_all(&header, sizeof header);
    write_all(after.constData(), size_t(after.size()));
    end_after_reply();
}

[[noreturn]] void refuse(const QString &reason)
{
    DecoderReply header;
    header.refused = 1;
    const QByteArray text = utf8_prefix(reason.toUtf8(), max_reason_bytes);
    header.reason_bytes = qint32(text.size());
    reply(header, text);
}

// Made before decoding, so that saying it needs no memory.
struct OutOfMemoryReply
{
    DecoderReply header;
    char reason[64] = "The decoder needed more memory than it may use.";
};
OutOfMemoryReply out_of_memory;

[[noreturn]] void refuse_for_want_of_memory()
{
    write_all(&out_of_memory,
              sizeof out_of_memory.header + size_t(out_of_memory.header.reason_bytes));
    end_after_reply();
}

// A picture whose pixels live in the memory file the editor maps afterwards.
QImage picture_in_memory_file(int memory_fd, const QSize &size, QImage::Format format)
{
    const qint64 bytes = qint64(size.width()) * size.height() * 4;
    if (::ftruncate(memory_fd, bytes) != 0)
        return QImage();
    void *pixels = ::mmap(nullptr, size_t(bytes), PROT_READ | PROT_WRITE, MAP_SHARED, memory_fd, 0);
    if (pixels == MAP_FAILED)
        return QImage();
    return QImage(static_cast<uchar *>(pixels), size.width(), size.height(),
                  qsizetype(size.width()) * 4, format);
}

// Qt's containers throw std::bad_alloc themselves when malloc fails, and nothing catches it.
[[noreturn]] void on_terminate()
{
    if (const std::exception_ptr thrown = std::current_exception()) {
        try {
            std::rethrow_exception(thrown);
        } catch (const std::bad_alloc &) {
            refuse_for_want_of_memory();
        } catch (...) { }
    }
    std::abort();
}

} // namespace

int main(int argc, char *argv[])
{
    // Whatever the editor holds open beyond the request stays out of reach of the decoders.
    ::close_range(decoder_request_fd + 1, ~0U, 0);
    if (argc != 4)
        return 2;
    if (!die_with_editor(pid_t(QByteArray(argv[3]).toLongLong())))
        ::_exit(0); // the editor is gone: nobody waits for this one
    // The default resolution a picture gets is then the one the editor most often has, and
    // replies as unknown (see stated_dots_per_meter).
    QCoreApplication::setAttribute(Qt::AA_Use96Dpi);
    out_of_memory.header.refused = 1;
    out_of_memory.header.reason_bytes = qint32(std::strlen(out_of_memory.reason));
    std::set_new_handler(refuse_for_want_of_memory);
    std::set_terminate(on_terminate);
    const qint64 budget = QByteArray(argv[1]).toLongLong();
    const int cpu_seconds = QByteArray(argv[2]).toInt();
    if (budget <= 0 || cpu_seconds <= 0)
        return 2;
    adopt_picture_memory_budget(budget);
    // Room for what the budget lets the decoding hold (the file among it), the copy of the
    // picture in the memory file and the code around them.
    const qint64 largest_picture = qint64(max_canvas_side) * max_canvas_side * 4;
    limit_resources(budget + std::min(budget, largest_picture) + code_and_state_bytes, cpu_seconds);

    // The format is not known until the file comes, so every reader is loaded.
    load_image_readers();
    QString why;
    const bool confined = forbid_reaching_out(&why);
    int file_fd = -1;
    int memory_fd = -1;
    if (!receive_decoder_request(decoder_request_fd, &file_fd, &memory_fd))
        ::_exit(0); // the editor no longer needs this helper
    // Unconfined, a decoder taken over by its file could reach anything the person can. The
    // editor's standard error keeps a line of it after the message box has gone.
    if (!confined) {
        std::fprintf(stderr, "Decoding nothing without a system-call filter: %s\n",
                     qPrintable(why));
        refuse(QStringLiteral("The decoder could not be confined, so it did not read the file: %1.")
                   .arg(why));
    }

    QByteArray bytes;
    QString reason;
    if (!read_whole_file(file_fd, &bytes, &reason))
        refuse(reason);
    // The reader writes into the memory file itself when it decodes straight into a
    // canvas format; the image handed to it must be its only reference, or it would copy.
    const uchar *mapped = nullptr;
    const QImage picture
        = decode_canvas_image(bytes, &reason, [&](const QSize &size, QImage::Format format) {
              QImage target = picture_in_memory_file(memory_fd, size, format);
              mapped = target.constBits();
              return target;
          });
    if (picture.isNull())
        refuse(reason);
    if (picture.constBits() != mapped) {
        QImage shared = picture_in_memory_file(memory_fd, picture.size(), picture.format());
        if (shared.isNull())
            refuse_for_want_of_memory();
        for (int y = 0; y < picture.height(); ++y)
            std::memcpy(shared.scanLine(y), picture.constScanLine(y), size_t(picture.width()) * 4);
    }

    DecoderReply header;
    header.width = picture.width();
    header.height = picture.height();
    header.format = picture.format();
    header.pixel_bytes = qint64(picture.width()) * picture.height() * 4;
    header.dots_per_meter_x = stated_dots_per_meter(picture.dotsPerMeterX());
    header.dots_per_meter_y = stated_dots_per_meter(picture.dotsPerMeterY());
    // The decoder kept only a profile within the bound, which Qt parsed.
    const QByteArray profile
        = picture.colorSpace().isValid() ? picture.colorSpace().iccProfile() : QByteArray();
    header.icc_profile_bytes = qint32(profile.size());
    reply(header, profile);
}
