// Long work through the real window: an export, an open and a new canvas keep the event
// loop served, show a progress dialog that can be cancelled, and a cancel leaves the file,
// the canvas and its history as they were. Input meant for the window while work runs
// reaches nothing. Short work shows nothing.
#include "canvas/editor.h"
#include "core/memory_budget.h"
#include "core/scoped_tuning.h"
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
#include <QFile>
#include <QInputDialog>
#include <QMenuBar>
#include <QMessageBox>
#include <QNativeGestureEvent>
#include <QPointer>
#include <QPointingDevice>
#include <QProgressDialog>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QWheelEvent>
#include <QWindow>
#include <QtTest>

#include <ctime>
#include <functional>
#include <optional>

namespace {

// The most of the interface thread's own time that may pass between two servings of the
// event loop while work runs, and from a cancel to the work having stopped. Its own time is
// the time it ran or slept by its own choice: the wall clock less the time it waited for a
// processor, which a busy machine decides and the work does not. The work serves the loop
// once 20 ms have passed since it last did, so that no more than 20 ms and one slice of work
// (a band of rows, a 10 ms wait for the helper) go by, and stops at its next slice. The
// bound leaves room for the sanitizers; work that serves only every 200 ms fails it.
constexpr double kMostUnservedMs = 150;
// The most before the first serving, which also holds the asking dialog's teardown, the
// start of the helper and the progress dialog's first showing (some 40 ms of work, 100 ms
// all told under the sanitizers): only work that keeps the loop waiting far longer fails.
constexpr double kMostBeforeFirstServingMs = 1000;

// The interface thread's own time, in milliseconds, as above. Where the kernel does not say
// how long the thread waited for a processor, its processor time stands in: that still
// holds work that computes, though not work that waits.
double own_ms()
{
    static const QString delays = QStringLiteral("/proc/thread-self/schedstat");
    static const bool delays_known = QFile::exists(delays);
    timespec now {};
    if (!delays_known) {
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
    }
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Nanoseconds on a processor, then waiting for one.
    const double waited_ms = file_bytes(delays).split(' ').value(1).toDouble() / 1e6;
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6 - waited_ms;
}

enum class CancelBy { Button, Closing, Never };

// Watches long work from inside the event loop, as only a served loop lets it: the most of
// the thread's own time that passed between two of its own firings, each window that comes
// up, and the progress dialog, which it cancels once `ready` holds.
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

    // Every window that shows, however briefly.
    bool eventFilter(QObject *object, QEvent *event) override
    {
        auto *widget = qobject_cast<QWidget *>(object);
        if (event->type() != QEvent::Show || !widget || !widget->isWindow())
            return false;
        const QString name = QString::fromLatin1(widget->metaObject()->className());
        if (widget->isModal())
            modal_seen.append(name);
        if (in_work_)
            shown_in_work.append(name);
        return false;
    }

    void start() { timer_.start(); }
    void stop()
    {
        timer_.stop();
        in_work_ = false;
    }

    // The work starts when the dialog that asks for it is answered; gaps count from then
    // until the cancel, after which the time to stop is what counts.
    ModalDriver::Action starting_work(const ModalDriver::Action &answer)
    {
        return [this, answer](QWidget *modal) {
            answer(modal);
            in_work_ = true;
            last_ms_ = own_ms();
            gaps_ = 0;
        };
    }

