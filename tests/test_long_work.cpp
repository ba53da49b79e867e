// Long work through the real window: an export, an open and a new canvas keep the event
// loop served, show a progress dialog that can be cancelled, and a cancel leaves the file,
// the canvas and its history as they were. Short work shows nothing.
#include "canvas/editor.h"
#include "core/long_work.h"
#include "core/memory_budget.h"
#include "file_bytes.h"
#include "file_dialogs.h"
#include "message_box_reader.h"
#include "modal_driver.h"
#include "opening/confined_decoder.h"
#include "window/dialog.h"
#include "window/mainwindow.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QInputDialog>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <functional>

namespace {

// The longest the test's own timer may go unfired while work runs, and the longest from a
// cancel to the work having stopped. The work serves the loop every 20 ms and stops at its
// next slice; the bound is eight times the 50 ms a person notices, room for a slow, loaded
// machine under AddressSanitizer, for the file dialog's teardown before the work and the
// progress dialog's first showing, and still fails by far work that holds the loop for its
// whole length (seconds with these fixtures).
constexpr qint64 kLongestGapMs = 400;

enum class CancelBy { Button, Closing, Never };

// Watches long work from inside the event loop, as only a served loop lets it: the longest
// gap between its own firings, each modal widget that comes up, and the progress dialog,
// which it cancels once `ready` holds.
class WorkWatcher : public QObject
{
public:
    using Ready = std::function<bool(QProgressDialog *)>;

    explicit WorkWatcher(CancelBy how, Ready ready = {})
        : how_(how)
        , ready_(std::move(ready))
    {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(5);
        connect(&timer_, &QTimer::timeout, this, &WorkWatcher::fire);
        qApp->installEventFilter(this);
    }

    // Every modal window that shows, however briefly.
    bool eventFilter(QObject *object, QEvent *event) override
    {
        auto *widget = qobject_cast<QWidget *>(object);
        if (event->type() == QEvent::Show && widget && widget->isWindow() && widget->isModal()) {
            modal_seen.append(QString::fromLatin1(widget->metaObject()->className()));
            if (cancelled && shown_after_cancel_ms < 0)
                shown_after_cancel_ms = since_cancel.elapsed();
        }
        return false;
    }

    void start() { timer_.start(); }
    void stop() { timer_.stop(); }

    // The work starts when the dialog that asks for it is answered; gaps count from then
    // until the cancel, after which the time to stop is what counts.
    ModalDriver::Action starting_work(const ModalDriver::Action &answer)
    {
        return [this, answer](QWidget *modal) {
            answer(modal);
            clock_.start();
            last_ms_ = 0;
        };
    }

    qint64 longest_gap_ms = 0;
    QStringList modal_seen; // class names in the order they showed
    bool progress_seen = false;
    bool busy_seen = false;
    bool counted_seen = false;
    QString label;
    QWidget *progress_parent = nullptr;
    bool cancelled = false;
    QElapsedTimer since_cancel;
    qint64 shown_after_cancel_ms = -1; // the first dialog after the cancel
    std::function<void()> on_progress; // once, when the dialog is first seen

private:
    void fire()
    {
        if (clock_.isValid() && !cancelled) {
            const qint64 now = clock_.elapsed();
            longest_gap_ms = qMax(longest_gap_ms, now - last_ms_);
            last_ms_ = now;
        }
        QWidget *modal = QApplication::activeModalWidget();
        auto *progress = qobject_cast<QProgressDialog *>(modal);
        if (!progress || cancelled)
            return;
        if (!progress_seen) {
            progress_seen = true;
            label = progress->labelText();
            progress_parent = progress->parentWidget();
            if (on_progress)
                on_progress();
        }
        busy_seen = busy_seen || progress->maximum() == 0;
        counted_seen = counted_seen || progress->maximum() == 100;
        if (how_ == CancelBy::Never || (ready_ && !ready_(progress)))
            return;
        cancelled = true;
        since_cancel.start();
        if (how_ == CancelBy::Button)
            progress->findChild<QPushButton *>()->click();
        else
            progress->close();
    }

