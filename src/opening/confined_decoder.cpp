#include "opening/confined_decoder.h"

#include "core/canvas_limits.h"
#include "interaction/long_work.h"
#include "core/memory_budget.h"
#include "core/memory_release.h"
#include "decoding/decoder_protocol.h"
#include "decoding/picture_metadata.h"
#include "opening/decoder_process.h"
#include "opening/descriptor.h"
#include "opening/spare_decoder.h"

#include <QColorSpace>
#include <QDeadlineTimer>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace {

// One unit of long work while it waits for the helper: the event loop is served after each.
constexpr int wait_slice_milliseconds = 10;

QString errno_text(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// What a helper said, and how it ended.
struct ReplyAndExit
{
    QByteArray reply;
    bool timed_out = false;
    bool cancelled = false;
    int status = 0;
    qint64 cpu_microseconds = 0;
};

// Waits for an ended helper without holding up the caller.
void reap_in_background(pid_t pid)
{
    std::thread([pid] {
        int status;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    }).detach();
}

// Reads what the helper says until it closes its end, the reply grows past anything it
// may say, the deadline passes or the work is cancelled; then ends it. Only a helper that
// said less than a whole reply is waited for, as its end is what says why.
ReplyAndExit read_reply_and_end(DecoderProcess *helper, LongWork *work)
{
    ReplyAndExit run;
    const qsizetype longest = qsizetype(sizeof(DecoderReply))
        + std::max<qsizetype>(max_reason_bytes, max_icc_profile_bytes);
    QDeadlineTimer deadline(helper->launch().wall_milliseconds);
    const int reply_fd = helper->reply_fd();
    char chunk[4096];
    for (;;) {
        if (work && !work->end_unit()) {
            run.cancelled = true;
            break;
        }
        pollfd wait_for {reply_fd, POLLIN, 0};
        const qint64 remaining = deadline.remainingTime();
        const int slice
            = work ? int(qMin<qint64>(remaining, wait_slice_milliseconds)) : int(remaining);
        const int ready = ::poll(&wait_for, 1, slice);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0 && !deadline.hasExpired())
            continue;
        if (ready <= 0) {
            run.timed_out = ready == 0;
            break;
        }
        const ssize_t got = ::read(reply_fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        run.reply.append(chunk, qsizetype(got));
        if (run.reply.size() > longest)
            break;
    }
    const pid_t pid = helper->release();
    // Its whole process group: nothing it may have left behind keeps the picture's memory.
    ::kill(-pid, SIGKILL);
    // A helper holding a large picture takes a while to end, and even a small one some
    // milliseconds: neither a cancel nor an answer waits for it.
    if (run.cancelled || run.reply.size() >= qsizetype(sizeof(DecoderReply))) {
        reap_in_background(pid);
        return run;
    }
    rusage usage {};
    while (::wait4(pid, &run.status, 0, &usage) < 0 && errno == EINTR) { }
    run.cpu_microseconds = (qint64(usage.ru_utime.tv_sec) + usage.ru_stime.tv_sec) * 1000000
        + usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
    return run;
}

QString seconds_text(double seconds)
{
    return seconds == 1 ? QStringLiteral("1 second")
                        : QStringLiteral("%1 seconds").arg(QString::number(seconds));
}

QString reason_for_exit(const ReplyAndExit &run, int cpu_limit, int wall_limit)
{
    if (run.timed_out)
        return QStringLiteral("The decoder did not finish within %1.")
            .arg(seconds_text(wall_limit / 1000.0));
    // Only the soft limit sends SIGXCPU; the hard one, a second later, kills a decoder that
    // ignored it, after more processor time than the soft limit allows.
    const bool cpu_killed = WIFSIGNALED(run.status)
        && (WTERMSIG(run.status) == SIGXCPU
            || (WTERMSIG(run.status) == SIGKILL
                && run.cpu_microseconds >= qint64(cpu_limit) * 1000000));
    if (cpu_killed)
        return QStringLiteral("The decoder took more than %1 of processor time.")
            .arg(seconds_text(cpu_limit));
    if (WIFSIGNALED(run.status) && WTERMSIG(run.status) != SIGKILL)
        return QStringLiteral("The decoder failed on it (%1).")
            .arg(QString::fromLocal8Bit(strsignal(WTERMSIG(run.status))));
    if (WIFSIGNALED(run.status))
        return QStringLiteral("The decoder was stopped, perhaps for want of memory.");
    return QStringLiteral("The decoder failed on it (exit status %1).")
        .arg(WEXITSTATUS(run.status));
}

// A reason fit to show: one paragraph of printable characters, each a whole one (a letter
// beyond the first 65536 is two QChars, neither printable alone).
QString shown_reason(const QByteArray &bytes)
{
    QString text;
    for (const char32_t c : QString::fromUtf8(bytes).simplified().toUcs4()) {
        const char32_t shown = QChar::isPrint(c) ? c : char32_t(QChar::ReplacementCharacter);
        text += QString::fromUcs4(&shown, 1);
    }
    return text.isEmpty() ? QStringLiteral("It is not a readable image.") : text;
}

void unmap_picture(void *info)
{
    const auto *mapping = static_cast<const std::pair<void *, size_t> *>(info);
    ::munmap(mapping->first, mapping->second);
    delete mapping;
}

bool resolution_holds(qint32 dots_per_meter)
{
    return dots_per_meter >= 0 && dots_per_meter <= max_dots_per_meter;
}

// The picture the helper left in the memory file, when every field of its reply holds.
QImage checked_picture_from_reply(const DecoderReply &header, const QByteArray &profile,
                                  int memory_fd, QString *reason)
{
    const QString not_a_picture
        = QStringLiteral("The decoder gave back something that is not a picture.");
    const QSize size(header.width, header.height);
    const auto format = QImage::Format(header.format);
    const bool sides_hold = size.width() >= 1 && size.height() >= 1
        && size.width() <= max_canvas_side && size.height() <= max_canvas_side;
    if (!sides_hold || (format != QImage::Format_ARGB32 && format != QImage::Format_RGB32)
        || header.pixel_bytes != qint64(size.width()) * size.height() * 4
        || !resolution_holds(header.dots_per_meter_x)
        || !resolution_holds(header.dots_per_meter_y)) {
        *reason = not_a_picture;
        return QImage();
    }
    // The helper parsed the profile and sent what Qt wrote of it again: anything else is a lie.
    const QColorSpace colour_space
        = profile.isEmpty() ? QColorSpace() : QColorSpace::fromIccProfile(profile);
    if (!profile.isEmpty() && !colour_space.isValid()) {
        *reason = not_a_picture;
        return QImage();
    }
    if (!canvas_fits_in_memory(size)) {
        *reason = QStringLiteral("The picture is %1 x %2 pixels, too large to open.")
                      .arg(size.width())
                      .arg(size.height());
        return QImage();
    }
    // Sealed first: nobody can then shrink the memory under the editor's feet. Sealed by
    // the helper against writing, it could not be the canvas.
    const int seals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL;
    struct stat status;
    if (::fcntl(memory_fd, F_ADD_SEALS, seals) != 0 || ::fcntl(memory_fd, F_GET_SEALS) != seals
        || ::fstat(memory_fd, &status) != 0 || status.st_size != header.pixel_bytes) {
        *reason = not_a_picture;
        return QImage();
    }
    const auto bytes = size_t(header.pixel_bytes);
    // Not populated here: the display, built a band at a time, touches the pages as it
    // goes, so that no single call holds up the window on the largest pictures.
    void *pixels = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, memory_fd, 0);
    if (pixels == MAP_FAILED) {
        *reason = QStringLiteral("There is not enough memory to open it.");
        return QImage();
    }
    QImage picture(static_cast<uchar *>(pixels), size.width(), size.height(),
                   qsizetype(size.width()) * 4, format, unmap_picture,
                   new std::pair<void *, size_t>(pixels, bytes));
    // Only metadata: the picture is its only user, so nothing is copied.
    if (header.dots_per_meter_x > 0)
        picture.setDotsPerMeterX(header.dots_per_meter_x);
    if (header.dots_per_meter_y > 0)
        picture.setDotsPerMeterY(header.dots_per_meter_y);
    if (colour_space.isValid())
        picture.setColorSpace(colour_space);
    return picture;
}

