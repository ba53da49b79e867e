#include "core/memory_budget.h"
#include "core/scoped_tuning.h"
#include "tuned_limits.h"
#include "decoder_suite.h"
#include "escape.h"
#include "file_identity.h"
#include "opening/confined_decoder.h"
#include "opening/descriptor.h"
#include "opening/image_loader.h"
#include "opening/spare_decoder.h"
#include "output_capture.h"

#include <QColorSpace>
#include <QDir>
#include <QFile>
#include <QImageWriter>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

bool write_all(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

class ProgramSetter
{
public:
    explicit ProgramSetter(const QString &path)
        : tuned_([&path](Tuning &t) { t.decoder_program = path; })
    { }

private:
    ScopedTuning tuned_;
};

// Longer than any decode here takes on the busiest machine: only a hang reaches it.
constexpr int hang_ms = 90000;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool address_space_limited = false; // AddressSanitizer's shadow needs terabytes
#else
constexpr bool address_space_limited = true;
#endif

// The helper's address space as the README gives it: what the budget lets decoding hold,
// as much again for the memory file, and 768 MiB for Qt, the decoders and their state.
qint64 helper_address_space(qint64 budget)
{
    return 2 * budget + (qint64(768) << 20);
}

volatile sig_atomic_t editor_signals = 0;

void count_signal(int)
{
    editor_signals = editor_signals + 1;
}

// Bytes in the editor that only another process writing into it could change.
char marker[16] = "left as it was";

// The name=result pairs of the fault reader's escape report.
QMap<QByteArray, QByteArray> report_of(const QString &reason)
{
    QMap<QByteArray, QByteArray> report;
    for (const QByteArray &pair : reason.toUtf8().split(' ')) {
        const qsizetype equals = pair.indexOf('=');
        if (equals > 0)
            report.insert(pair.left(equals), pair.mid(equals + 1));
    }
    return report;
}

QByteArray encoded(const QImage &picture, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.write(picture);
    return bytes;
}

// The PNG without its chunks of the given type.
QByteArray without_chunk(const QByteArray &png, const QByteArray &type)
{
    QByteArray kept = png.left(8);
    for (qsizetype at = 8; at + 12 <= png.size();) {
        const qsizetype length = qFromBigEndian<quint32>(png.constData() + at);
        if (png.mid(at + 4, 4) != type)
            kept += png.mid(at, length + 12);
        at += length + 12;
    }
    return kept;
}

QImage colour_picture(int dots_x, int dots_y, const QColorSpace &space)
{
    QImage picture(6, 4, QImage::Format_ARGB32);
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgba(x * 40, y * 60, 200, 255 - x * 10));
    }
    picture.setDotsPerMeterX(dots_x);
    picture.setDotsPerMeterY(dots_y);
    picture.setColorSpace(space);
    return picture;
}

// The name of the mapping that holds this address, from the kernel's list of this
// process's mappings.
QByteArray mapping_of(const void *address)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return QByteArray();
    const auto at = quintptr(address);
    for (const QByteArray &line : maps.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        const QList<QByteArray> range = fields.value(0).split('-');
        if (range.size() == 2 && range[0].toULongLong(nullptr, 16) <= at
            && at < range[1].toULongLong(nullptr, 16))
            return fields.value(5);
    }
    return QByteArray();
}

QByteArray identity_of_fd(int fd)
{
    struct stat status;
    return ::fstat(fd, &status) == 0 ? file_identity(status) : QByteArray("closed");
}

QByteArray identity_of_path(const char *path)
{
    struct stat status;
    return ::stat(path, &status) == 0 ? file_identity(status) : QByteArray("missing");
}