    CancelBy how_;
    Ready ready_;
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ms_ = 0;
};

class DialogDelay
{
public:
    explicit DialogDelay(int ms) { LongWork::set_dialog_delay(ms); }
    ~DialogDelay() { LongWork::set_dialog_delay(-1); }
};

class TimeLimits
{
public:
    TimeLimits(int cpu_seconds, int wall_ms) { set_decoder_time_limits(cpu_seconds, wall_ms); }
    ~TimeLimits() { set_decoder_time_limits(0, 0); }
};

QImage noisy_picture(int width, int height)
{
    QImage picture(width, height, QImage::Format_ARGB32);
    quint32 state = 12345;
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(picture.scanLine(y));
        for (int x = 0; x < width; ++x) {
            state = state * 1103515245u + 12345u;
            line[x] = state | 0xff000000u;
        }
    }
    return picture;
}

// A window whose canvas holds picture and one undo entry.
std::unique_ptr<MainWindow> window_with_history(const QImage &picture)
{
    auto window = make_window(QString::number(picture.width()), QString::number(picture.height()));
    window->editor->image = picture;
    window->editor->refresh_display();
    window->editor->push_undo_snapshot();
    return window;
}

bool write_file(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// This process's children, as the kernel lists them.
QList<int> child_processes()
{
    QList<int> children;
    for (const QString &task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs)) {
        const QByteArray listed
            = file_bytes(QStringLiteral("/proc/self/task/%1/children").arg(task));
        for (const QByteArray &pid : listed.split(' ')) {
            if (pid.toInt() > 0)
                children.append(pid.toInt());
        }
    }
    return children;
}

qint64 resident_kib()
{
    for (const QByteArray &line : file_bytes(QStringLiteral("/proc/self/status")).split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

ModalDriver::Action choose_scale(ModalDriver *driver, int factor)
{
    return [driver, factor](QWidget *modal) {
        if (auto *dialog = driver->expect<QInputDialog>(modal, "the scale dialog")) {
            dialog->setIntValue(factor);
            dialog->accept();
        }
    };
}

QString gap_text(const WorkWatcher &watcher)
{
    return QStringLiteral("the event loop went %1 ms unserved").arg(watcher.longest_gap_ms);
}

} // namespace

Q_DECLARE_METATYPE(CancelBy)

class LongWorkTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void cancelledExportLeavesTheFileAsItWas_data();
    void cancelledExportLeavesTheFileAsItWas();
    void cancelledOpenLeavesTheCanvasAsItWas_data();
    void cancelledOpenLeavesTheCanvasAsItWas();
    void cancelledNewCanvasLeavesTheCanvasAsItWas_data();
    void cancelledNewCanvasLeavesTheCanvasAsItWas();
    void nothingElseStartsWhileWorkRuns();
    void cancelledFirstCanvasIsAskedForAgain();
    void shortWorkShowsNothing();

private:
    std::unique_ptr<QTemporaryDir> dir;
};

void LongWorkTest::initTestCase()
{
    // The faulty readers reach the helper through the plugin path it inherits.
    qputenv("QT_PLUGIN_PATH", FAULT_PLUGIN_PATH);
    // Room for the 8192 x 8192 canvases below whatever the machine's memory.
    set_picture_memory_budget(qint64(2) << 30);
}

void LongWorkTest::cleanupTestCase()
{
    set_picture_memory_budget(0);
}

void LongWorkTest::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
}

void LongWorkTest::cleanup()
{
    dir.reset();
}

void LongWorkTest::cancelledExportLeavesTheFileAsItWas_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<CancelBy>("how");
    // 40000 x 40000 pixels: seconds on any machine, cancelled well before the end.
    QTest::newRow("png, Cancel clicked") << "big.png" << CancelBy::Button;
    QTest::newRow("png, dialog closed") << "big.png" << CancelBy::Closing;
    QTest::newRow("jpeg, Cancel clicked") << "big.jpg" << CancelBy::Button;
}

