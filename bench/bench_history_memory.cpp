// What the undo history costs in memory on an 8192 x 8192 canvas, read as the growth of
// the process's resident memory (so every byte kept for Undo counts, a spare copy of the
// picture included): 200 one-pixel clicks, and one fill of a fresh canvas. Also the time
// for a new canvas of that size to be ready beside allocating and clearing one picture.
#include "canvas/editor.h"
#include "window/dialog.h"
#include "window/mainwindow.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLineEdit>
#include <QMouseEvent>
#include <QRandomGenerator>
#include <QTimer>

#include <cstdio>
#include <fstream>
#include <memory>
#include <unistd.h>

namespace {

constexpr int kSide = 8192;
constexpr int kClicks = 200;

double resident_mb()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return double(resident) * double(sysconf(_SC_PAGE_SIZE)) / (1024.0 * 1024.0);
}

void send(QWidget *viewport, QEvent::Type type, const QPoint &pos)
{
    QMouseEvent event(type, QPointF(pos), QPointF(viewport->mapToGlobal(pos)), Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(viewport, &event);
}

// The view is moved to each pixel so that the click lands on it at the starting zoom.
void click(PixelArtEditor *editor, int x, int y)
{
    editor->centerOn(x + 0.5, y + 0.5);
    const QPoint at = editor->mapFromScene(QPointF(x + 0.5, y + 0.5));
    send(editor->viewport(), QEvent::MouseButtonPress, at);
    send(editor->viewport(), QEvent::MouseButtonRelease, at);
    QCoreApplication::processEvents();
}

std::unique_ptr<PixelArtEditor> shown_canvas(double *ready_ms)
{
    QElapsedTimer timer;
    timer.start();
    auto editor = std::make_unique<PixelArtEditor>(kSide, kSide);
    editor->resize(1000, 700);
    editor->show();
    QCoreApplication::processEvents();
    *ready_ms = double(timer.nsecsElapsed()) / 1e6;
    return editor;
}

// Fills the next New Canvas dialog with side x side and accepts it.
void accept_new_canvas(int side)
{
    QTimer::singleShot(0, [side] {
        auto *dialog = qobject_cast<InputDialog *>(QApplication::activeModalWidget());
        if (!dialog) {
            accept_new_canvas(side);
            return;
        }
        dialog->input1->setText(QString::number(side));
        dialog->input2->setText(QString::number(side));
        dialog->accept();
    });
}

// File > New through the real window and its dialog, until the new canvas is painted:
// what a person waits for, the progress dialog and the old canvas's end included.
double new_canvas_through_the_window()
{
    accept_new_canvas(64);
    MainWindow window;
    window.resize(1200, 800);
    window.show();
    QCoreApplication::processEvents();
    accept_new_canvas(kSide);
    QElapsedTimer timer;
    timer.start();
    window.new_action->trigger();
    QCoreApplication::processEvents();
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    if (!window.editor || window.editor->canvas_width != kSide)
        std::printf("the new canvas did not come\n");
    return ms;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    double clear_ms = 0;
    {
        QElapsedTimer timer;
        timer.start();
        QImage picture(kSide, kSide, QImage::Format_ARGB32);
        picture.fill(Qt::transparent);
        clear_ms = double(timer.nsecsElapsed()) / 1e6;
    }

    double ready_ms = 0;
    {
        std::unique_ptr<PixelArtEditor> editor = shown_canvas(&ready_ms);
        click(editor.get(), 1, 1); // the first repaints and allocations are not history
        editor->undo_stack.clear();
        const double before = resident_mb();
        QRandomGenerator random(1);
        for (int i = 0; i < kClicks; ++i) {
            editor->current_color = QColor::fromHsv(int(random.bounded(360)), 255, 255);
            click(editor.get(), int(random.bounded(kSide)), int(random.bounded(kSide)));
        }
        const double grown = resident_mb() - before;
        std::printf("%d one-pixel clicks on %dx%d: the process grew by %.1f MB (history holds "
                    "%.1f MB in %d entries); target at most 64 MB\n",
                    kClicks, kSide, kSide, grown,
                    double(editor->undo_stack.bytes_held()) / (1024.0 * 1024.0),
                    editor->undo_stack.size());
    }

    {
        double unused = 0;
        std::unique_ptr<PixelArtEditor> editor = shown_canvas(&unused);
        editor->fill_switch();
        click(editor.get(), 1, 1);
        // Clear is a step of its own: the history is emptied after it, so that it holds
        // only the fill measured here.
        editor->clear_canvas();
        editor->undo_stack.clear();
        QCoreApplication::processEvents();
        const double before = resident_mb();
        editor->current_color = QColor(200, 30, 30);
        click(editor.get(), kSide / 2, kSide / 2);
        const double grown = resident_mb() - before;
        std::printf("a fill of a fresh %dx%d canvas: the process grew by %.1f MB (history holds "
                    "%.2f MB); target at most 4 MB\n",
                    kSide, kSide, grown,
                    double(editor->undo_stack.bytes_held()) / (1024.0 * 1024.0));
    }

    std::printf("a new %dx%d canvas is ready in %.0f ms; allocating and clearing one such "
                "picture takes %.0f ms (%.1f x)\n",
                kSide, kSide, ready_ms, clear_ms, ready_ms / clear_ms);
    std::printf("File > New of %dx%d through the window, until painted: %.0f ms\n", kSide, kSide,
                new_canvas_through_the_window());
    return 0;
}