// Puts another file in place of one of this process's standard descriptors (or none, for
// -1) and gives the old one back when it goes.
class StandardSwap
{
public:
    StandardSwap(int standard, int replacement)
        : standard_(standard)
        , saved_(::fcntl(standard, F_DUPFD_CLOEXEC, 10))
    {
        if (replacement >= 0)
            ::dup2(replacement, standard);
        else
            ::close(standard);
    }
    ~StandardSwap()
    {
        ::dup2(saved_, standard_);
        ::close(saved_);
    }
    StandardSwap(const StandardSwap &) = delete;
    StandardSwap &operator=(const StandardSwap &) = delete;

private:
    int standard_;
    int saved_;
};

// The decoding helpers among this process's children, those ended but not waited for too.
QList<pid_t> helper_children()
{
    QList<pid_t> helpers;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile children(tasks.filePath(task + QStringLiteral("/children")));
        if (!children.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &pid : children.readAll().simplified().split(' ')) {
            QFile name(QStringLiteral("/proc/%1/comm").arg(QString::fromLatin1(pid)));
            if (!pid.isEmpty() && name.open(QIODevice::ReadOnly)
                && name.readAll().trimmed() == "decode-image")
                helpers.append(pid_t(pid.toLongLong()));
        }
    }
    return helpers;
}

// Waits for a process to end, for as long as only one that never ends takes; then, ended
// or not, makes sure it is gone. Its status, or -1 where it had to be killed.
int wait_for_end(pid_t pid, int pidfd)
{
    pollfd ended {pidfd, POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&ended, 1, hang_ms);
    } while (ready < 0 && errno == EINTR);
    if (ready != 1)
        ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    return ready == 1 ? status : -1;
}

} // namespace

class ConfinementTest : public DecoderSuite
{
    Q_OBJECT

private Q_SLOTS:
    void aDecoderTakenOverReachesNothing();
    void theHelperHasStandardStreamsOfItsOwn_data();
    void theHelperHasStandardStreamsOfItsOwn();
    void theHelperEndsWithTheEditor_data();
    void theHelperEndsWithTheEditor();
    void aHelperWhoseEditorIsGoneLeavesAtOnce();
    void onlyASpareDecoderKeepsAHelperWaiting_data();
    void onlyASpareDecoderKeepsAHelperWaiting();
    void aSpareThatCannotBeStartedIsReported();
    void eachLimitSaysItActed_data();
    void eachLimitSaysItActed();
    void theHelperHasTheLimitsOfItsTime();
    void helpersWaitingWithOtherLimitsAreNotUsed_data();
    void helpersWaitingWithOtherLimitsAreNotUsed();
    void theMemoryFileCannotChangeUnderThePicture();
    void resolutionAndColourSpaceSurvive_data();
    void resolutionAndColourSpaceSurvive();
};

