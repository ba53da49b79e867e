// Cost of one mouse-move event of a brush stroke through the real handler, display
// refresh and repaint included, on a small and a large canvas, measured in one run.
#include "canvas/editor.h"
#include "time_collector.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTransform>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// Each event drags the pointer 100 view pixels across the middle of the canvas: at the
// starting zoom of ten a line of ten dots; at 1:1 a line of 100 dots, of which the
// small canvas holds 64.
constexpr int kDrag = 100;

void send(QWidget *viewport, QEvent::Type type, const QPoint &pos)
{
    QMouseEvent event(type, QPointF(pos), QPointF(viewport->mapToGlobal(pos)),
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(viewport, &event);
}

// One shown canvas of each size for the whole run: building a large one takes a while.
// They go before the application object does.
std::map<std::pair<int, bool>, std::unique_ptr<PixelArtEditor>> canvases;

PixelArtEditor *canvas(int side, bool shown)
{
    std::unique_ptr<PixelArtEditor> &editor = canvases[{side, shown}];
    if (!editor) {
        editor = std::make_unique<PixelArtEditor>(side, side);
        editor->resize(800, 600);
        if (shown)
            editor->show();
        editor->centerOn(side / 2.0, side / 2.0);
        QCoreApplication::processEvents();
    }
    return editor.get();
}

// With repaint, the canvas is on screen and the repaint each move leaves behind is done
// too. Its cost follows the area of the view the canvas covers (at 1:1 the small canvas
// covers 64 x 64 view pixels, the large one the whole view), not the picture's size.
void move_event(benchmark::State &state, int side, int brush, int zoom, bool repaint)
{
    PixelArtEditor *editor = canvas(side, repaint);
    editor->setTransform(QTransform::fromScale(zoom, zoom));
    editor->centerOn(side / 2.0, side / 2.0);
    editor->set_brush_size(brush);
    QWidget *viewport = editor->viewport();
    const QPoint middle = editor->mapFromScene(QPointF(side / 2.0, side / 2.0));
    const QPoint ends[2] = {middle - QPoint(kDrag / 2, 0), middle + QPoint(kDrag / 2, 0)};

    // The press's entry stays: each move records what it paints over, as in a real stroke.
    send(viewport, QEvent::MouseButtonPress, ends[0]);
    int round = 0;
    for (auto _ : state) { // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark's loop
        send(viewport, QEvent::MouseMove, ends[++round & 1]);
        if (repaint)
            QCoreApplication::processEvents();
    }
    send(viewport, QEvent::MouseButtonRelease, ends[round & 1]);
}

std::string name_of(int side, int brush, int zoom, bool repaint)
{
    return std::string(repaint ? "move event with repaint" : "move event") + "/zoom "
        + std::to_string(zoom) + "/brush " + std::to_string(brush) + "/" + std::to_string(side)
        + "x" + std::to_string(side);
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

    const int zooms[] = {10, 1};
    const int brushes[] = {1, 20};
    const int sides[] = {64, 4096};
    for (bool repaint : {false, true})
        for (int zoom : zooms)
            for (int brush : brushes)
                for (int side : sides)
                    benchmark::RegisterBenchmark(
                        name_of(side, brush, zoom, repaint).c_str(),
                        [side, brush, zoom, repaint](benchmark::State &state) {
                            move_event(state, side, brush, zoom, repaint);
                        })
                        ->Unit(benchmark::kMicrosecond);

    TimeCollector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();
    canvases.clear();

    std::printf("\n");
    for (bool repaint : {false, true}) {
        for (int zoom : zooms) {
            for (int brush : brushes) {
                const TimeCollector::Times small = collector.of(name_of(64, brush, zoom, repaint));
                const TimeCollector::Times large
                    = collector.of(name_of(4096, brush, zoom, repaint));
                if (small.real <= 0 || small.cpu <= 0 || large.real <= 0)
                    continue;
                std::printf("%szoom %d, brush %d: a move event on 4096x4096 costs %.2f x the "
                            "one on 64x64 (real time), %.2f x (CPU time)\n",
                            repaint ? "with repaint, " : "", zoom, brush, large.real / small.real,
                            large.cpu / small.cpu);
            }
        }
    }
    std::printf("target: at most 3 x\n");
    return 0;
}
