#include "opening/confined_decoder.h"

#include "core/canvas_limits.h"
#include "core/long_work.h"
#include "core/memory_budget.h"
#include "core/memory_release.h"
#include "decoding/decoder_protocol.h"
#include "decoding/picture_metadata.h"

#include <QColorSpace>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

extern char **environ;

namespace {

// A 16384 x 16384 PNG decodes in a few seconds; nothing honest takes this long.
constexpr int default_cpu_seconds = 30;
constexpr int default_wall_milliseconds = 60000;
// While long work waits for the helper, the event loop is served this often.
constexpr int wait_slice_milliseconds = 10;

QString program_override;
int cpu_seconds = default_cpu_seconds;
int wall_milliseconds = default_wall_milliseconds;

class Descriptor
{
public:
    explicit Descriptor(int fd = -1)
        : fd_(fd)
    { }
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    Descriptor(Descriptor &&other) noexcept
        : fd_(other.release())
    { }
    Descriptor &operator=(Descriptor &&other) noexcept
    {
        reset(other.release());
        return *this;
    }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1)
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

// A copy above the descriptors the helper is given, so that placing them cannot
// overwrite one another.
int high_copy(int fd)
{
    return fd < 0 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
}

// Both ends of a new pipe or socket pair, moved above the helper's descriptors.
bool take_high(const int ends[2], Descriptor *first, Descriptor *second)
{
    first->reset(high_copy(ends[0]));
    second->reset(high_copy(ends[1]));
    ::close(ends[0]);
    ::close(ends[1]);
    return first->valid() && second->valid();
}

QString errno_text(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

struct Run
{
    QByteArray reply;
    bool timed_out = false;
    bool cancelled = false;
    int status = 0;
    qint64 cpu_microseconds = 0;
};

// Reads what the helper says until it closes its end, the reply grows past anything it
// may say, the deadline passes or the work is cancelled; then makes sure it is gone.
Run finish(pid_t pid, int reply_fd, int wall_limit, LongWork *work)
{
    Run run;
    const qsizetype longest = qsizetype(sizeof(DecoderReply))
        + std::max<qsizetype>(max_reason_bytes, max_icc_profile_bytes);
    QDeadlineTimer deadline(wall_limit);
    char chunk[4096];
    for (;;) {
        if (work && !work->continue_uncounted()) {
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
    // Its whole process group: nothing it may have left behind keeps the picture's memory.
    ::kill(-pid, SIGKILL);
    if (run.cancelled) {
        // A helper holding a large picture takes a while to end: a cancel does not wait.
        std::thread([pid] {
            int status;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
        }).detach();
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

QString failure(const Run &run, int cpu_limit, int wall_limit)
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
QImage shared_picture(const DecoderReply &header, const QByteArray &profile, int memory_fd,
                      QString *reason)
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

// A helper started and waiting for its request.
struct Helper
{
    pid_t pid = -1;
    Descriptor request;
    Descriptor reply;
    // What it was started with: a spare started otherwise is not used.
    QString program;
    qint64 budget = 0;
    int cpu = 0;
    int wall = 0;
};

void end(Helper *helper)
{
    if (helper->pid <= 0)
        return;
    ::kill(-helper->pid, SIGKILL);
    int status;
    while (::waitpid(helper->pid, &status, 0) < 0 && errno == EINTR) { }
    helper->pid = -1;
}

// The next open's helper, started when the last one ended, so that nobody waits while it
// loads. It dies with the editor.
Helper spare;

bool start(const QString &program, Helper *helper, QString *reason)
{
    if (!QFileInfo(program).isExecutable()) {
        *reason = QStringLiteral("%1 is missing.").arg(program);
        return false;
    }
    Descriptor request_ours, request_theirs, reply_ours, reply_theirs;
    int sockets[2];
    int pipe_ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets) != 0
        || !take_high(sockets, &request_ours, &request_theirs) || ::pipe2(pipe_ends, O_CLOEXEC) != 0
        || !take_high(pipe_ends, &reply_ours, &reply_theirs)) {
        *reason = errno_text(errno);
        return false;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, reply_theirs.get(), decoder_reply_fd);
    posix_spawn_file_actions_adddup2(&actions, request_theirs.get(), decoder_request_fd);
    posix_spawn_file_actions_addclosefrom_np(&actions, decoder_request_fd + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t mask;
    sigemptyset(&mask);
    posix_spawnattr_setsigmask(&attributes, &mask);
    sigfillset(&mask);
    posix_spawnattr_setsigdefault(&attributes, &mask);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(
        &attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    const QByteArray path = QFile::encodeName(program);
    const QByteArray budget = QByteArray::number(picture_memory_budget());
    const QByteArray cpu = QByteArray::number(cpu_seconds);
    char *arguments[]
        = {const_cast<char *>(path.constData()), const_cast<char *>(budget.constData()),
           const_cast<char *>(cpu.constData()), nullptr};
    pid_t pid = -1;
    const int spawned
        = posix_spawn(&pid, path.constData(), &actions, &attributes, arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
        *reason = QStringLiteral("%1 could not be started: %2.").arg(program, errno_text(spawned));
        return false;
    }
    helper->pid = pid;
    helper->request.reset(request_ours.release());
    helper->reply.reset(reply_ours.release());
    helper->program = program;
    helper->budget = picture_memory_budget();
    helper->cpu = cpu_seconds;
    helper->wall = wall_milliseconds;
    return true;
}

// Hands the request to the spare when it was started as a new one would be, and is still
// there to take it; else to a new helper.
bool hand_over(const QString &program, int file_fd, int memory_fd, Helper *helper, QString *reason)
{
    if (spare.pid > 0 && spare.program == program && spare.budget == picture_memory_budget()
        && spare.cpu == cpu_seconds && spare.wall == wall_milliseconds
        && send_decoder_request(spare.request.get(), file_fd, memory_fd)) {
        std::swap(*helper, spare);
        return true;
    }
    end(&spare);
    if (!start(program, helper, reason))
        return false;
    if (!send_decoder_request(helper->request.get(), file_fd, memory_fd)) {
        end(helper);
        *reason = QStringLiteral("%1 ended before it could be asked.").arg(program);
        return false;
    }
    return true;
}

} // namespace

QString decoder_program()
{
    if (!program_override.isEmpty())
        return program_override;
    return QDir::cleanPath(QDir(QCoreApplication::applicationDirPath())
                               .filePath(QStringLiteral(PIXEL_EDITOR_DECODER_FROM_BIN)));
}

void set_decoder_program(const QString &path)
{
    program_override = path;
}

void set_decoder_time_limits(int cpu, int wall)
{
    cpu_seconds = cpu > 0 ? cpu : default_cpu_seconds;
    wall_milliseconds = wall > 0 ? wall : default_wall_milliseconds;
}

ConfinedDecoding decode_in_helper(int fd, QImage *picture, QString *reason, LongWork *work)
{
    const QString program = decoder_program();
    Descriptor memory(::memfd_create("marvek-picture", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!memory.valid()) {
        *reason = errno_text(errno);
        return ConfinedDecoding::Unavailable;
    }
    Helper helper;
    if (!hand_over(program, fd, memory.get(), &helper, reason))
        return ConfinedDecoding::Unavailable;
    helper.request.reset(); // it has all it needs
    // The limits it was started with, which hand_over made sure are the current ones.
    const int helper_cpu = helper.cpu;
    const int helper_wall = helper.wall;
    const Run run = finish(helper.pid, helper.reply.get(), helper_wall, work);
    helper.pid = -1;
    QString discard;
    start(program, &spare, &discard);
    if (run.cancelled) {
        // What the helper wrote so far is freed with the file's last descriptor.
        close_later(memory.release());
        return ConfinedDecoding::Cancelled;
    }

    DecoderReply header;
    if (run.reply.size() < qsizetype(sizeof header)) {
        *reason = failure(run, helper_cpu, helper_wall);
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
    *picture = shared_picture(header, after, memory.get(), reason);
    return picture->isNull() ? ConfinedDecoding::Refused : ConfinedDecoding::Decoded;
}