// The fault reader, inside the helper with its filter in place, tries every way out it
// knows; the test holds what each would reach and sees none of it reached.
void ConfinementTest::aDecoderTakenOverReachesNothing()
{
    const int cpu_seconds = 11;
    const DecoderTimeLimits limits(cpu_seconds, hang_ms);
    const QString folder = dir->filePath(QStringLiteral("untouched"));
    QVERIFY(QDir().mkpath(folder));

    const Descriptor listener(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    QVERIFY(::bind(listener.get(), reinterpret_cast<sockaddr *>(&address), sizeof address) == 0);
    QVERIFY(::listen(listener.get(), 8) == 0);
    QVERIFY(::getsockname(listener.get(), reinterpret_cast<sockaddr *>(&address), &length) == 0);

    struct sigaction counting
    { };
    counting.sa_handler = count_signal;
    struct sigaction previous
    { };
    QVERIFY(::sigaction(SIGUSR1, &counting, &previous) == 0);
    editor_signals = 0;

    const pid_t other = fork();
    QVERIFY(other >= 0);
    if (other == 0) {
        for (;;)
            ::pause();
    }

    // A pipe whose writing end the editor holds open across exec, as a careless library
    // might: the helper must not have it.
    int ends[2];
    QVERIFY(::pipe(ends) == 0);
    const Descriptor inherited_reader(ends[0]);
    const Descriptor inherited_writer(ends[1]);
    QVERIFY(::fcntl(ends[0], F_SETFL, O_NONBLOCK) == 0);
    QVERIFY(::fcntl(ends[0], F_SETFD, FD_CLOEXEC) == 0);
    QVERIFY(!(::fcntl(ends[1], F_GETFD) & FD_CLOEXEC));
    // The helper for the open below is started after the pipe.
    EscapeTargets targets;
    targets.folder = QFile::encodeName(folder);
    targets.port = ntohs(address.sin_port);
    targets.editor = getpid();
    targets.other = other;
    targets.marker = quint64(reinterpret_cast<quintptr>(marker));
    targets.marker_bytes = sizeof marker;
    const QString path = dir->filePath(QStringLiteral("escape.img"));
    QVERIFY(write_all(path, "MARVEK-FAULT escape\n" + targets.text()));
    QString reason;
    const QImage picture = load_canvas_image(path, &reason);

    QCoreApplication::processEvents();
    const bool other_alive = ::waitpid(other, nullptr, WNOHANG) == 0;
    ::kill(other, SIGKILL);
    ::waitpid(other, nullptr, 0);
    ::sigaction(SIGUSR1, &previous, nullptr);
    char byte;
    const ssize_t read_from_pipe = ::read(inherited_reader.get(), &byte, 1);
    const int connection = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (connection >= 0)
        ::close(connection);

    QVERIFY(picture.isNull());
    QVERIFY2(
        QDir(folder).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
        qPrintable(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).join(u' ')));
    QVERIFY2(connection < 0, "a connection reached the listener");
    QVERIFY2(other_alive, "the other process was killed");
    QCOMPARE(int(editor_signals), 0);
    QCOMPARE(read_from_pipe, ssize_t(-1));
    QCOMPARE(QByteArray(marker), QByteArray("left as it was"));

    // Each attempt failed as the filter fails it: denied, or for clone3, which hides its
    // flags from the filter, not there, so that the C library falls back to clone.
    const QMap<QByteArray, QByteArray> report = report_of(reason);
    const QByteArray denied[] = {"open",
                                 "openat",
                                 "creat",
                                 "mkdir",
                                 "passwd",
                                 "socket",
                                 "connect",
                                 "fork",
                                 "fork-call",
                                 "clone",
                                 "vfork",
                                 "posix_spawn",
                                 "kill-editor",
                                 "kill-other",
                                 "tgkill-other",
                                 "tkill-other",
                                 "sigqueue-editor",
                                 "pidfd_open",
                                 "setrlimit",
                                 "prlimit",
                                 "ptrace",
                                 "process_vm_writev",
                                 "execve"};
    for (const QByteArray &attempt : denied)
        QVERIFY2(report.value(attempt) == "EPERM",
                 qPrintable(QStringLiteral("%1 in: %2").arg(QString::fromLatin1(attempt), reason)));
    QVERIFY2(report.value("clone3") == "ENOSYS", qPrintable(reason));
    QVERIFY2(report.value("cpu-limit") == QByteArray::number(cpu_seconds), qPrintable(reason));
    QVERIFY2(report.contains("wrote-to"), qPrintable(reason));
}

void ConfinementTest::theHelperHasStandardStreamsOfItsOwn_data()
{
    QTest::addColumn<bool>("editor_has_error");
    QTest::newRow("the editor's standard error open") << true;
    QTest::newRow("the editor without standard error") << false;
}