    // Of the thread's own time, from the work's start to its first serving: the longer of the
    // first two gaps, as the first firing may still come from the asking dialog's loop.
    double first_gap_ms = -1;
    double longest_gap_ms = 0; // between two firings after that
    double stopped_ms = -1; // from the cancel to the work having stopped
    QStringList modal_seen; // class names in the order they showed
    QStringList shown_in_work; // every window that came up after the work started
    bool progress_seen = false;
    bool busy_seen = false;
    bool counted_seen = false;
    QString label;
    QWidget *progress_parent = nullptr;
    bool cancelled = false;
    std::function<void()> on_progress; // once, when the dialog is first seen
    // At each firing after the work started, with the number of firings so far.
    std::function<void(int)> on_serving;

private:
    void fire()
    {
        if (in_work_ && !cancelled) {
            const double now = own_ms();
            if (++gaps_ <= 2)
                first_gap_ms = qMax(first_gap_ms, now - last_ms_);
            else
                longest_gap_ms = qMax(longest_gap_ms, now - last_ms_);
            last_ms_ = now;
            if (on_serving)
                on_serving(++servings_);
        }
        QWidget *modal = QApplication::activeModalWidget();
        auto *progress = qobject_cast<QProgressDialog *>(modal);
        if (!progress || cancelled)
            return;
        if (!progress_seen) {
            progress_seen = true;
            label = progress->labelText();
            progress_parent = progress->parentWidget();
            // The work ends with its dialog.
            connect(progress, &QObject::destroyed, this, [this] {
                if (cancelled && stopped_ms < 0)
                    stopped_ms = own_ms() - cancelled_at_;
            });
            if (on_progress)
                on_progress();
        }
        busy_seen = busy_seen || progress->maximum() == 0;
        counted_seen = counted_seen || progress->maximum() == 100;
        if (how_ == CancelBy::Never || (ready_ && !ready_(progress)))
            return;
        cancelled = true;
        cancelled_at_ = own_ms();
        if (how_ == CancelBy::Button)
            progress->findChild<QPushButton *>()->click();
        else
            progress->close();
    }

    CancelBy how_;
    Ready ready_;
    QTimer timer_;
    bool in_work_ = false;
    int servings_ = 0;
    double last_ms_ = 0;
    int gaps_ = 0;
    double cancelled_at_ = 0;
};

// Holds the progress dialog back for as long as any test runs, or brings it up at once.
ScopedTuning dialog_delay(int ms)
{
    return ScopedTuning([ms](Tuning &t) { t.long_work_dialog_delay_ms = ms; });
}

