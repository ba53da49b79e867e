#include "opening/decoder_process.h"

#include "decoding/decoder_protocol.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

extern char **environ;

namespace {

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

} // namespace

DecoderProcess::DecoderProcess(DecoderProcess &&other) noexcept
    : pid_(std::exchange(other.pid_, -1))
    , request_(std::move(other.request_))
    , reply_(std::move(other.reply_))
    , launch_(std::move(other.launch_))
{ }

DecoderProcess &DecoderProcess::operator=(DecoderProcess &&other) noexcept
{
    if (this != &other) {
        kill_and_reap();
        pid_ = std::exchange(other.pid_, -1);
        request_ = std::move(other.request_);
        reply_ = std::move(other.reply_);
        launch_ = std::move(other.launch_);
    }
    return *this;
}

bool DecoderProcess::start(const DecoderLaunch &launch, QString *reason)
{
    kill_and_reap();
    if (!QFileInfo(launch.program).isExecutable()) {
        *reason = QStringLiteral("%1 is missing.").arg(launch.program);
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
    // Nothing to read but its request: the editor's input is the person's terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, reply_theirs.get(), decoder_reply_fd);
    // Standard error stays the editor's, so that a decoder's warnings reach whoever reads
    // the editor's. An editor started without one (the place free, or since taken by a
    // descriptor of its own) gives it /dev/null, so that no file it receives lands there.
    const int error_flags = ::fcntl(STDERR_FILENO, F_GETFD);
    if (error_flags < 0 || (error_flags & FD_CLOEXEC))
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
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

    const QByteArray path = QFile::encodeName(launch.program);
    const QByteArray budget = QByteArray::number(launch.budget);
    const QByteArray cpu = QByteArray::number(launch.cpu_seconds);
    // The helper ends when this process does, and at once if it is no longer this one's.
    const QByteArray editor = QByteArray::number(qint64(::getpid()));
    char *arguments[]
        = {const_cast<char *>(path.constData()), const_cast<char *>(budget.constData()),
           const_cast<char *>(cpu.constData()), const_cast<char *>(editor.constData()), nullptr};
    pid_t pid = -1;
    const int spawned
        = posix_spawn(&pid, path.constData(), &actions, &attributes, arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
        *reason = QStringLiteral("%1 could not be started: %2.")
                      .arg(launch.program, errno_text(spawned));
        return false;
    }
    pid_ = pid;
    request_ = std::move(request_ours);
    reply_ = std::move(reply_ours);
    launch_ = launch;
    return true;
}

bool DecoderProcess::send_request(int file_fd, int memory_fd)
{
    const bool sent = started() && send_decoder_request(request_.get(), file_fd, memory_fd);
    request_.reset();
    return sent;
}

void DecoderProcess::kill_and_reap()
{
    request_.reset();
    reply_.reset();
    if (pid_ <= 0)
        return;
    // Its whole process group: nothing it may have left behind keeps the picture's memory.
    ::kill(-pid_, SIGKILL);
    int status;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) { }
    pid_ = -1;
}

pid_t DecoderProcess::release()
{
    return std::exchange(pid_, -1);
}
