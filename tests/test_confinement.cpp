#include "core/memory_budget.h"
#include "escape.h"
#include "opening/confined_decoder.h"
#include "opening/image_loader.h"

#include <QColorSpace>
#include <QDir>
#include <QFile>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

bool write_all(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

class BudgetSetter
{
public:
    explicit BudgetSetter(qint64 bytes) { set_picture_memory_budget(bytes); }
    ~BudgetSetter() { set_picture_memory_budget(0); }
};

class TimeLimits
{
public:
    TimeLimits(int cpu_seconds, int wall_ms) { set_decoder_time_limits(cpu_seconds, wall_ms); }
    ~TimeLimits() { set_decoder_time_limits(0, 0); }
};

class ProgramSetter
{
public:
    explicit ProgramSetter(const QString &path) { set_decoder_program(path); }
    ~ProgramSetter() { set_decoder_program(QString()); }
};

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

class Descriptor
{
public:
    explicit Descriptor(int fd = -1)
        : fd_(fd)
    { }
    ~Descriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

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

} // namespace

class ConfinementTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void aDecoderTakenOverReachesNothing();
    void eachLimitSaysItActed_data();
    void eachLimitSaysItActed();
    void theHelperHasTheLimitsOfItsTime();
    void helpersWaitingWithOtherLimitsAreNotUsed_data();
    void helpersWaitingWithOtherLimitsAreNotUsed();
    void theMemoryFileCannotChangeUnderThePicture();
    void resolutionAndColourSpaceSurvive_data();
    void resolutionAndColourSpaceSurvive();

private:
    std::unique_ptr<QTemporaryDir> dir;
};

void ConfinementTest::initTestCase()
{
    QVERIFY2(QFileInfo(decoder_program()).isExecutable(), qPrintable(decoder_program()));
    qputenv("QT_PLUGIN_PATH", FAULT_PLUGIN_PATH);
}

void ConfinementTest::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
}

// The fault reader, inside the helper with its filter in place, tries every way out it
// knows; the test holds what each would reach and sees none of it reached.
void ConfinementTest::aDecoderTakenOverReachesNothing()
{
    const int cpu_seconds = 11;
    const TimeLimits limits(cpu_seconds, 20000);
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
    // The waiting helper was started before the pipe: this open starts one after it.
    const QString plain = dir->filePath(QStringLiteral("plain.png"));
    QVERIFY(QImage(2, 2, QImage::Format_ARGB32).save(plain));
    QVERIFY(!load_canvas_image(plain).isNull());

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

void ConfinementTest::eachLimitSaysItActed_data()
{
    QTest::addColumn<QByteArray>("fault");
    QTest::addColumn<int>("cpu_seconds");
    QTest::addColumn<int>("wall_ms");
    QTest::addColumn<QString>("reason");
    // Each limit set far below the others, so that it acts first.
    QTest::newRow("processor time") << QByteArray("spin") << 1 << 20000
                                    << "The decoder took more than 1 second of processor time.";
    QTest::newRow("processor time, plural")
        << QByteArray("spin") << 2 << 20000
        << "The decoder took more than 2 seconds of processor time.";
    QTest::newRow("processor time, warning ignored")
        << QByteArray("spin-deaf") << 1 << 20000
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
        << "reserve " + QByteArray::number(budget) << 20 << 20000 << "Unable to read image data.";
    QTest::newRow("address space, just outside")
        << "reserve " + QByteArray::number(helper_address_space(budget)) << 20 << 20000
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
    const TimeLimits limits(cpu_seconds, wall_ms);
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
    const TimeLimits limits(7, 20000);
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
    const TimeLimits first_time(9, 20000);
    QString reason;
    QVERIFY(load_canvas_image(limits_file, &reason).isNull());
    QVERIFY2(reason.startsWith(QLatin1String("cpu 9 ")), qPrintable(reason));
    QVERIFY2(reason.endsWith(QLatin1String(" reader 256 MB")), qPrintable(reason));

    if (changed == QLatin1String("budget")) {
        const BudgetSetter budget(qint64(192) << 20);
        QVERIFY(load_canvas_image(limits_file, &reason).isNull());
        QVERIFY2(reason.endsWith(QLatin1String(" reader 192 MB")), qPrintable(reason));
    } else if (changed == QLatin1String("wall")) {
        const TimeLimits time(9, 1000);
        QVERIFY(write_all(limits_file, "MARVEK-FAULT stall\n"));
        QVERIFY(load_canvas_image(limits_file, &reason).isNull());
        QCOMPARE(reason, QStringLiteral("The decoder did not finish within 1 second."));
    } else if (changed == QLatin1String("cpu")) {
        const TimeLimits time(3, 20000);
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
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(result), 30000);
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