class TimeLimits
{
public:
    TimeLimits(int cpu_seconds, int wall_ms)
        : tuned_([=](Tuning &t) {
            t.decoder_cpu_seconds = cpu_seconds;
            t.decoder_wall_ms = wall_ms;
        })
    { }

private:
    ScopedTuning tuned_;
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

// What went beyond the bounds in the serving and the cancel; empty when nothing did.
QString serving_faults(const WorkWatcher &watcher)
{
    qInfo("of the thread's own time: %.1f ms to the first serving, at most %.1f ms between "
          "servings, %.1f ms from the cancel to the stop",
          watcher.first_gap_ms, watcher.longest_gap_ms, watcher.stopped_ms);
    QStringList faults;
    if (watcher.first_gap_ms < 0 || watcher.first_gap_ms >= kMostBeforeFirstServingMs)
        faults << QStringLiteral("%1 ms of the work's own time went by before it first served "
                                 "the event loop")
                      .arg(watcher.first_gap_ms, 0, 'f', 1);
    if (watcher.longest_gap_ms >= kMostUnservedMs)
        faults << QStringLiteral("%1 ms of the work's own time went by without serving the "
                                 "event loop")
                      .arg(watcher.longest_gap_ms, 0, 'f', 1);
    if (watcher.stopped_ms < 0)
        faults << QStringLiteral("the work was never cancelled");
    else if (watcher.stopped_ms >= kMostUnservedMs)
        faults << QStringLiteral("the work ran on for %1 ms of its own time after the cancel")
                      .arg(watcher.stopped_ms, 0, 'f', 1);
    return faults.join(u'\n');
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
    void inputDuringWorkReachesNothing_data();
    void inputDuringWorkReachesNothing();
    void cancelledFirstCanvasIsAskedForAgain();
    void shortWorkShowsNothing();

private:
    std::unique_ptr<QTemporaryDir> dir;
    std::optional<ScopedTuning> budget;
};

void LongWorkTest::initTestCase()
{
    // The faulty readers reach the helper through the plugin path it inherits.
    qputenv("QT_PLUGIN_PATH", FAULT_PLUGIN_PATH);
    // Room for the 8192 x 8192 canvases below whatever the machine's memory.
    budget.emplace([](Tuning &t) { t.picture_memory_budget = qint64(2) << 30; });
}

void LongWorkTest::cleanupTestCase()
{
    budget.reset();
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
    const QString faults = serving_faults(watcher);
    QVERIFY2(faults.isEmpty(), qPrintable(faults));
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
    const QString faults = serving_faults(watcher);
    QVERIFY2(faults.isEmpty(), qPrintable(faults));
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
    const ScopedTuning delay = dialog_delay(0);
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
    const QString faults = serving_faults(watcher);
    QVERIFY2(faults.isEmpty(), qPrintable(faults));
}

void LongWorkTest::inputDuringWorkReachesNothing_data()
{
    QTest::addColumn<bool>("exporting");
    // Three pictures of 256 MiB for the canvas, a 4096 x 4096 file for the export: either
    // serves the loop many times on any machine.
    QTest::newRow("new canvas") << false;
    QTest::newRow("export") << true;
}

// Clicks, keys, a shortcut and the desktop's close request, sent to the window as the
// platform delivers them, and a wheel turn and a pinch sent to the canvas, while work runs
// and before any dialog shows: none reaches the canvas, the controls, the menus or the
// window, then or later.
void LongWorkTest::inputDuringWorkReachesNothing()
{
    QFETCH(bool, exporting);
    // No progress dialog: nothing modal keeps the input from the window meanwhile.
    const ScopedTuning delay = dialog_delay(3600 * 1000);
    const QImage marked = noisy_picture(256, 256);
    const auto window = window_with_history(marked);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QPointer<PixelArtEditor> before = window->editor;
    const qreal zoom = before->transform().m11();
    const int brush = window->brush_size->value();
    QWindow *frame = window->windowHandle();
    QWidget *viewport = before->viewport();
    const auto in_frame = [&window](const QWidget *widget, const QPoint &point) {
        return widget->mapTo(window.get(), point);
    };
    const auto on_canvas = [&](int x, int y) {
        return in_frame(viewport, before->mapFromScene(QPointF(x + 0.5, y + 0.5)));
    };

    QStringList strays; // whatever came up for the input, closed so the test goes on
    QTimer closer;
    connect(&closer, &QTimer::timeout, [&strays] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal)
            modal = QApplication::activePopupWidget();
        if (modal && !qobject_cast<QProgressDialog *>(modal)) {
            const QString name = QString::fromLatin1(modal->metaObject()->className());
            if (strays.isEmpty() || strays.last() != name)
                strays.append(name);
            modal->close();
        }
    });

    // What the input reached, told by what it changed.
    const auto reached = [&] {
        QStringList changed;
        if (!before || before->image != marked)
            changed << QStringLiteral("the picture");
        if (!before || before->undo_stack.size() != 1)
            changed << QStringLiteral("the history");
        if (!before || before->transform().m11() != zoom)
            changed << QStringLiteral("the zoom");
        if (window->brush_size->value() != brush)
            changed << QStringLiteral("the brush size");
        if (!window->isVisible())
            changed << QStringLiteral("the window's close");
        return changed;
    };
    bool input_sent = false;
    QStringList reached_at_once;
    WorkWatcher watcher(CancelBy::Never);
    watcher.on_serving = [&](int serving) {
        // The first firing may come from the asking dialog's own loop, before the work.
        if (serving < 2 || input_sent)
            return;
        // Keys and shortcuts go to the active window.
        if (QApplication::activeWindow() != window.get()) {
            window->activateWindow();
            return;
        }
        input_sent = true;
        closer.start(50);
        QTest::mousePress(frame, Qt::LeftButton, Qt::NoModifier, on_canvas(2, 2));
        QTest::mouseMove(frame, on_canvas(40, 30));
        QTest::mouseRelease(frame, Qt::LeftButton, Qt::NoModifier, on_canvas(40, 30));
        const QPoint centre = before->mapFromScene(QPointF(128, 128));
        QWheelEvent wheel(centre, viewport->mapToGlobal(centre), QPoint(), QPoint(0, 120),
                          Qt::NoButton, Qt::AltModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &wheel);
        QNativeGestureEvent pinch(Qt::ZoomNativeGesture, QPointingDevice::primaryPointingDevice(),
                                  2, centre, centre, viewport->mapToGlobal(centre), 0.5, QPointF());
        QApplication::sendEvent(viewport, &pinch);
        window->brush_size->setFocus(); // a click on the canvas would have taken it
        QTest::keyClick(frame, Qt::Key_Up);
        QTest::keyClick(frame, Qt::Key_F, Qt::AltModifier); // the File menu's mnemonic
        QTest::mouseClick(
            frame, Qt::LeftButton, Qt::NoModifier,
            in_frame(window->menu,
                     window->menu->actionGeometry(window->file_menu->menuAction()).center()));
        if (QApplication::activePopupWidget() == window->file_menu) {
            // Open: its New starts a second piece of work.
            QTest::mouseClick(window->file_menu->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                              window->file_menu->actionGeometry(window->new_action).center());
        }
        QTest::mouseClick(frame, Qt::LeftButton, Qt::NoModifier,
                          in_frame(window->clear_btn, window->clear_btn->rect().center()));
        frame->close(); // as the desktop asks
        reached_at_once = reached();
    };

    ModalDriver driver;
    const QString path = dir->filePath(QStringLiteral("big.png"));
    if (exporting)
        driver.then(choose_file(&driver, path))
            .then(watcher.starting_work(choose_scale(&driver, 16)));
    else
        driver.then(
            watcher.starting_work(fill_new_canvas(QStringLiteral("8192"), QStringLiteral("8192"))));
    watcher.start();
    (exporting ? window->export_action : window->new_action)->trigger();
    watcher.stop();
    // Input left waiting would reach the window now.
    settle(200);
    closer.stop();

    QVERIFY2(driver.done(), qPrintable(driver.failures().join(u'\n')));
    QVERIFY(input_sent);
    QCOMPARE(reached_at_once.join(QStringLiteral(", ")), QString());
    QCOMPARE(strays.join(QStringLiteral(", ")), QString());
    QCOMPARE(watcher.shown_in_work.join(QStringLiteral(", ")), QString());
    QVERIFY(window->isVisible());
    QCOMPARE(window->brush_size->value(), brush);
    QCOMPARE(window->editor->undo_stack.size(), exporting ? 1 : 0);
    QCOMPARE(window->editor->transform().m11(), zoom);
    if (exporting) {
        QCOMPARE(window->editor, before.data());
        QCOMPARE(before->image, marked);
        QCOMPARE(QImage(path).size(), QSize(4096, 4096));
    } else {
        QCOMPARE(window->editor->image.size(), QSize(8192, 8192));
        QCOMPARE(window->dialog_counter, 2);
    }
    // Once the work is over, the window closes as ever.
    QVERIFY(window->close());
}

