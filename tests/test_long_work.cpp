// Long work through the real window: an export, an open and a new canvas serve the event
// loop after every unit of work, each unit within its bound, show a progress dialog that
// can be cancelled, and a cancel leaves the file, the canvas and its history as they were.
// Input meant for the window while work runs reaches nothing. All of it is counted: units,
// servings, what showed; no clock decides anything here.
#include "canvas/editor.h"
#include "core/scoped_tuning.h"
#include "tuned_limits.h"
#include "file_bytes.h"
#include "file_dialogs.h"
#include "interaction/long_work.h"
#include "long_work_watch.h"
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
#include <QStyle>
#include <QStyleOptionSpinBox>
#include <QTemporaryDir>
#include <QWheelEvent>
#include <QWindow>
#include <QtTest>

#include <functional>
#include <optional>

namespace {

// The most one unit of long work may make or write: a band of rows of 1 MiB, or one row
// where a row is larger.
constexpr qint64 kUnitBytes = qint64(1) << 20;
// Units a test lets go by, each with its serving, before it cancels.
constexpr qint64 kUnitsBeforeCancel = 20;

enum class CancelBy { Button, Closing, Never };

// Holds the progress dialog back for as long as any test runs, or brings it up at the first
// serving.
constexpr int kNeverMs = 3600 * 1000;
ScopedTuning dialog_delay(int ms)
{
    return ScopedTuning([ms](Tuning &t) { t.long_work_dialog_delay_ms = ms; });
}

// Watches one piece of work through the window: its servings, every window that comes up,
// and the progress dialog, which it cancels at a serving once `ready` holds.
class WorkWatcher : public QObject
{
public:
    using Ready = std::function<bool(QProgressDialog *, const LongWorkWatch::Serving &)>;

    explicit WorkWatcher(CancelBy how, Ready ready = {})
        : how_(how)
        , ready_(std::move(ready))
    {
        qApp->installEventFilter(this);
        servings.on_serving = [this](const LongWorkWatch::Serving &serving) { serve(serving); };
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
        if (long_work_counts().running > 0)
            shown_in_work.append(name);
        return false;
    }

    void stop()
    {
        servings.stop();
        qApp->removeEventFilter(this);
    }

    LongWorkWatch servings;
    QStringList modal_seen; // class names in the order they showed
    QStringList shown_in_work; // every window that came up while work ran
    bool progress_seen = false;
    bool busy_seen = false;
    bool counted_seen = false;
    QString label;
    QWidget *progress_parent = nullptr;
    qint64 cancelled_after = 0; // the unit at whose serving the cancel came; 0: none
    std::function<void()> on_progress; // once, when the dialog is first seen
    std::function<void()> on_cancel; // once, right after the cancel

private:
    void serve(const LongWorkWatch::Serving &serving)
    {
        auto *progress = qobject_cast<QProgressDialog *>(QApplication::activeModalWidget());
        if (!progress || cancelled_after > 0)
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
        if (how_ == CancelBy::Never || (ready_ && !ready_(progress, serving)))
            return;
        cancelled_after = serving.unit;
        if (how_ == CancelBy::Button)
            progress->findChild<QPushButton *>()->click();
        else
            progress->close();
        if (on_cancel)
            on_cancel();
    }