void LongWorkTest::cancelledExportLeavesTheFileAsItWas()
{
    QFETCH(QString, name);
    QFETCH(CancelBy, how);
    const auto window = window_with_history(noisy_picture(1000, 1000));
    const QString path = dir->filePath(name);
    const QByteArray earlier = "an earlier picture";
    QVERIFY(write_file(path, earlier));

    BoxSeen box;
    ModalDriver driver;
    WorkWatcher watcher(how);
    // Handed over as typed: the dialog's own check would ask before replacing the file.
    driver.then(choose_file(&driver, path, nullptr, PathCheck::None))
        .then(watcher.starting_work(choose_scale(&driver, 40)))
        .then(read_box(&driver, &box));
    watcher.start();
    window->export_action->trigger();
    watcher.stop();
    // The box comes up once the export has stopped: the time until then is the cancel's.
    const qint64 stopped_ms = watcher.shown_after_cancel_ms;

    QVERIFY2(driver.done(), qPrintable(driver.failures().join(u'\n')));
    QVERIFY(watcher.progress_seen);
    QCOMPARE(watcher.label, QStringLiteral("Exporting %1\u2026").arg(name));
    QVERIFY(watcher.counted_seen && !watcher.busy_seen); // rows written are counted
    QCOMPARE(watcher.progress_parent, window.get());
    QCOMPARE(watcher.modal_seen,
             QStringList({QStringLiteral("QFileDialog"), QStringLiteral("QInputDialog"),
                          QStringLiteral("QProgressDialog"), QStringLiteral("QMessageBox")}));
    QCOMPARE(box.title, QStringLiteral("Save Canceled"));
    QCOMPARE(box.text, QStringLiteral("The save operation was canceled."));
    QCOMPARE(file_bytes(path), earlier);
    QCOMPARE(QDir(dir->path()).entryList(QDir::Files | QDir::Hidden), QStringList(name));
    qInfo("longest gap %lld ms, stopped %lld ms after the cancel", watcher.longest_gap_ms,
          stopped_ms);
    QVERIFY2(watcher.longest_gap_ms < kLongestGapMs, qPrintable(gap_text(watcher)));
    QVERIFY2(stopped_ms >= 0 && stopped_ms < kLongestGapMs,
             qPrintable(QStringLiteral("stopped %1 ms after the cancel").arg(stopped_ms)));
}

void LongWorkTest::cancelledOpenLeavesTheCanvasAsItWas_data()
{
    QTest::addColumn<QByteArray>("fault");
    QTest::addColumn<CancelBy>("how");
    QTest::addColumn<bool>("while_built"); // cancelled while the canvas is built
    // Both hold the open until the time limits below, far beyond the cancel.
    QTest::newRow("stalling decoder, Cancel clicked")
        << QByteArray("stall") << CancelBy::Button << false;
    QTest::newRow("spinning decoder, dialog closed")
        << QByteArray("spin") << CancelBy::Closing << false;
    // Decoded after a while; building its canvas then takes long on any machine.
    QTest::newRow("large picture, cancelled while its canvas is built")
        << QByteArray("late 8192") << CancelBy::Button << true;
}

void LongWorkTest::cancelledOpenLeavesTheCanvasAsItWas()
{
    QFETCH(QByteArray, fault);
    QFETCH(CancelBy, how);
    QFETCH(bool, while_built);
    const TimeLimits limits(20, 20000);
    const QString path = dir->filePath(QStringLiteral("slow.img"));
    QVERIFY(write_file(path, "MARVEK-FAULT " + fault + "\n"));
    const QImage marked = noisy_picture(64, 64);
    const auto window = window_with_history(marked);
    QPointer<PixelArtEditor> before = window->editor;
    const qint64 resident_before = resident_kib();

    ModalDriver driver;
    // Building shows a percentage; the decode inside the helper a busy indicator.
    WorkWatcher watcher(how, [while_built](QProgressDialog *progress) {
        return while_built == (progress->maximum() == 100);
    });
    driver.then(watcher.starting_work(choose_file(&driver, path)));
    QList<int> helpers;
    watcher.on_progress = [&helpers] { helpers = child_processes(); };
    watcher.start();
    window->open_action->trigger();
    const qint64 stopped_ms = watcher.cancelled ? watcher.since_cancel.elapsed() : -1;
    watcher.stop();

    QVERIFY2(driver.done(), qPrintable(driver.failures().join(u'\n')));
    QVERIFY(watcher.progress_seen);
    QCOMPARE(watcher.label, QStringLiteral("Opening slow.img\u2026"));
    QCOMPARE(watcher.progress_parent, window.get());
    QVERIFY(watcher.busy_seen);
    QVERIFY(watcher.cancelled);
    QCOMPARE(window->editor, before.data());
    QCOMPARE(window->dialog_counter, 1);
    QCOMPARE(before->image, marked);
    QCOMPARE(before->undo_stack.size(), 1);
    // No message follows the cancel.
    settle(100);
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    QCOMPARE(watcher.modal_seen,
             QStringList({QStringLiteral("QFileDialog"), QStringLiteral("QProgressDialog")}));
    // The helper that was decoding is gone, neither left running nor unreaped.
    QVERIFY(!helpers.isEmpty());
    for (const int pid : qAsConst(helpers))
        QTRY_VERIFY2(!QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid)),
                     qPrintable(QString::number(pid)));