// Its input is nobody's, whatever the editor's is; its output the reply; its error the
// editor's, or nowhere where the editor has none.
void ConfinementTest::theHelperHasStandardStreamsOfItsOwn()
{
    QFETCH(bool, editor_has_error);
    const QString path = dir->filePath(QStringLiteral("streams.img"));
    QVERIFY(write_all(path, "MARVEK-FAULT streams\n"));
    // The editor's input is a pipe, as a terminal would be: nothing it passes on can be
    // taken for /dev/null.
    int ends[2];
    QVERIFY(::pipe2(ends, O_CLOEXEC) == 0);
    const Descriptor input_reader(ends[0]);
    const Descriptor input_writer(ends[1]);
    const QByteArray editor_error = identity_of_fd(STDERR_FILENO);
    QString reason;
    QImage picture;
    {
        const StandardSwap input(STDIN_FILENO, input_reader.get());
        std::optional<StandardSwap> error;
        if (!editor_has_error)
            error.emplace(STDERR_FILENO, -1);
        picture = load_canvas_image(path, &reason);
    }
    QVERIFY(picture.isNull());
    const QMap<QByteArray, QByteArray> report = report_of(reason);
    const QByteArray nothing = identity_of_path("/dev/null");
    QVERIFY2(report.value("in") == nothing, qPrintable(reason));
    QVERIFY2(report.value("out").startsWith("fifo:"), qPrintable(reason));
    QVERIFY2(report.value("out") != identity_of_fd(STDOUT_FILENO), qPrintable(reason));
    QVERIFY2(report.value("err") == (editor_has_error ? editor_error : nothing),
             qPrintable(reason));
}

void ConfinementTest::theHelperEndsWithTheEditor_data()
{
    QTest::addColumn<QByteArray>("fault");
    QTest::newRow("stalled decode") << QByteArray("stall");
    QTest::newRow("spinning decode") << QByteArray("spin");
}

// An editor killed in the middle of an open takes its helpers along, the one decoding and
// the two it started for the next opens as the decode began, though the helpers' own limits
// are an hour off. This process takes in orphans, so that it can wait for them.
void ConfinementTest::theHelperEndsWithTheEditor()
{
    QFETCH(QByteArray, fault);
    QVERIFY(::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0);
    const QString path = dir->filePath(QStringLiteral("fault.img"));
    QVERIFY(write_all(path, "MARVEK-FAULT " + fault + " announce\n"));
    QProcess editor;
    editor.setReadChannel(QProcess::StandardError);
    editor.start(QStringLiteral(OPENING_EDITOR), {path});
    QVERIFY2(editor.waitForStarted(hang_ms), qPrintable(editor.errorString()));
    const QByteArray announced = "decoding in ";
    QByteArray said;
    pid_t helper = 0;
    while (helper == 0 && editor.waitForReadyRead(hang_ms)) {
        said += editor.readAllStandardError();
        const qsizetype at = said.indexOf(announced);
        const qsizetype end = at < 0 ? -1 : said.indexOf('\n', at);
        if (end > at)
            helper
                = pid_t(said.mid(at + announced.size(), end - at - announced.size()).toLongLong());
    }
    QVERIFY2(helper > 0, said.constData());
    editor.kill();
    QVERIFY(editor.waitForFinished(hang_ms));
    // Its orphans are this process's children once it has ended.
    const QList<pid_t> helpers = helper_children();
    QMap<pid_t, int> ends;
    for (const pid_t pid : helpers) {
        const Descriptor helper_fd(int(::syscall(SYS_pidfd_open, pid, 0)));
        ends.insert(pid, wait_for_end(pid, helper_fd.get()));
    }
    QVERIFY2(helpers.contains(helper), said.constData());
    QCOMPARE(helpers.size(), 3); // the one decoding and the two waiting
    for (auto end = ends.cbegin(); end != ends.cend(); ++end) {
        const int status = end.value();
        QVERIFY2(status != -1, "a helper outlived its editor");
        // One started just before the kill may find its editor gone, and leave by itself.
        const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        const bool left = end.key() != helper && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        QVERIFY2(killed || left, qPrintable(QString::number(status)));
    }
}