    CancelBy how_;
    Ready ready_;
};

// Cancels once this many units have gone by, and while the dialog shows a count, or not.
WorkWatcher::Ready after_units(qint64 units, std::optional<bool> counted = std::nullopt)
{
    return [units, counted](QProgressDialog *progress, const LongWorkWatch::Serving &serving) {
        return serving.unit >= units && (!counted || *counted == (progress->maximum() == 100));
    };
}

// What went beyond the bounds; empty when nothing did. row_bytes is what one step of the
// work's count makes, 0 for work that is not counted.
QString serving_faults(const LongWorkWatch &watch, qint64 row_bytes, qint64 cancelled_after)
{
    QStringList faults;
    if (watch.units() < 1)
        faults << QStringLiteral("no unit of work was ended");
    const QString unserved = watch.unserved_units();
    if (!unserved.isEmpty())
        faults << QStringLiteral("no serving followed %1").arg(unserved);
    const qint64 largest = watch.largest_counted_unit() * row_bytes;
    if (largest > qMax(kUnitBytes, row_bytes))
        faults << QStringLiteral("a unit of %1 bytes, rows of %2").arg(largest).arg(row_bytes);
    if (cancelled_after > 0 && watch.units() != cancelled_after)
        faults << QStringLiteral("%1 units after the cancel").arg(watch.units() - cancelled_after);
    return faults.join(u'\n');
}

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

// What a person may do to the window while work runs.
enum class Input {
    // Clicks, keys, a shortcut, a menu, a wheel turn, a pinch and the desktop's close
    // request, sent as they come once.
    AllKinds,
    // On the canvas and on the controls: the brush size's arrow, a colour, a tool, zoom.
    DoubleClicks,
    TripleClicks,
    // Clicks and a key posted to the toolkit's queue at every serving: those of the last
    // serving are still queued when the work ends.
    Queued,
};

// The controls a click may reach, with the canvas: each changes something of its own.
struct Controls
{
    QWidget *canvas;
    QPoint on_canvas; // in the canvas's viewport
    QSpinBox *brush_size;
    QPoint up_arrow; // in the brush size box
    QPushButton *colour;
    QPushButton *tool;
    QPushButton *zoom_in;
};

Controls controls_of(MainWindow *window)
{
    Controls controls {};
    PixelArtEditor *editor = window->editor;
    controls.canvas = editor->viewport();
    controls.on_canvas = editor->mapFromScene(QPointF(3.5, 3.5));
    controls.brush_size = window->brush_size;
    QStyleOptionSpinBox box;
    box.initFrom(window->brush_size);
    box.subControls = QStyle::SC_SpinBoxUp;
    box.buttonSymbols = window->brush_size->buttonSymbols();
    box.frame = window->brush_size->hasFrame();
    controls.up_arrow
        = window->brush_size->style()
              ->subControlRect(QStyle::CC_SpinBox, &box, QStyle::SC_SpinBoxUp, window->brush_size)
              .center();
    for (QPushButton *button : window->findChildren<QPushButton *>()) {
        if (button->accessibleName() == QLatin1String("red"))
            controls.colour = button;
    }
    controls.tool = window->eraser_btn;
    controls.zoom_in = window->zoom_in_btn;
    return controls;
}

// What the window's state shows was reached, compared with how it was.
class Reach
{
public:
    explicit Reach(MainWindow *window)
        : window_(window)
        , editor_(window->editor)
        , picture_(editor_->image)
        , history_(editor_->undo_stack.size())
        , zoom_(editor_->transform().m11())
        , brush_(window->brush_size->value())
        , colour_(editor_->current_color)
        , tool_(editor_->state)
    { }

