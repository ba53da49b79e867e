// File > Open with the picture decoded in the confined helper against decoded inside the
// editor (as a copy without its helper does): a 64 x 64 PNG, whose cost is mostly talking
// to the helper, and a 16384 x 16384 PNG, whose pixels come back through shared memory. Each open
// runs through the real menu entry and file dialog until the new canvas is shown and painted, in
// turn (half a second after the last, as a person opens) and back to back (at once, so that the
// helper waiting for it has had only the opens before to get ready in); the peak memory the
// editor adds is read from the kernel. Then the small open with its progress and without it, in
// turn.
#include "canvas/editor.h"
#include "core/scoped_tuning.h"
#include "opening/confined_decoder.h"
#include "opening/spare_decoder.h"
#include "window/mainwindow.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// Accepts the next modal dialog: the New Canvas dialog with its proposed size, or the
// open dialog with `path` chosen.
void accept_next_dialog(const QString &path = QString())
{
    QTimer::singleShot(0, [path] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal) {
            accept_next_dialog(path);
            return;
        }
        if (auto *files = qobject_cast<QFileDialog *>(modal))
            files->selectFile(path);
        qobject_cast<QDialog *>(modal)->accept();
    });
}

qint64 peak_kib()
{
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return 0;
}

void reset_peak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

struct Opening
{
    double ms = 0;
    double peak_mb = 0;
};

enum class Pace { InTurn, BackToBack };

Opening open_once(MainWindow *window, const QString &path, Pace pace = Pace::InTurn)
{
    // Back to a small canvas, so that every open starts from the same memory.
    window->editor->image = QImage(1, 1, QImage::Format_ARGB32);
    window->editor->undo_stack.clear();
    QCoreApplication::processEvents();
    // A person takes a moment between two opens.
    if (pace == Pace::InTurn)
        QThread::msleep(500);
    reset_peak();
    const qint64 before = peak_kib();
    QElapsedTimer timer;
    timer.start();
    accept_next_dialog(path);
    window->open_action->trigger();
    QCoreApplication::processEvents(); // the new canvas is shown and painted
    Opening opening;
    opening.ms = double(timer.nsecsElapsed()) / 1e6;
    opening.peak_mb = double(peak_kib() - before) / 1024.0;
    if (window->editor->canvas_width <= 1)
        std::fprintf(stderr, "%s did not open\n", qPrintable(path));
    return opening;
}

// As a copy of the editor without its helper.
void without_helper(Tuning &t)
{
    t.decoder_program = QStringLiteral("/nonexistent/decode-image");
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Openings
{
    std::vector<double> ms;
    std::vector<double> peak_mb;
};

Openings open_runs(MainWindow *window, const QString &path, int runs, Pace pace)
{
    Openings openings;
    for (int run = 0; run < runs; ++run) {
        const Opening opening = open_once(window, path, pace);
        openings.ms.push_back(opening.ms);
        openings.peak_mb.push_back(opening.peak_mb);
    }
    return openings;
}

// One way after the other: switching to the editor's own decoding and back ends the
// helpers waiting for the next opens, which a person's editor always has (but for the first).
void compare(MainWindow *window, const QString &path, int runs, const char *what)
{
    const Opening first = open_once(window, path); // starts its helper, leaves two waiting
    const Openings confined = open_runs(window, path, runs, Pace::InTurn);
    const Openings confined_at_once = open_runs(window, path, runs, Pace::BackToBack);
    Openings inside;
    Openings inside_at_once;
    {
        const ScopedTuning no_helper(without_helper);
        inside = open_runs(window, path, runs, Pace::InTurn);
        inside_at_once = open_runs(window, path, runs, Pace::BackToBack);
    }
    const double in_helper = median(confined.ms);
    const double in_editor = median(inside.ms);
    const double at_once_in_helper = median(confined_at_once.ms);
    const double at_once_in_editor = median(inside_at_once.ms);
    std::printf(
        "%s, median of %d: in turn, in the helper %.1f ms, in the editor %.1f ms: %+.1f ms, "
        "%.2f x; back to back, in the helper %.1f ms, in the editor %.1f ms: %+.1f ms, %.2f x; "
        "back to back against in turn in the helper %.2f x; editor's peak memory added %.0f MB "
        "against %.0f MB; the first open, with no helper waiting yet, %.1f ms\n",
        what, runs, in_helper, in_editor, in_helper - in_editor, in_helper / in_editor,
        at_once_in_helper, at_once_in_editor, at_once_in_helper - at_once_in_editor,
        at_once_in_helper / at_once_in_editor, at_once_in_helper / in_helper,
        median(confined.peak_mb), median(inside.peak_mb), first.ms);
    std::fflush(stdout);
}

// What showing progress costs an open too short to show it: with and without in turn
// (ABBA), the helper in use either way.
void progress_cost(MainWindow *window, const QString &path, int runs)
{
    open_once(window, path);
    std::vector<double> with, without;
    for (int run = 0; run < 2 * runs; ++run) {
        const bool shown = run % 4 == 0 || run % 4 == 3;
        const ScopedTuning progress([shown](Tuning &t) { t.long_work_serves_loop = shown; });
        (shown ? with : without).push_back(open_once(window, path).ms);
    }
    std::printf("64 x 64 PNG, median of %d: with progress %.1f ms, without %.1f ms: %+.1f ms\n",
                runs, median(with), median(without), median(with) - median(without));
    std::fflush(stdout);
}

QString write_png(const QTemporaryDir &dir, int side, const char *name)
{
    QImage picture(side, side, QImage::Format_ARGB32);
    for (int y = 0; y < side; ++y) {
        auto *line = reinterpret_cast<QRgb *>(picture.scanLine(y));
        for (int x = 0; x < side; ++x)
            line[x] = qRgba(x & 0xff, y & 0xff, (x ^ y) & 0xff, 255 - ((x + y) & 0x7f));
    }
    QString path = dir.filePath(QString::fromLatin1(name));
    QImageWriter writer(path, "png");
    writer.setQuality(90); // light compression: the file is made quickly
    writer.write(picture);
    return path;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    QApplication app(argc, argv);
    // As the program does: each open leaves helpers waiting for the next ones.
    SpareDecoder spare_decoder;
    QTemporaryDir dir;
    accept_next_dialog();
    MainWindow window;
    window.show();
    QCoreApplication::processEvents();

    const QString small = write_png(dir, 64, "small.png");
    open_once(&window, small); // the dialog's and the readers' first start
    {
        const ScopedTuning no_helper(without_helper);
        open_once(&window, small);
    }
    compare(&window, small, 41, "64 x 64 PNG");
    progress_cost(&window, small, 41);
    const QString large = write_png(dir, 16384, "large.png");
    compare(&window, large, 3, "16384 x 16384 PNG");
    return 0;
}