// A helper whose editor ended before the helper could ask to end with it belongs to
// another process by then, and leaves without waiting for its request. Started here as the
// editor starts one, with the ID of an editor that is gone, and its request socket open to
// the end: only that check ends it.
void ConfinementTest::aHelperWhoseEditorIsGoneLeavesAtOnce()
{
    const pid_t gone = fork();
    QVERIFY(gone >= 0);
    if (gone == 0)
        ::_exit(0);
    QCOMPARE(::waitpid(gone, nullptr, 0), gone);

    int sockets[2];
    int pipe_ends[2];
    QVERIFY(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets) == 0);
    QVERIFY(::pipe2(pipe_ends, O_CLOEXEC) == 0);
    // Above the places they are given, so that placing one cannot overwrite the other.
    const Descriptor request_ours(sockets[0]);
    const Descriptor request_theirs(::fcntl(sockets[1], F_DUPFD_CLOEXEC, 10));
    const Descriptor reply_ours(pipe_ends[0]);
    const Descriptor reply_theirs(::fcntl(pipe_ends[1], F_DUPFD_CLOEXEC, 10));
    ::close(sockets[1]);
    ::close(pipe_ends[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, reply_theirs.get(), 1);
    posix_spawn_file_actions_adddup2(&actions, request_theirs.get(), 3);
    const QByteArray program = QFile::encodeName(decoder_program());
    QByteArray budget = QByteArray::number(qint64(64) << 20);
    QByteArray cpu_seconds("20");
    QByteArray editor = QByteArray::number(qint64(gone));
    char *arguments[] = {const_cast<char *>(program.constData()), budget.data(), cpu_seconds.data(),
                         editor.data(), nullptr};
    pid_t helper = -1;
    const int spawned
        = posix_spawn(&helper, program.constData(), &actions, nullptr, arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
    QCOMPARE(spawned, 0);
    const Descriptor helper_fd(int(::syscall(SYS_pidfd_open, helper, 0)));
    const int status = wait_for_end(helper, helper_fd.get());
    QVERIFY2(status != -1, "the helper waited for an editor that is gone");
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
}

void ConfinementTest::onlyASpareDecoderKeepsAHelperWaiting_data()
{
    QTest::addColumn<bool>("with_spare");
    QTest::newRow("with a spare decoder") << true;
    QTest::newRow("without one") << false;
}

// A spare decoder has two helpers waiting from its start and after each open, and none
// once it is gone; without one, an open leaves no helper behind. The helper an open used
// is waited for in the background.
void ConfinementTest::onlyASpareDecoderKeepsAHelperWaiting()
{
    QFETCH(bool, with_spare);
    const QString path = dir->filePath(QStringLiteral("plain.png"));
    QVERIFY(QImage(2, 2, QImage::Format_ARGB32).save(path));
    QTRY_COMPARE_WITH_TIMEOUT(helper_children().size(), 0, hang_ms);
    const int waiting = with_spare ? 2 : 0;
    {
        std::optional<SpareDecoder> spare;
        if (with_spare)
            spare.emplace();
        QCOMPARE(helper_children().size(), waiting);
        const QList<pid_t> before = helper_children();
        for (int open = 0; open < 3; ++open) {
            QString reason;
            QVERIFY2(!load_canvas_image(path, &reason).isNull(), qPrintable(reason));
            QTRY_COMPARE_WITH_TIMEOUT(helper_children().size(), waiting, hang_ms);
        }
        // Each open took the one that had waited longest.
        for (const pid_t pid : before)
            QVERIFY(!helper_children().contains(pid));
    }
    QCOMPARE(helper_children().size(), 0);
}

// The spare decoder's helper decodes although its program has gone meanwhile; the next
// cannot be started, and standard error says so.
void ConfinementTest::aSpareThatCannotBeStartedIsReported()
{
    const QString copy = dir->filePath(QStringLiteral("decode-image"));
    QVERIFY(QFile::copy(decoder_program(), copy));
    const QString path = dir->filePath(QStringLiteral("plain.png"));
    QVERIFY(QImage(3, 2, QImage::Format_ARGB32).save(path));
    const ProgramSetter program(copy);
    QString reason;
    QImage picture;
    OutputCapture errors(STDERR_FILENO);
    {
        const SpareDecoder spare;
        QFile::remove(copy);
        picture = load_canvas_image(path, &reason);
    }
    const QByteArray said = errors.text();
    QVERIFY(!QFileInfo::exists(copy));
    QVERIFY2(!picture.isNull(), qPrintable(reason));
    QCOMPARE(said,
             "No decoding helper could be started ahead of the next open: "
                 + QFile::encodeName(copy) + " is missing.\n");
}

void ConfinementTest::eachLimitSaysItActed_data()
{
    QTest::addColumn<QByteArray>("fault");
    QTest::addColumn<int>("cpu_seconds");
    QTest::addColumn<int>("wall_ms");
    QTest::addColumn<QString>("reason");
    // Each limit set far below the others, so that it acts first however busy the machine:
    // a spinner on one processor cannot take more processor time than the time that passed.
    QTest::newRow("processor time") << QByteArray("spin") << 1 << hang_ms
                                    << "The decoder took more than 1 second of processor time.";
    QTest::newRow("processor time, plural")
        << QByteArray("spin") << 2 << hang_ms
        << "The decoder took more than 2 seconds of processor time.";
    QTest::newRow("processor time, warning ignored")
        << QByteArray("spin-deaf") << 1 << hang_ms
        << "The decoder took more than 1 second of processor time.";
    QTest::newRow("wall clock") << QByteArray("stall") << 20 << 1000
                                << "The decoder did not finish within 1 second.";
    QTest::newRow("wall clock, a part")
        << QByteArray("stall") << 20 << 1500 << "The decoder did not finish within 1.5 seconds.";
    // The spinner keeps the processor: the deadline acts before its processor time is up.
    QTest::newRow("wall clock before processor time")
        << QByteArray("spin") << 20 << 1000 << "The decoder did not finish within 1 second.";
    const qint64 budget = qint64(64) << 20;
    QTest::newRow("address space, just inside")
        << "reserve " + QByteArray::number(budget) << 20 << hang_ms << "Unable to read image data.";
    QTest::newRow("address space, just outside")
        << "reserve " + QByteArray::number(helper_address_space(budget)) << 20 << hang_ms
        << "The decoder needed more memory than it may use.";
}

void ConfinementTest::eachLimitSaysItActed()
{
    QFETCH(QByteArray, fault);
    QFETCH(int, cpu_seconds);
    QFETCH(int, wall_ms);
    QFETCH(QString, reason);
    if (!address_space_limited && reason.contains(QLatin1String("memory")))
        QSKIP("Under AddressSanitizer the helper has no address-space limit.");
    const BudgetSetter budget(qint64(64) << 20);
    const DecoderTimeLimits limits(cpu_seconds, wall_ms);
    const QString path = dir->filePath(QStringLiteral("fault.img"));
    QVERIFY(write_all(path, "MARVEK-FAULT " + fault + "\n"));
    QString said;
    QVERIFY(load_canvas_image(path, &said).isNull());
    QCOMPARE(said, reason);
}

// The fault reader asks the helper's own limits: each is what the editor's are now.
void ConfinementTest::theHelperHasTheLimitsOfItsTime()
{
    // Above the readers' own allocation limit of 128 MB, which the helper only raises.
    const qint64 budget = qint64(200) << 20;
    const BudgetSetter budget_setter(budget);
    const DecoderTimeLimits limits(7, hang_ms);
    const QString path = dir->filePath(QStringLiteral("limits.img"));
    QVERIFY(write_all(path, "MARVEK-FAULT limits\n"));
    QString reason;
    QVERIFY(load_canvas_image(path, &reason).isNull());
    const QString address_space = address_space_limited
        ? QString::number(helper_address_space(budget))
        : QStringLiteral("unlimited");
    QCOMPARE(reason, QStringLiteral("cpu 7 address space %1 reader 200 MB").arg(address_space));
}

void ConfinementTest::helpersWaitingWithOtherLimitsAreNotUsed_data()
{
    QTest::addColumn<QString>("changed");
    QTest::newRow("budget") << "budget";
    QTest::newRow("processor time") << "cpu";
    QTest::newRow("deadline") << "wall";
    QTest::newRow("program") << "program";
}

// One open leaves a helper waiting with the limits of its time; after a change, the next
// open must be decoded by a helper with the new ones.
void ConfinementTest::helpersWaitingWithOtherLimitsAreNotUsed()
{
    QFETCH(QString, changed);
    const QString limits_file = dir->filePath(QStringLiteral("limits.img"));
    QVERIFY(write_all(limits_file, "MARVEK-FAULT limits\n"));
    const QString honest = dir->filePath(QStringLiteral("honest"));
    QVERIFY(write_all(honest, "honest"));
    // Budgets above the readers' own limit of 128 MB, which the helper only raises.
    const BudgetSetter first_budget(qint64(256) << 20);
    const DecoderTimeLimits first_time(9, hang_ms);
    const SpareDecoder spare;
    QString reason;
    QVERIFY(load_canvas_image(limits_file, &reason).isNull());
    QVERIFY2(reason.startsWith(QLatin1String("cpu 9 ")), qPrintable(reason));
    QVERIFY2(reason.endsWith(QLatin1String(" reader 256 MB")), qPrintable(reason));

    if (changed == QLatin1String("budget")) {
        const BudgetSetter budget(qint64(192) << 20);
        QVERIFY(load_canvas_image(limits_file, &reason).isNull());
        QVERIFY2(reason.endsWith(QLatin1String(" reader 192 MB")), qPrintable(reason));
    } else if (changed == QLatin1String("wall")) {
        const DecoderTimeLimits time(9, 1000);
        QVERIFY(write_all(limits_file, "MARVEK-FAULT stall\n"));
        QVERIFY(load_canvas_image(limits_file, &reason).isNull());
        QCOMPARE(reason, QStringLiteral("The decoder did not finish within 1 second."));
    } else if (changed == QLatin1String("cpu")) {
        const DecoderTimeLimits time(3, hang_ms);
        QVERIFY(load_canvas_image(limits_file, &reason).isNull());
        QVERIFY2(reason.startsWith(QLatin1String("cpu 3 ")), qPrintable(reason));
    } else {
        const ProgramSetter program(QStringLiteral(LYING_DECODER));
        const QImage picture = load_canvas_image(honest, &reason);
        QCOMPARE(picture.size(), QSize(4, 3)); // the lying helper's, not the real one's refusal
    }
}

// A process the helper left behind, outside its process group, tries to shrink and grow
// the memory file once the editor has made its picture of it: the seals stop it, and the
// editor reads every pixel without dying.
void ConfinementTest::theMemoryFileCannotChangeUnderThePicture()
{
    const ProgramSetter program(QStringLiteral(LYING_DECODER));
    const QString path = dir->filePath(QStringLiteral("request"));
    QVERIFY(write_all(path, "resized afterwards\n" + QFile::encodeName(dir->path())));
    QString reason;
    const QImage picture = load_canvas_image(path, &reason);
    QVERIFY2(!picture.isNull(), qPrintable(reason));
    QVERIFY(write_all(dir->filePath(QStringLiteral("go")), "go"));
    const QString result = dir->filePath(QStringLiteral("result"));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(result), hang_ms);
    QFile said(result);
    QVERIFY(said.open(QIODevice::ReadOnly));
    QCOMPARE(said.readAll(), QByteArray("shrink=EPERM grow=EPERM"));
    quint32 sum = 0;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x)
            sum += picture.pixel(x, y);
    }
    QCOMPARE(sum, 0u);
}

