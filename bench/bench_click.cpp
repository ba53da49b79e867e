// What a person waits for at one click, on canvases from 64 x 64 to 4096 x 4096: a
// 1-pixel brush click, the Undo of it, and a fill click on a fresh canvas, each through
// the real handlers with the event loop's pending work (the repaint) done, measured
// in one run against the small canvas and against QImage::fill of the picture.
#include "canvas/editor.h"
#include "time_collector.h"

#include <QApplication>
#include <QImage>
#include <QMouseEvent>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fcntl.h>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

// Keeps "you pressed undo" off the report while it lives.
class QuietOutput
{
public:
    QuietOutput()
        : saved_(dup(STDOUT_FILENO))
    {
        std::fflush(stdout);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        close(null);
    }
    ~QuietOutput()
    {
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
    }
    QuietOutput(const QuietOutput &) = delete;
    QuietOutput &operator=(const QuietOutput &) = delete;

private:
    int saved_;
};

void send(QWidget *viewport, QEvent::Type type, const QPoint &pos)
{
    QMouseEvent event(type, QPointF(pos), QPointF(viewport->mapToGlobal(pos)), Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(viewport, &event);
}

// A shown canvas of each size for the whole run, the view in its middle; they go before
// the application object does.
std::map<int, std::unique_ptr<PixelArtEditor>> canvases;

PixelArtEditor *canvas(int side)
{
    std::unique_ptr<PixelArtEditor> &editor = canvases[side];
    if (!editor) {
        editor = std::make_unique<PixelArtEditor>(side, side);
        editor->resize(1000, 700);
        editor->show();
        editor->centerOn(side / 2.0, side / 2.0);
        QCoreApplication::processEvents();
    }
    return editor.get();
}

// Press and release on a canvas pixel, and the repaint they leave behind.
void click(PixelArtEditor *editor, int x, int y)
{
    const QPoint at = editor->mapFromScene(QPointF(x + 0.5, y + 0.5));
    send(editor->viewport(), QEvent::MouseButtonPress, at);
    send(editor->viewport(), QEvent::MouseButtonRelease, at);
    QCoreApplication::processEvents();
}

// A few pixels near the middle, in turn, in colours that change each round.
QPoint spot(int side, int round)
{
    return QPoint(side / 2 - 8 + (round * 5) % 16, side / 2 - 8 + (round * 3) % 16);
}

void brush_click(benchmark::State &state, int side)
{
    PixelArtEditor *editor = canvas(side);
    editor->draw_switch();
    editor->set_brush_size(1);
    int round = 0;
    for (auto _ : state) { // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark's loop
        editor->current_color = QColor::fromHsv((round * 37) % 360, 255, 255);
        const QPoint at = spot(side, ++round);
        click(editor, at.x(), at.y());
        state.PauseTiming();
        editor->undo_stack.clear(); // keeps a long run from piling up entries
        state.ResumeTiming();
    }
}

void undo_of_click(benchmark::State &state, int side)
{
    PixelArtEditor *editor = canvas(side);
    editor->draw_switch();
    editor->set_brush_size(1);
    const QuietOutput quiet;
    int round = 0;
    for (auto _ : state) { // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark's loop
        state.PauseTiming();
        editor->current_color = QColor::fromHsv((round * 37) % 360, 255, 255);
        const QPoint at = spot(side, ++round);
        click(editor, at.x(), at.y());
        state.ResumeTiming();
        editor->undo();
        QCoreApplication::processEvents();
    }
}

void fill_click(benchmark::State &state, int side)
{
    PixelArtEditor *editor = canvas(side);
    editor->fill_switch();
    editor->undo_stack.clear();
    editor->clear_canvas();
    QCoreApplication::processEvents();
    const QuietOutput quiet;
    int round = 0;
    for (auto _ : state) { // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark's loop
        editor->current_color = QColor::fromHsv((++round * 37) % 360, 255, 255);
        click(editor, side / 2, side / 2);
        state.PauseTiming();
        editor->undo(); // a fresh canvas again
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    editor->draw_switch();
}

void picture_fill(benchmark::State &state, int side)
{
    QImage picture(side, side, QImage::Format_ARGB32);
    picture.fill(Qt::transparent);
    int round = 0;
    for (auto _ : state) { // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark's loop
        picture.fill(QColor::fromHsv((++round * 37) % 360, 255, 255));
        benchmark::DoNotOptimize(picture.constBits());
    }
}

std::string name_of(const char *what, int side)
{
    return std::string(what) + "/" + std::to_string(side) + "x" + std::to_string(side);
}

void report(const TimeCollector &collector, const char *what, const char *base_what, int base_side,
            int side, const char *target)
{
    const TimeCollector::Times base = collector.of(name_of(base_what, base_side));
    const TimeCollector::Times measured = collector.of(name_of(what, side));
    if (base.real <= 0 || measured.real <= 0)
        return;
    std::printf("%s on %dx%d: %.2f x %s on %dx%d (real time, %.0f us against %.0f us); "
                "target %s\n",
                what, side, side, measured.real / base.real, base_what, base_side, base_side,
                measured.real, base.real, target);
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;

    const int sides[] = {64, 1024, 4096};
    for (int side : sides) {
        benchmark::RegisterBenchmark(name_of("brush click", side).c_str(), brush_click, side)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(name_of("undo of a click", side).c_str(), undo_of_click, side)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(name_of("fill click", side).c_str(), fill_click, side)
            ->Unit(benchmark::kMicrosecond);
    }
    benchmark::RegisterBenchmark(name_of("QImage::fill", 4096).c_str(), picture_fill, 4096)
        ->Unit(benchmark::kMicrosecond);

    TimeCollector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();
    canvases.clear();

    std::printf("\n");
    for (int side : {1024, 4096}) {
        report(collector, "brush click", "brush click", 64, side, "at most 3 x at 4096x4096");
        report(collector, "undo of a click", "undo of a click", 64, side,
               "at most 3 x at 4096x4096");
    }
    report(collector, "fill click", "QImage::fill", 4096, 4096, "at most 15 x");
    return 0;
}