#ifndef __SANITIZE_ADDRESS__
    // What was built for the new canvas goes with the cancel (256 MiB a picture), freed
    // aside. The sanitizer keeps freed memory a while, so its builds cannot tell.
    QTRY_VERIFY2(resident_kib() - resident_before < qint64(64) * 1024,
                 qPrintable(QStringLiteral("%1 KiB more").arg(resident_kib() - resident_before)));
#else
    Q_UNUSED(resident_before);
#endif
    qInfo("longest gap %lld ms, stopped %lld ms after the cancel", watcher.longest_gap_ms,
          stopped_ms);
    QVERIFY2(watcher.longest_gap_ms < kLongestGapMs, qPrintable(gap_text(watcher)));
    QVERIFY2(stopped_ms >= 0 && stopped_ms < kLongestGapMs,
             qPrintable(QStringLiteral("stopped %1 ms after the cancel").arg(stopped_ms)));
}

void LongWorkTest::cancelledNewCanvasLeavesTheCanvasAsItWas_data()
{
    QTest::addColumn<CancelBy>("how");
    QTest::newRow("Cancel clicked") << CancelBy::Button;
    QTest::newRow("dialog closed") << CancelBy::Closing;
}

void LongWorkTest::cancelledNewCanvasLeavesTheCanvasAsItWas()
{
    QFETCH(CancelBy, how);
    // Three pictures of 256 MiB take longer than one slice of work on any machine; the
    // dialog comes up at the first slice instead of after half a second.
    const DialogDelay delay(0);
    const QImage marked = noisy_picture(64, 64);
    const auto window = window_with_history(marked);
    window->update_brush(7);
    QPointer<PixelArtEditor> before = window->editor;

    ModalDriver driver;
    WorkWatcher watcher(how);
    driver.then(
        watcher.starting_work(fill_new_canvas(QStringLiteral("8192"), QStringLiteral("8192"))));
    watcher.start();
    window->new_action->trigger();
    const qint64 stopped_ms = watcher.cancelled ? watcher.since_cancel.elapsed() : -1;
    watcher.stop();

    QVERIFY2(driver.done(), qPrintable(driver.failures().join(u'\n')));
    QVERIFY(watcher.cancelled);
    QCOMPARE(watcher.label, QStringLiteral("Making a new canvas\u2026"));
    QVERIFY(watcher.counted_seen && !watcher.busy_seen);
    QCOMPARE(watcher.progress_parent, window.get());
    QCOMPARE(window->editor, before.data());
    QCOMPARE(window->dialog_counter, 1);
    QCOMPARE(before->image, marked);
    QCOMPARE(before->undo_stack.size(), 1);
    QCOMPARE(before->brush_size, 7);
    settle(100);
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    QCOMPARE(watcher.modal_seen,
             QStringList({QStringLiteral("InputDialog"), QStringLiteral("QProgressDialog")}));
    qInfo("longest gap %lld ms, stopped %lld ms after the cancel", watcher.longest_gap_ms,
          stopped_ms);
    QVERIFY2(watcher.longest_gap_ms < kLongestGapMs, qPrintable(gap_text(watcher)));
    QVERIFY2(stopped_ms >= 0 && stopped_ms < kLongestGapMs,
             qPrintable(QStringLiteral("stopped %1 ms after the cancel").arg(stopped_ms)));
}