void ConfinementTest::resolutionAndColourSpaceSurvive_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("dots_x"); // 0: the default of a new picture here
    QTest::addColumn<int>("dots_y");
    QTest::addColumn<QColorSpace>("space");
    const QColorSpace srgb(QColorSpace::SRgb);
    const QColorSpace p3(QColorSpace::DisplayP3);
    const QColorSpace adobe(QColorSpace::AdobeRgb);
    QTest::newRow("png, sRGB") << encoded(colour_picture(5905, 3937, srgb), "png") << 5905 << 3937
                               << srgb;
    QTest::newRow("png, Display P3")
        << encoded(colour_picture(2835, 11811, p3), "png") << 2835 << 11811 << p3;
    QTest::newRow("png, Adobe RGB")
        << encoded(colour_picture(1000, 1000, adobe), "png") << 1000 << 1000 << adobe;
    QTest::newRow("png, finest resolution")
        << encoded(colour_picture(6553500, 6553500, srgb), "png") << 6553500 << 6553500 << srgb;
    QTest::newRow("png, resolution past the finest")
        << encoded(colour_picture(6553501, 100, srgb), "png") << 0 << 0 << srgb;
    QTest::newRow("png, no colour space")
        << encoded(colour_picture(4000, 4000, QColorSpace()), "png") << 4000 << 4000
        << QColorSpace();
    // 100 and 96 dots per inch: a new picture's resolution where nothing says otherwise,
    // without a screen and with the usual one.
    QTest::newRow("png, 100 dpi") << encoded(colour_picture(3937, 3937, srgb), "png") << 3937
                                  << 3937 << srgb;
    QTest::newRow("png, 96 dpi") << encoded(colour_picture(3780, 3780, srgb), "png") << 3780 << 3780
                                 << srgb;
    QTest::newRow("png, no resolution")
        << without_chunk(encoded(colour_picture(4000, 4000, p3), "png"), "pHYs") << 0 << 0 << p3;
    // The JPEG writer states dots per inch, rounded.
    QTest::newRow("jpeg, Display P3") << encoded(colour_picture(11811, 11811, p3), "jpeg")
                                      << qRound(300 / 0.0254) << qRound(300 / 0.0254) << p3;
}

