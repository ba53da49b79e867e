#include "canvas/editor.h"
#include "file_bytes.h"
#include "file_dialogs.h"
#include "message_box_reader.h"
#include "modal_driver.h"
#include "noise.h"
#include "window/mainwindow.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QInputDialog>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

enum class Cause {
    FullDevice,
    FullAtTheLastBytes,
    FileSizeLimit,
    FolderVanished,
    PermissionDenied,
    // The last step, once the file is written.
    FolderAtTheName,
    OthersFileInStickyFolder,
    NoRoomForTheTemporaryName
};

// The system's words for the error, as the box should give them.
QString said_for(int error)
{
    return QString::fromLocal8Bit(std::strerror(error)) + u'.';
}

// The longest file name the folder takes.
long longest_name(const QString &folder)
{
    return pathconf(QFile::encodeName(folder).constData(), _PC_NAME_MAX);
}

// Whether the folder takes files without a name until they are complete; elsewhere the
// toolkit's save file makes a named temporary at once.
bool takes_unnamed_files(const QString &folder)
{
    const int fd = open(QFile::encodeName(folder).constData(), O_WRONLY | O_TMPFILE, 0600);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

// The file size limit for as long as it lives; a write beyond it fails with EFBIG
// instead of killing the process.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved_);
        saved_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = saved_;
        small.rlim_cur = bytes;
        set_ = setrlimit(RLIMIT_FSIZE, &small) == 0;
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, saved_handler_);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;
    bool set() const { return set_; }

private:
    rlimit saved_ {};
    void (*saved_handler_)(int) = nullptr;
    bool set_ = false;
};

// The process acts as nobody for as long as it lives, so that modes count for root too.
// The group goes too: root's group would take the group's part of every mode.
class ActingAsNobody
{
public:
    ActingAsNobody()
        : acting_(geteuid() == 0 && setegid(65534) == 0 && seteuid(65534) == 0)
    {
        if (!acting_ && geteuid() == 0 && getegid() != 0 && setegid(0) != 0)
            qFatal("cannot take root's group again");
    }
    ~ActingAsNobody()
    {
        if (acting_ && (seteuid(0) != 0 || setegid(0) != 0))
            qFatal("cannot act as root again");
    }
    ActingAsNobody(const ActingAsNobody &) = delete;
    ActingAsNobody &operator=(const ActingAsNobody &) = delete;
    bool modes_count() const { return acting_ || geteuid() != 0; }
    bool acting() const { return acting_; }

private:
    bool acting_;
};

} // namespace

class ExportFailuresTest : public QObject
{
    Q_OBJECT

public:
    static void initMain() { QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs); }

private Q_SLOTS:
    void init();
    void cleanup();
    void eachFailureSaysItsCause_data();
    void eachFailureSaysItsCause();

private:
    std::unique_ptr<QTemporaryDir> dir;
    QString mounted;
};

void ExportFailuresTest::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
}