// Whatever runs from the event loop while work runs (a timer, a queued call) cannot
// start a second piece of work, replace the canvas or close the window under it.
void LongWorkTest::nothingElseStartsWhileWorkRuns()
{
    const DialogDelay delay(0);
    const QImage marked = noisy_picture(64, 64);
    const auto window = window_with_history(marked);
    window->show();
    QPointer<PixelArtEditor> before = window->editor;

    ModalDriver driver;
    driver.then(fill_new_canvas(QStringLiteral("8192"), QStringLiteral("8192")));
    WorkWatcher watcher(CancelBy::Button);
    QStringList strays;
    bool still_shown = false;
    QObject scope; // the closer below dies with the test
    watcher.on_progress = [&] {
        // Anything that did come up is noted and closed, so the test cannot hang in it.
        QTimer::singleShot(300, &scope, [&strays] {
            QWidget *modal = QApplication::activeModalWidget();
            if (modal && !qobject_cast<QProgressDialog *>(modal)) {
                strays.append(QString::fromLatin1(modal->metaObject()->className()));
                modal->close();
            }
        });
        window->open_action->trigger();
        window->new_action->trigger();
        window->export_action->trigger();
        window->close();
        still_shown = window->isVisible();
    };
    watcher.start();
    window->new_action->trigger();
    watcher.stop();

    QVERIFY2(driver.done(), qPrintable(driver.failures().join(u'\n')));
    QVERIFY(watcher.cancelled);
    QCOMPARE(strays, QStringList());
    QVERIFY(still_shown);
    QCOMPARE(window->editor, before.data());
    QCOMPARE(before->image, marked);
    // Once the work is over, the window closes as ever.
    QVERIFY(window->close());
}

// At start-up there is no canvas to go back to: the size is asked for again.
void LongWorkTest::cancelledFirstCanvasIsAskedForAgain()
{
    const DialogDelay delay(0);
    ModalDriver driver;
    driver.then(fill_new_canvas(QStringLiteral("8192"), QStringLiteral("8192")))
        .then(fill_new_canvas(QStringLiteral("32"), QStringLiteral("16")));
    WorkWatcher watcher(CancelBy::Button);
    watcher.start();
    MainWindow window;
    watcher.stop();

    QVERIFY2(driver.done(), qPrintable(driver.failures().join(u'\n')));
    QVERIFY(watcher.cancelled);
    QCOMPARE(watcher.modal_seen,
             QStringList({QStringLiteral("InputDialog"), QStringLiteral("QProgressDialog"),
                          QStringLiteral("InputDialog")}));
    QVERIFY(window.editor);
    QCOMPARE(window.editor->canvas_width, 32);
    QCOMPARE(window.editor->canvas_height, 16);
    QCOMPARE(window.dialog_counter, 1);
}

// Everyday canvases, with the usual half second: no dialog, the work done as before.
void LongWorkTest::shortWorkShowsNothing()
{
    const auto window = window_with_history(noisy_picture(64, 64));
    const QString exported = dir->filePath(QStringLiteral("small.png"));
    WorkWatcher watcher(CancelBy::Never);
    watcher.start();

    ModalDriver driver;
    driver.then(choose_file(&driver, exported)).then(choose_scale(&driver, 20));
    window->export_action->trigger();
    QVERIFY2(driver.done(), qPrintable(driver.failures().join(u'\n')));
    QCOMPARE(QImage(exported).size(), QSize(1280, 1280));

    const QImage picture = noisy_picture(48, 40);
    const QString opened = dir->filePath(QStringLiteral("open.png"));
    QVERIFY(picture.save(opened));
    driver.then(choose_file(&driver, opened));
    window->open_action->trigger();
    QVERIFY2(driver.done(), qPrintable(driver.failures().join(u'\n')));
    QCOMPARE(window->editor->image, picture);

    driver.then(fill_new_canvas(QStringLiteral("100"), QStringLiteral("50")));
    window->new_action->trigger();
    QVERIFY2(driver.done(), qPrintable(driver.failures().join(u'\n')));
    QCOMPARE(window->editor->image.size(), QSize(100, 50));
    settle(50);
    watcher.stop();

    QVERIFY(!watcher.progress_seen);
    QCOMPARE(watcher.modal_seen,
             QStringList({QStringLiteral("QFileDialog"), QStringLiteral("QInputDialog"),
                          QStringLiteral("QFileDialog"), QStringLiteral("InputDialog")}));
}

QTEST_MAIN(LongWorkTest)
#include "test_long_work.moc"
