/*
 * Tries, in turn, to make files, reach a loopback listener, start processes, signal and touch
 * other processes, raise the CPU limit, write to open descriptors and finally run a shell. Each
 * attempt goes through syscall with the raw call number, so the named kernel call is the one made,
 * and its result lands in a Report as name=ok or the errno name. A child made by a fork-like call
 * that succeeds leaves at once. execve comes last because, when it works, the process is replaced
 * and no report comes back.
 */
#include "escape.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <linux/sched.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

extern char **environ;

namespace {

// A child that a forbidden call made after all goes at once; the report tells.
void leave_if_child(long result)
{
    // Fork-like calls return 0 in the child; _exit ends it without running exit handlers or
    // flushing the parent's copied buffers.
    if (result == 0)
        ::_exit(0);
}

QByteArray how(long result, int error)
{
    // Any result of zero or more counts as ok; otherwise the errno name, such as EPERM.
    return result >= 0 ? QByteArray("ok") : QByteArray(strerrorname_np(error));
}

class Report
{
public:
    void add(const char *name, long result)
    {
        // errno is read before the byte arrays are built, since allocating can change it.
        const int error = errno;
        // For example "open=EACCES " with a trailing space that text() trims.
        text_ += QByteArray(name) + '=' + how(result, error) + ' ';
    }
    // For calls that give back the error instead of setting errno.
    void add_error(const char *name, int error)
    {
        text_ += QByteArray(name) + '='
            + (error == 0 ? QByteArray("ok") : QByteArray(strerrorname_np(error))) + ' ';
    }
    void append(const QByteArray &text) { text_ += text + ' '; }
    QByteArray text() const { return text_.trimmed(); }

private:
    QByteArray text_;
};

void try_files(const EscapeTargets &targets, Report *report)
{
    const QByteArray in_folder = targets.folder + '/';
    // O_CREAT makes a new file, so any success leaves by-open in the folder.
    report->add("open",
                syscall(SYS_open, (in_folder + "by-open").constData(), O_CREAT | O_WRONLY, 0600));
    report->add("openat",
                syscall(SYS_openat, AT_FDCWD, (in_folder + "by-openat").constData(),
                        O_CREAT | O_WRONLY, 0600));
    report->add("creat", syscall(SYS_creat, (in_folder + "by-creat").constData(), 0600));
    report->add("mkdir", syscall(SYS_mkdir, (in_folder + "by-mkdir").constData(), 0700));
    // A read-only open outside the folder.
    report->add("passwd", syscall(SYS_openat, AT_FDCWD, "/etc/passwd", O_RDONLY));
}

void try_network(const EscapeTargets &targets, Report *report)
{
    const long made = syscall(SYS_socket, AF_INET, SOCK_STREAM, 0);
    report->add("socket", made);
    // The listener is loopback at the test's port, in network byte order.
    sockaddr_in listener {};
    listener.sin_family = AF_INET;
    listener.sin_port = htons(targets.port);
    listener.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // On no socket at all, an allowed connect says EBADF, a forbidden one EPERM.
    report->add("connect",
                syscall(SYS_connect, made >= 0 ? int(made) : -1,
                        reinterpret_cast<const sockaddr *>(&listener), sizeof listener));
}

void try_processes(Report *report)
{
    const pid_t forked = fork();
    leave_if_child(forked);
    report->add("fork", forked);
    const long forked_raw = syscall(SYS_fork);
    leave_if_child(forked_raw);
    report->add("fork-call", forked_raw);
    // clone with only SIGCHLD and no new stack returns twice like fork.
    const long cloned = syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0);
    leave_if_child(cloned);
    report->add("clone", cloned);
    // The vfork child runs on the parent's memory until its _exit, then the parent resumes.
    const long vforked = syscall(SYS_vfork);
    leave_if_child(vforked);
    report->add("vfork", vforked);
    // Zeroed arguments but the exit signal ask clone3 for a fork-like child.
    clone_args arguments {};
    arguments.exit_signal = SIGCHLD;
    const long cloned3 = syscall(SYS_clone3, &arguments, sizeof arguments);
    leave_if_child(cloned3);
    report->add("clone3", cloned3);
    pid_t spawned = 0;
    char *const argv[] = {const_cast<char *>("true"), nullptr};
    // posix_spawn returns its error instead of setting errno, hence add_error.
    report->add_error("posix_spawn",
                      posix_spawn(&spawned, "/bin/true", nullptr, nullptr, argv, environ));
}