// Gives the request to the spare helper where there is one started as a new one would be,
// else to a helper of its own.
bool request_decoding(int file_fd, int memory_fd, DecoderProcess *helper, QString *reason)
{
    SpareDecoder *spare = SpareDecoder::current();
    if (spare && spare->take_with_request(file_fd, memory_fd, helper))
        return true;
    const DecoderLaunch launch = current_decoder_launch();
    if (!helper->start(launch, reason))
        return false;
    if (!helper->send_request(file_fd, memory_fd)) {
        helper->kill_and_reap();
        *reason = QStringLiteral("%1 ended before it could be asked.").arg(launch.program);
        return false;
    }
    return true;
}

} // namespace

ConfinedDecoding decode_in_helper(int fd, QImage *picture, QString *reason, LongWork *work)
{
    Descriptor memory(::memfd_create("marvek-picture", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!memory.valid()) {
        *reason = errno_text(errno);
        return ConfinedDecoding::Unavailable;
    }
    DecoderProcess helper;
    const bool requested = request_decoding(fd, memory.get(), &helper, reason);
    // Now, not after the decode: a helper takes longer to load than a small open takes, and
    // the next open may come at once.
    if (SpareDecoder *spare = SpareDecoder::current())
        spare->start_helpers();
    if (!requested)
        return ConfinedDecoding::Unavailable;
    // The limits it was started with, which request_decoding made sure are the current ones.
    const DecoderLaunch launch = helper.launch();
    const ReplyAndExit run = read_reply_and_end(&helper, work);
    if (run.cancelled) {
        // What the helper wrote so far is freed with the file's last descriptor.
        close_later(memory.release());
        return ConfinedDecoding::Cancelled;
    }

    DecoderReply header;
    if (run.reply.size() < qsizetype(sizeof header)) {
        *reason = reason_for_exit(run, launch.cpu_seconds, launch.wall_milliseconds);
        return ConfinedDecoding::Refused;
    }
    std::memcpy(&header, run.reply.constData(), sizeof header);
    // A refusal carries a reason and nothing else, a picture its profile and nothing else.
    const bool lengths_hold = header.reason_bytes >= 0 && header.reason_bytes <= max_reason_bytes
        && header.icc_profile_bytes >= 0 && header.icc_profile_bytes <= max_icc_profile_bytes
        && (header.refused == 1 ? header.icc_profile_bytes == 0
                                : header.refused == 0 && header.reason_bytes == 0);
    if (header.magic != DecoderReply::expected_magic || !lengths_hold
        || run.reply.size()
            != qsizetype(sizeof header) + header.reason_bytes + header.icc_profile_bytes) {
        *reason = QStringLiteral("The decoder gave an answer that makes no sense.");
        return ConfinedDecoding::Refused;
    }
    const QByteArray after = run.reply.mid(qsizetype(sizeof header));
    if (header.refused) {
        *reason = shown_reason(after);
        return ConfinedDecoding::Refused;
    }
    *picture = checked_picture_from_reply(header, after, memory.get(), reason);
    return picture->isNull() ? ConfinedDecoding::Refused : ConfinedDecoding::Decoded;
}