    // The picture and its history are the canvas's own; a canvas that replaced it starts
    // with the zoom, and carries the colour and the tool, of the one before.
    QStringList changed() const
    {
        QStringList changed;
        const PixelArtEditor *editor = window_->editor;
        if (editor == editor_ && editor->image != picture_)
            changed << QStringLiteral("the picture");
        if (editor == editor_ && editor->undo_stack.size() != history_)
            changed << QStringLiteral("the history");
        if (editor->transform().m11() != zoom_)
            changed << QStringLiteral("the zoom");
        if (window_->brush_size->value() != brush_)
            changed << QStringLiteral("the brush size");
        if (editor->current_color != colour_)
            changed << QStringLiteral("the colour");
        if (editor->state != tool_)
            changed << QStringLiteral("the tool");
        for (QPushButton *button : window_->findChildren<QPushButton *>()) {
            if (button->isDown())
                changed << QStringLiteral("\"%1\" held down")
                               .arg(button->text().isEmpty() ? button->toolTip() : button->text());
        }
        if (!window_->isVisible())
            changed << QStringLiteral("the window's close");
        return changed;
    }

private:
    MainWindow *window_;
    const PixelArtEditor *editor_;
    QImage picture_;
    qsizetype history_;
    qreal zoom_;
    int brush_;
    QColor colour_;
    QString tool_;
};

// Presses and releases at a point, as many times as clicks, each press close enough to the
// last release for the toolkit to make a double click of the second.
void click_fast(QWidget *target, const QPoint &point, int clicks)
{
    QWindow *frame = target->window()->windowHandle();
    const QPoint in_frame = target->mapTo(target->window(), point);
    for (int click = 0; click < clicks; ++click) {
        QTest::mousePress(frame, Qt::LeftButton, Qt::NoModifier, in_frame);
        QTest::mouseRelease(frame, Qt::LeftButton, Qt::NoModifier, in_frame);
        // The test library steps its clock past the double-click time after each release.
        QTest::lastMouseTimestamp -= QTest::mouseDoubleClickInterval - 1;
    }
    QTest::lastMouseTimestamp += QTest::mouseDoubleClickInterval;
}

void post_click(QWidget *target, const QPoint &point)
{
    const QPointF global = target->mapToGlobal(QPointF(point));
    QCoreApplication::postEvent(target,
                                new QMouseEvent(QEvent::MouseButtonPress, point, global,
                                                Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
    QCoreApplication::postEvent(target,
                                new QMouseEvent(QEvent::MouseButtonRelease, point, global,
                                                Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
}

// Clicks on the canvas and on each control, in the way of input.
void click_everything(const Controls &controls, Input input)
{
    const QList<QPair<QWidget *, QPoint>> targets {
        {controls.canvas, controls.on_canvas},
        {controls.brush_size, controls.up_arrow},
        {controls.colour, controls.colour->rect().center()},
        {controls.tool, controls.tool->rect().center()},
        {controls.zoom_in, controls.zoom_in->rect().center()},
    };
    for (const auto &[target, point] : targets) {
        if (input == Input::Queued)
            post_click(target, point);
        else
            click_fast(target, point, input == Input::DoubleClicks ? 2 : 3);
    }
    if (input == Input::Queued)
        QCoreApplication::postEvent(controls.brush_size,
                                    new QKeyEvent(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier));
}

// Everything at once, as the platform delivers it: clicks, a drag, keys, a shortcut, the
// menu, a wheel turn and a pinch sent to the canvas, and the desktop's close request.
void do_everything(MainWindow *window)
{
    PixelArtEditor *editor = window->editor;
    QWindow *frame = window->windowHandle();
    QWidget *viewport = editor->viewport();
    const auto in_frame = [window](const QWidget *widget, const QPoint &point) {
        return widget->mapTo(window, point);
    };
    const auto on_canvas = [&](int x, int y) {
        return in_frame(viewport, editor->mapFromScene(QPointF(x + 0.5, y + 0.5)));
    };
    QTest::mousePress(frame, Qt::LeftButton, Qt::NoModifier, on_canvas(2, 2));
    QTest::mouseMove(frame, on_canvas(40, 30));
    QTest::mouseRelease(frame, Qt::LeftButton, Qt::NoModifier, on_canvas(40, 30));
    const QPoint centre = editor->mapFromScene(QPointF(128, 128));
    QWheelEvent wheel(centre, viewport->mapToGlobal(centre), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::AltModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &wheel);
    QNativeGestureEvent pinch(Qt::ZoomNativeGesture, QPointingDevice::primaryPointingDevice(), 2,
                              centre, centre, viewport->mapToGlobal(centre), 0.5, QPointF());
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
}

} // namespace

Q_DECLARE_METATYPE(CancelBy)
Q_DECLARE_METATYPE(Input)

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
    QTest::addColumn<qint64>("row_bytes"); // of the file's pixels, as each writer takes them
    // 40000 x 40000 pixels, cancelled well before the end.
    const qint64 width = 40000;
    QTest::newRow("png, Cancel clicked") << "big.png" << CancelBy::Button << width * 4 + 1;
    QTest::newRow("png, dialog closed") << "big.png" << CancelBy::Closing << width * 4 + 1;
    QTest::newRow("jpeg, Cancel clicked") << "big.jpg" << CancelBy::Button << width * 3;
}

void LongWorkTest::cancelledExportLeavesTheFileAsItWas()
{
    QFETCH(QString, name);
    QFETCH(CancelBy, how);
    QFETCH(qint64, row_bytes);
    const ScopedTuning delay = dialog_delay(0);
    const auto window = window_with_history(noisy_picture(1000, 1000));
    const QString path = dir->filePath(name);
    const QByteArray earlier = "an earlier picture";
    QVERIFY(write_file(path, earlier));

    BoxSeen box;
    ModalDriver driver;
    WorkWatcher watcher(how, after_units(kUnitsBeforeCancel));
    // Handed over as typed: the dialog's own check would ask before replacing the file.
    driver.then(choose_file(&driver, path, nullptr, PathCheck::None))
        .then(choose_scale(&driver, 40))
        .then(read_box(&driver, &box));
    window->export_action->trigger();
    watcher.stop();

    QVERIFY2(driver.done(), qPrintable(driver.failures().join(u'\n')));
    QCOMPARE(watcher.servings.first_unit_with_progress(), 1);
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
    QCOMPARE(watcher.cancelled_after, kUnitsBeforeCancel);
    const QString faults = serving_faults(watcher.servings, row_bytes, watcher.cancelled_after);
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
    // Decoded after a while; building its canvas then takes hundreds of units.
    QTest::newRow("large picture, cancelled while its canvas is built")
        << QByteArray("late 8192") << CancelBy::Button << true;
}

void LongWorkTest::cancelledOpenLeavesTheCanvasAsItWas()
{
    QFETCH(QByteArray, fault);
    QFETCH(CancelBy, how);
    QFETCH(bool, while_built);
    const ScopedTuning delay = dialog_delay(0);
    const DecoderTimeLimits limits(kOnlyAHangMs / 1000, kOnlyAHangMs);
    const QString path = dir->filePath(QStringLiteral("slow.img"));
    QVERIFY(write_file(path, "MARVEK-FAULT " + fault + "\n"));
    const QImage marked = noisy_picture(64, 64);
    const auto window = window_with_history(marked);
    QPointer<PixelArtEditor> before = window->editor;
    const qint64 resident_before = resident_kib();

    ModalDriver driver;
    // Building shows a percentage; the wait for the helper a busy indicator. The build's
    // units come after the wait's, however many those were.
    qint64 first_counted = 0;
    WorkWatcher watcher(how, [&](QProgressDialog *progress, const LongWorkWatch::Serving &now) {
        if (progress->maximum() == 100 && first_counted == 0)
            first_counted = now.unit;
        return while_built ? first_counted > 0 && now.unit >= first_counted + kUnitsBeforeCancel
                           : progress->maximum() == 0 && now.unit >= kUnitsBeforeCancel;
    });
    driver.then(choose_file(&driver, path));
    QList<int> helpers;
    watcher.on_progress = [&helpers] { helpers = child_processes(); };
    window->open_action->trigger();
    watcher.stop();

    QVERIFY2(driver.done(), qPrintable(driver.failures().join(u'\n')));
    QCOMPARE(watcher.servings.first_unit_with_progress(), 1);
    QCOMPARE(watcher.label, QStringLiteral("Opening slow.img\u2026"));
    QCOMPARE(watcher.progress_parent, window.get());
    QVERIFY(watcher.busy_seen);
    QVERIFY(watcher.cancelled_after > 0);
    QCOMPARE(watcher.counted_seen, while_built);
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
        QTRY_VERIFY2_WITH_TIMEOUT(!QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid)),
                                  qPrintable(QString::number(pid)), kOnlyAHangMs);
#ifndef __SANITIZE_ADDRESS__
    // What was built for the new canvas goes with the cancel (256 MiB a picture), freed
    // aside. The sanitizer keeps freed memory a while, so its builds cannot tell.
    QTRY_VERIFY2_WITH_TIMEOUT(
        resident_kib() - resident_before < qint64(64) * 1024,
        qPrintable(QStringLiteral("%1 KiB more").arg(resident_kib() - resident_before)),
        kOnlyAHangMs);
#else
    Q_UNUSED(resident_before);
#endif
    // The canvas's pictures, four bytes a pixel.
    const QString faults
        = serving_faults(watcher.servings, qint64(8192) * 4, watcher.cancelled_after);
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
    const ScopedTuning delay = dialog_delay(0);
    const QImage marked = noisy_picture(64, 64);
    const auto window = window_with_history(marked);
    window->update_brush(7);
    QPointer<PixelArtEditor> before = window->editor;

    ModalDriver driver;
    WorkWatcher watcher(how, after_units(kUnitsBeforeCancel));
    driver.then(fill_new_canvas(QStringLiteral("8192"), QStringLiteral("8192")));
    window->new_action->trigger();
    watcher.stop();

    QVERIFY2(driver.done(), qPrintable(driver.failures().join(u'\n')));
    QCOMPARE(watcher.servings.first_unit_with_progress(), 1);
    QCOMPARE(watcher.cancelled_after, kUnitsBeforeCancel);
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
    const QString faults
        = serving_faults(watcher.servings, qint64(8192) * 4, watcher.cancelled_after);
    QVERIFY2(faults.isEmpty(), qPrintable(faults));
}

void LongWorkTest::inputDuringWorkReachesNothing_data()
{
    QTest::addColumn<bool>("exporting");
    QTest::addColumn<Input>("input");
    // Three pictures of 16 MiB for the canvas, a 2048 x 2048 file for the export: dozens of
    // units either way.
    for (const bool exporting : {false, true}) {
        const char *work = exporting ? "export" : "new canvas";
        QTest::addRow("%s, all kinds", work) << exporting << Input::AllKinds;
        QTest::addRow("%s, double clicks", work) << exporting << Input::DoubleClicks;
        QTest::addRow("%s, triple clicks", work) << exporting << Input::TripleClicks;
        QTest::addRow("%s, queued at every serving", work) << exporting << Input::Queued;
    }
}

// Input meant for the window while work runs, before any dialog shows: none reaches the
// canvas, the controls, the menus or the window, then or later. Each kind of input first
// shows, on a window at rest, that it reaches what it is aimed at.
void LongWorkTest::inputDuringWorkReachesNothing()
{
    QFETCH(bool, exporting);
    QFETCH(Input, input);
    // No progress dialog: nothing modal keeps the input from the window meanwhile.
    const ScopedTuning delay = dialog_delay(kNeverMs);
    const QImage marked = noisy_picture(256, 256);
    const auto window = window_with_history(marked);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get(), kOnlyAHangMs));

    const Controls controls = controls_of(window.get());
    QVERIFY(controls.colour);
    if (input != Input::AllKinds) {
        const auto at_rest = window_with_history(marked);
        at_rest->show();
        QVERIFY(QTest::qWaitForWindowExposed(at_rest.get(), kOnlyAHangMs));
        const Reach reach(at_rest.get());
        click_everything(controls_of(at_rest.get()), input);
        QCoreApplication::processEvents();
        QCOMPARE(reach.changed(),
                 QStringList({"the picture", "the history", "the zoom", "the brush size",
                              "the colour", "the tool"}));
    }

    const Reach reach(window.get());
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

    qint64 sent_at = 0; // the unit after which input was last sent
    QStringList reached_at_once;
    WorkWatcher watcher(CancelBy::Never);
    watcher.servings.on_serving = [&](const LongWorkWatch::Serving &serving) {
        // Unit 1 may still be the dialog's teardown; the queued input goes at every serving
        // that follows a unit, and the rest once.
        if (serving.unit < 2 || serving.unit == sent_at || (sent_at > 0 && input != Input::Queued))
            return;
        // Keys and shortcuts go to the active window.
        if (QApplication::activeWindow() != window.get()) {
            window->activateWindow();
            return;
        }
        sent_at = serving.unit;
        if (input == Input::AllKinds) {
            closer.start(50);
            do_everything(window.get());
        } else {
            click_everything(controls, input);
        }
        reached_at_once = reach.changed();
    };

    ModalDriver driver;
    const QString path = dir->filePath(QStringLiteral("big.png"));
    if (exporting)
        driver.then(choose_file(&driver, path)).then(choose_scale(&driver, 8));
    else
        driver.then(fill_new_canvas(QStringLiteral("2048"), QStringLiteral("2048")));
    (exporting ? window->export_action : window->new_action)->trigger();
    watcher.stop();
    // Input left waiting would reach the window now.
    settle(200);
    closer.stop();

    QVERIFY2(driver.done(), qPrintable(driver.failures().join(u'\n')));
    QVERIFY(sent_at > 0);
    QCOMPARE(reached_at_once.join(QStringLiteral(", ")), QString());
    QCOMPARE(strays.join(QStringLiteral(", ")), QString());
    QCOMPARE(watcher.shown_in_work.join(QStringLiteral(", ")), QString());
    QCOMPARE(reach.changed().join(QStringLiteral(", ")), QString());
    if (exporting) {
        QCOMPARE(QImage(path).size(), QSize(2048, 2048));
    } else {
        // The new canvas, untouched by anything meant for the old one.
        QCOMPARE(window->editor->image.size(), QSize(2048, 2048));
        QCOMPARE(window->editor->image.pixel(3, 3), 0u);
        QCOMPARE(window->editor->undo_stack.size(), 0);
        QCOMPARE(window->dialog_counter, 2);
    }
    // Counted rows: of the file, four bytes a pixel and a filter byte; of the canvas's
    // pictures, four bytes a pixel.
    const QString faults
        = serving_faults(watcher.servings, exporting ? qint64(2048) * 4 + 1 : qint64(2048) * 4, 0);
    QVERIFY2(faults.isEmpty(), qPrintable(faults));
    // Once the work is over, the window closes as ever.
    QVERIFY(window->close());
}