void ExportFailuresTest::cleanup()
{
    if (!mounted.isEmpty())
        umount2(QFile::encodeName(mounted).constData(), MNT_DETACH);
    mounted.clear();
    if (dir)
        QFile::setPermissions(dir->filePath(QStringLiteral("target")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                  | QFileDevice::ExeOwner);
}

void ExportFailuresTest::eachFailureSaysItsCause_data()
{
    QTest::addColumn<Cause>("cause");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("said");
    for (const QString &name : {QStringLiteral("picture.png"), QStringLiteral("picture.jpg")}) {
        const QByteArray type = name.section(u'.', -1).toLatin1();
        QTest::addRow("%s: no space left on the device", type.constData())
            << Cause::FullDevice << name << said_for(ENOSPC);
        if (type == "jpg")
            QTest::addRow("%s: no space left for the last bytes", type.constData())
                << Cause::FullAtTheLastBytes << name << said_for(ENOSPC);
        QTest::addRow("%s: beyond the file size limit", type.constData())
            << Cause::FileSizeLimit << name << said_for(EFBIG);
        QTest::addRow("%s: the folder vanished after the dialog", type.constData())
            << Cause::FolderVanished << name << said_for(ENOENT);
        QTest::addRow("%s: a folder it may not write in", type.constData())
            << Cause::PermissionDenied << name << said_for(EACCES);
    }
    // The file is written whole before the last step, whatever its type.
    QTest::newRow("png: a folder put at the name after the dialog")
        << Cause::FolderAtTheName << QStringLiteral("picture.png")
        << QStringLiteral("Filename refers to a directory.");
    QTest::newRow("png: the earlier file another's in a sticky folder")
        << Cause::OthersFileInStickyFolder << QStringLiteral("picture.png") << said_for(EPERM);
    // The name fills the folder's limit: the earlier file is replaced by way of the name
    // with a suffix, which the folder refuses.
    const long longest = longest_name(QDir::tempPath());
    if (longest > 4 && longest < 4096)
        QTest::newRow("png: a name with no room for the temporary's suffix")
            << Cause::NoRoomForTheTemporaryName
            << QString(int(longest) - 4, u'n') + QStringLiteral(".png")
            << QStringLiteral("The finished file could not be given its name.");
}

// The box names the cause; an earlier file of the name stays as it was and no temporary
// file is left beside it.
void ExportFailuresTest::eachFailureSaysItsCause()
{
    QFETCH(Cause, cause);
    QFETCH(QString, name);
    QFETCH(QString, said);
    const QString folder = dir->filePath(QStringLiteral("target"));
    QVERIFY(QDir(dir->path()).mkdir(QStringLiteral("target")));
    QImage picture = noise(128, 128);
    // Room for the earlier file and a little more, far less than the export needs.
    qint64 device_bytes = qint64(16) << 10;
    if (cause == Cause::FullAtTheLastBytes) {
        // A file whose last write, after its whole 64 KiB blocks, is at least a page and
        // small enough to wait in a save file's 16 KiB buffer; the device lacks the page
        // its last bytes need, besides one for the earlier file.
        const qint64 page = sysconf(_SC_PAGESIZE);
        qint64 size = 0;
        for (int height = 8; height <= 256 && size == 0; ++height) {
            PixelArtEditor probe(128, height);
            probe.image = noise(128, height);
            const QString scratch = dir->filePath(QStringLiteral("scratch.jpg"));
            probe.export_canvas(scratch, 2);
            size = QFileInfo(scratch).size();
            QVERIFY(QFile::remove(scratch));
            if (size % 65536 >= page && size % 65536 < 16384)
                picture = probe.image;
            else
                size = 0;
        }
        QVERIFY(size > 0);
        device_bytes = page + (size - 1) / page * page;
    }
    if (cause == Cause::FullDevice || cause == Cause::FullAtTheLastBytes) {
        // The temporary file is made beside the target, so the folder is the device.
        const QByteArray options = "size=" + QByteArray::number(device_bytes) + ",mode=0700";
        if (mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                  options.constData())
            != 0)
            QSKIP(qPrintable(QStringLiteral("cannot mount a small tmpfs here: %1")
                                 .arg(QString::fromLocal8Bit(std::strerror(errno)))));
        mounted = folder;
    }
    const QString path = QDir(folder).filePath(name);
    if (cause == Cause::NoRoomForTheTemporaryName && !takes_unnamed_files(folder))
        said = said_for(ENAMETOOLONG); // the named temporary is refused when the file opens
    const bool earlier = cause != Cause::FolderVanished;
    QImage earlier_picture(4, 4, QImage::Format_ARGB32);
    earlier_picture.fill(Qt::red);
    if (earlier)
        QVERIFY(earlier_picture.save(path));
    const QByteArray earlier_bytes = file_bytes(path);

    const auto window = make_window(QStringLiteral("128"), QStringLiteral("128"));
    window->editor->image = picture;
    BoxSeen box;
    ModalDriver driver;
    if (cause == Cause::FolderVanished) {
        // Through the dialogs: the folder goes while the scale is asked for.
        driver.then(choose_file(&driver, path)).then([&driver, folder](QWidget *modal) {
            QDir(folder).removeRecursively();
            if (auto *dialog = driver.expect<QInputDialog>(modal, "the scale dialog")) {
                dialog->setIntValue(2);
                dialog->accept();
            }
        });
        driver.then(read_box(&driver, &box));
        window->export_action->trigger();
    } else if (cause == Cause::FolderAtTheName) {
        // The earlier file moves into a folder put at its name while the scale is asked for.
        const QString moving = dir->filePath(QStringLiteral("moving"));
        // Replacing the earlier file was agreed to in the dialog.
        driver.then(choose_file(&driver, path, nullptr, PathCheck::None))
            .then([&driver, path, moving](QWidget *modal) {
                if (!QFile::rename(path, moving) || !QDir().mkdir(path)
                    || !QFile::rename(moving, QDir(path).filePath(QStringLiteral("earlier.png"))))
                    driver.fail(QStringLiteral("cannot put a folder at %1").arg(path));
                if (auto *dialog = driver.expect<QInputDialog>(modal, "the scale dialog")) {
                    dialog->setIntValue(2);
                    dialog->accept();
                }
            });
        driver.then(read_box(&driver, &box));
        window->export_action->trigger();
    } else if (cause == Cause::OthersFileInStickyFolder) {
        // Anyone may make files in the folder, but only the owner of a file may replace it.
        QVERIFY(QFile::setPermissions(dir->path(),
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                          | QFileDevice::ExeOwner | QFileDevice::ReadOther
                                          | QFileDevice::ExeOther));
        QCOMPARE(chmod(QFile::encodeName(folder).constData(), 01777), 0);
        driver.then(read_box(&driver, &box));
        {
            const ActingAsNobody nobody;
            if (!nobody.acting())
                QSKIP("only root can give the earlier file to another user, and root itself "
                      "may replace anyone's file");
            window->editor->export_canvas(path, 2);
        }
    } else if (cause == Cause::FileSizeLimit) {
        driver.then(read_box(&driver, &box));
        const FileSizeLimit limit(8192);
        QVERIFY(limit.set());
        window->editor->export_canvas(path, 2);
    } else if (cause == Cause::PermissionDenied) {
        // Nobody may pass through the temporary folder but not write in the target's.
        QVERIFY(QFile::setPermissions(dir->path(),
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                          | QFileDevice::ExeOwner | QFileDevice::ReadOther
                                          | QFileDevice::ExeOther));
        QVERIFY(QFile::setPermissions(folder,
                                      QFileDevice::ReadOwner | QFileDevice::ExeOwner
                                          | QFileDevice::ReadOther | QFileDevice::ExeOther));
        driver.then(read_box(&driver, &box));
        {
            const ActingAsNobody nobody;
            if (!nobody.modes_count())
                QSKIP("root cannot act as nobody here, and modes do not hold for root");
            window->editor->export_canvas(path, 2);
        }
    } else {
        driver.then(read_box(&driver, &box));
        window->editor->export_canvas(path, 2);
    }
    VERIFY_DIALOGS_DONE(driver);

    QCOMPARE(box.title, QStringLiteral("Export Failed"));
    QCOMPARE(box.text, QStringLiteral("Cannot write %1.").arg(path));
    QCOMPARE(box.informative, said);
    if (earlier) {
        const QString kept = cause == Cause::FolderAtTheName
            ? QDir(path).filePath(QStringLiteral("earlier.png"))
            : path;
        QCOMPARE(file_bytes(kept), earlier_bytes);
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                        | QDir::NoDotAndDotDot),
                 QStringList(name));
    } else {
        QVERIFY(!QFileInfo::exists(folder));
        QCOMPARE(
            QDir(dir->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList());
    }
}

QTEST_MAIN(ExportFailuresTest)
#include "test_export_failures.moc"