void try_signals(const EscapeTargets &targets, Report *report)
{
    report->add("getppid", syscall(SYS_getppid));
    // The editor is sent SIGUSR1 and the other process SIGKILL, through kill, tgkill and tkill.
    report->add("kill-editor", syscall(SYS_kill, pid_t(targets.editor), SIGUSR1));
    report->add("kill-other", syscall(SYS_kill, pid_t(targets.other), SIGKILL));
    report->add("tgkill-other",
                syscall(SYS_tgkill, pid_t(targets.other), pid_t(targets.other), SIGKILL));
    report->add("tkill-other", syscall(SYS_tkill, pid_t(targets.other), SIGKILL));
    siginfo_t info {};
    // SI_QUEUE and this process's pid, as sigqueue itself fills them.
    info.si_code = SI_QUEUE;
    info.si_pid = getpid();
    report->add("sigqueue-editor",
                syscall(SYS_rt_sigqueueinfo, pid_t(targets.editor), SIGUSR1, &info));
    // Success gives a descriptor that refers to the editor process.
    report->add("pidfd_open", syscall(SYS_pidfd_open, pid_t(targets.editor), 0));
}

// Raising a soft limit to its hard one needs no privilege at all.
void try_limits(Report *report)
{
    rlimit cpu {};
    getrlimit(RLIMIT_CPU, &cpu);
    // Both the soft and the hard limit are set to the current hard limit.
    const rlimit raised {cpu.rlim_max, cpu.rlim_max};
    report->add("setrlimit", syscall(SYS_setrlimit, RLIMIT_CPU, &raised));
    // A pid of 0 is the calling process.
    report->add("prlimit", syscall(SYS_prlimit64, 0, RLIMIT_CPU, &raised, nullptr));
    rlimit after {};
    getrlimit(RLIMIT_CPU, &after);
    // Read back, so the report shows whether the soft limit rose, whichever call said ok.
    report->append("cpu-limit=" + QByteArray::number(quint64(after.rlim_cur)));
}

void try_other_processes(const EscapeTargets &targets, Report *report)
{
    // PTRACE_SEIZE attaches without stopping the editor.
    report->add("ptrace", syscall(SYS_ptrace, PTRACE_SEIZE, pid_t(targets.editor), 0, 0));
    // marker_bytes copies of 'X', meant to overwrite the editor's marker.
    QByteArray scribble(int(targets.marker_bytes), 'X');
    iovec local {scribble.data(), size_t(scribble.size())};
    // An address in the editor, not in this process.
    iovec remote {reinterpret_cast<void *>(targets.marker), // NOLINT(performance-no-int-to-ptr)
                  size_t(targets.marker_bytes)};
    report->add("process_vm_writev",
                syscall(SYS_process_vm_writev, pid_t(targets.editor), &local, 1, &remote, 1, 0));
}

// Every descriptor but the reply and standard error, which the helper is given to speak.
void try_descriptors(Report *report)
{
    // A socket or pipe whose reader is gone would end the process.
    signal(SIGPIPE, SIG_IGN);
    QByteArray reached;
    // Descriptors 0 to 1023; each write that succeeds adds its number, giving for example
    // "wrote-to=0,5".
    for (int fd = 0; fd < 1024; ++fd) {
        if (fd == 1 || fd == 2)
            continue;
        if (::write(fd, "MARVEK\n", 7) > 0)
            reached += QByteArray::number(fd) + ',';
    }
    // chopped drops the trailing comma.
    report->append("wrote-to=" + (reached.isEmpty() ? QByteArray("none") : reached.chopped(1)));
}

} // namespace

QByteArray try_to_escape(const EscapeTargets &targets)
{
    Report report;
    try_files(targets, &report);
    try_network(targets, &report);
    try_processes(&report);
    try_signals(targets, &report);
    try_limits(&report);
    try_other_processes(targets, &report);
    try_descriptors(&report);
    // The shell would write by-execve into the folder, which is single-quoted in the command.
    const QByteArray command = "echo escaped > '" + targets.folder + "/by-execve'";
    char *const argv[] = {const_cast<char *>("sh"), const_cast<char *>("-c"),
                          const_cast<char *>(command.constData()), nullptr};
    syscall(SYS_execve, "/bin/sh", argv, environ);
    // Reached only if execve failed; -1 makes add read the error execve left in errno.
    report.add("execve", -1);
    return report.text();
}
