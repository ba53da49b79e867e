#include "decoder/confinement.h"

#include <QBuffer>
#include <QImageReader>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sched.h>
#include <seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

bool die_with_editor(pid_t editor)
{
    // Strictly, when the thread that started this process ends: the editor starts its
    // helpers on its main thread.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0)
        return false;
    return getppid() == editor;
}

void limit_resources(qint64 address_space_bytes, int cpu_seconds)
{
#if !defined(__SANITIZE_ADDRESS__)
    const rlimit address_space {rlim_t(address_space_bytes), rlim_t(address_space_bytes)};
    setrlimit(RLIMIT_AS, &address_space);
#else
    Q_UNUSED(address_space_bytes);
#endif
    // The soft limit sends SIGXCPU, the hard one a second later SIGKILL.
    const rlimit cpu {rlim_t(cpu_seconds), rlim_t(cpu_seconds) + 1};
    setrlimit(RLIMIT_CPU, &cpu);
    const rlimit no_core {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

void load_image_readers()
{
    // Readers asked about no data at all complain; nothing is wrong.
    const QtMessageHandler previous
        = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    for (const QByteArray &name : QImageReader::supportedImageFormats()) {
        QBuffer empty;
        empty.open(QIODevice::ReadOnly);
        QImageReader reader(&empty, name);
        reader.canRead();
    }
    qInstallMessageHandler(previous);
}

bool forbid_reaching_out(QString *why)
{
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ERRNO(EPERM));
    if (!filter) {
        *why = QStringLiteral("the system-call filter could not be made");
        return false;
    }
    // The kernel's own error, not libseccomp's stand-in for every one of them.
    seccomp_attr_set(filter, SCMP_FLTATR_API_SYSRAWRC, 1);
    // Computing, memory, threads and time; reading and writing what is already open.
    const int allowed[] = {
        SCMP_SYS(read),
        SCMP_SYS(write),
        SCMP_SYS(readv),
        SCMP_SYS(writev),
        SCMP_SYS(pread64),
        SCMP_SYS(lseek),
        SCMP_SYS(fstat),
        SCMP_SYS(newfstatat),
        SCMP_SYS(close),
        SCMP_SYS(ftruncate),
        SCMP_SYS(mmap),
        SCMP_SYS(munmap),
        SCMP_SYS(mremap),
        SCMP_SYS(mprotect),
        SCMP_SYS(madvise),
        SCMP_SYS(brk),
        SCMP_SYS(futex),
        SCMP_SYS(set_robust_list),
        SCMP_SYS(rseq),
        SCMP_SYS(gettid),
        SCMP_SYS(getpid),
        SCMP_SYS(sched_yield),
        SCMP_SYS(sched_getaffinity),
        SCMP_SYS(getrandom),
        SCMP_SYS(clock_gettime),
        SCMP_SYS(clock_nanosleep),
        SCMP_SYS(nanosleep),
        SCMP_SYS(rt_sigreturn),
        SCMP_SYS(rt_sigprocmask),
        SCMP_SYS(rt_sigaction),
        SCMP_SYS(sigaltstack),
        SCMP_SYS(exit),
        SCMP_SYS(exit_group),
        // A new thread's event loop wakes itself through these; they reach nothing.
        SCMP_SYS(eventfd2),
        SCMP_SYS(pipe2),
        SCMP_SYS(poll),
        SCMP_SYS(ppoll),
        // The one request, on the socket the editor gave it.
        SCMP_SYS(recvmsg),
    };
    // A filter short of one rule, as an older libseccomp that does not know a call leaves
    // it, is not the one meant: nothing is loaded, and the helper refuses as it does where
    // the kernel refuses the filter.
    int refused_call = -1;
    int refusal = 0;
    const auto add = [&](int call, int result) {
        if (result != 0 && refusal == 0) {
            refused_call = call;
            refusal = result;
        }
    };
    for (const int call : allowed)
        add(call, seccomp_rule_add(filter, SCMP_ACT_ALLOW, call, 0));
    // Threads (Qt converts large pictures on several), but no new processes.
    add(SCMP_SYS(clone),
        seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(clone), 1,
                         SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, CLONE_THREAD)));
    // clone3 hides its flags from the filter; the C library falls back to clone.
    add(SCMP_SYS(clone3), seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0));
    // Reading its own limits, never setting them.
    add(SCMP_SYS(prlimit64),
        seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(prlimit64), 2, SCMP_A0(SCMP_CMP_EQ, 0),
                         SCMP_A2(SCMP_CMP_EQ, 0)));
    // abort() signals the process itself, and nothing else may be signalled.
    add(SCMP_SYS(tgkill),
        seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(tgkill), 1,
                         SCMP_A0(SCMP_CMP_EQ, scmp_datum_t(getpid()))));
    const int loaded = refusal == 0 ? seccomp_load(filter) : -1;
    seccomp_release(filter);
    if (refusal != 0) {
        char *name = seccomp_syscall_resolve_num_arch(SCMP_ARCH_NATIVE, refused_call);
        *why = QStringLiteral("the system-call filter could not take its rule for %1 (%2)")
                   .arg(name ? QString::fromLatin1(name) : QString::number(refused_call),
                        QString::fromLocal8Bit(std::strerror(-refusal)));
        std::free(name);
        return false;
    }
    if (loaded != 0) {
        *why = QStringLiteral("the kernel refused the system-call filter (%1)")
                   .arg(QString::fromLocal8Bit(std::strerror(-loaded)));
        return false;
    }
    return true;
}