// At start-up there is no canvas to go back to: the size is asked for again.
void LongWorkTest::cancelledFirstCanvasIsAskedForAgain()
{
    // The second canvas is made with the dialog held back.
    const ScopedTuning held_back = dialog_delay(kNeverMs);
    std::optional<ScopedTuning> at_once;
    at_once.emplace([](Tuning &t) { t.long_work_dialog_delay_ms = 0; });
    ModalDriver driver;
    driver.then(fill_new_canvas(QStringLiteral("8192"), QStringLiteral("8192")))
        .then(fill_new_canvas(QStringLiteral("32"), QStringLiteral("16")));
    WorkWatcher watcher(CancelBy::Button, after_units(kUnitsBeforeCancel));
    watcher.on_cancel = [&at_once] { at_once.reset(); };
    MainWindow window;
    watcher.stop();

    QVERIFY2(driver.done(), qPrintable(driver.failures().join(u'\n')));
    QCOMPARE(watcher.cancelled_after, kUnitsBeforeCancel);
    QCOMPARE(watcher.modal_seen,
             QStringList({QStringLiteral("InputDialog"), QStringLiteral("QProgressDialog"),
                          QStringLiteral("InputDialog")}));
    QVERIFY(window.editor);
    QCOMPARE(window.editor->canvas_width, 32);
    QCOMPARE(window.editor->canvas_height, 16);
    QCOMPARE(window.dialog_counter, 1);
}

// Everyday work, the dialog held back: none shows, the work is done as before, and each of
// its units is served like those of long work. The open goes to a helper already waiting.
void LongWorkTest::shortWorkShowsNothing()
{
    const ScopedTuning delay = dialog_delay(kNeverMs);
    const auto window = window_with_history(noisy_picture(8, 8));
    const QImage picture = noisy_picture(6, 5);
    const QString opened = dir->filePath(QStringLiteral("open.png"));
    QVERIFY(picture.save(opened));
    ModalDriver driver;
    driver.then(choose_file(&driver, opened));
    window->open_action->trigger(); // starts the helper the next open finds waiting
    QVERIFY2(driver.done(), qPrintable(driver.failures().join(u'\n')));

    WorkWatcher watcher(CancelBy::Never);
    const QString exported = dir->filePath(QStringLiteral("small.png"));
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
    QCOMPARE(watcher.shown_in_work, QStringList());
    // Rows of a few pixels: only the servings are in question.
    const QString faults = serving_faults(watcher.servings, 0, 0);
    QVERIFY2(faults.isEmpty(), qPrintable(faults));
}

QTEST_MAIN(LongWorkTest)
#include "test_long_work.moc"