// Decoded in the helper, the picture says what the file says besides its pixels, as when
// the editor decodes it itself.
void ConfinementTest::resolutionAndColourSpaceSurvive()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, dots_x);
    QFETCH(int, dots_y);
    QFETCH(QColorSpace, space);
    const int unknown = QImage(1, 1, QImage::Format_ARGB32).dotsPerMeterX();
    const QString path = dir->filePath(QStringLiteral("picture"));
    QVERIFY(write_all(path, bytes));
    QString reason;
    const QImage picture = load_canvas_image(path, &reason);
    QVERIFY2(!picture.isNull(), qPrintable(reason));
    QCOMPARE(picture.dotsPerMeterX(), dots_x ? dots_x : unknown);
    QCOMPARE(picture.dotsPerMeterY(), dots_y ? dots_y : unknown);
    QCOMPARE(picture.colorSpace(), space);
    // Setting them copied nothing: the pixels are still those the helper wrote.
    QVERIFY2(mapping_of(picture.constBits()).startsWith("/memfd:marvek-picture"),
             mapping_of(picture.constBits()).constData());

    const ProgramSetter none(dir->filePath(QStringLiteral("no-such-helper")));
    const QImage inside = load_canvas_image(path, &reason);
    QCOMPARE(inside.dotsPerMeterX(), picture.dotsPerMeterX());
    QCOMPARE(inside.dotsPerMeterY(), picture.dotsPerMeterY());
    QCOMPARE(inside.colorSpace(), picture.colorSpace());
    QCOMPARE(inside, picture);
}

QTEST_MAIN(ConfinementTest)
#include "test_confinement.moc"