// At start-up there is no canvas to go back to: the size is asked for again.
void LongWorkTest::cancelledFirstCanvasIsAskedForAgain()
{
    const ScopedTuning delay = dialog_delay(0);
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

// Everyday work, with the usual half second: no dialog, the work done as before. The
// pictures are a few pixels, so each piece of work is a small fraction of the half second
// however slow or busy the machine; the open goes to a helper already waiting for it.
void LongWorkTest::shortWorkShowsNothing()
{
    const auto window = window_with_history(noisy_picture(8, 8));
    const QImage picture = noisy_picture(6, 5);
    const QString opened = dir->filePath(QStringLiteral("open.png"));
    QVERIFY(picture.save(opened));
    ModalDriver driver;
    driver.then(choose_file(&driver, opened));
    window->open_action->trigger(); // starts the helper the next open finds waiting
    QVERIFY2(driver.done(), qPrintable(driver.failures().join(u'\n')));

    const QString exported = dir->filePath(QStringLiteral("small.png"));
    WorkWatcher watcher(CancelBy::Never);
    watcher.start();
    driver.then(choose_file(&driver, exported)).then(choose_scale(&driver, 2));
    window->export_action->trigger();
    QVERIFY2(driver.done(), qPrintable(driver.failures().join(u'\n')));
    QCOMPARE(QImage(exported).size(), QSize(12, 10));

    driver.then(choose_file(&driver, opened));
    window->open_action->trigger();
    QVERIFY2(driver.done(), qPrintable(driver.failures().join(u'\n')));
    QCOMPARE(window->editor->image, picture);

    driver.then(fill_new_canvas(QStringLiteral("10"), QStringLiteral("5")));
    window->new_action->trigger();
    QVERIFY2(driver.done(), qPrintable(driver.failures().join(u'\n')));
    QCOMPARE(window->editor->image.size(), QSize(10, 5));
    settle(50);
    watcher.stop();

    QVERIFY(!watcher.progress_seen);
    QCOMPARE(watcher.modal_seen,
             QStringList({QStringLiteral("QFileDialog"), QStringLiteral("QInputDialog"),
                          QStringLiteral("QFileDialog"), QStringLiteral("InputDialog")}));
}

QTEST_MAIN(LongWorkTest)
#include "test_long_work.moc"
