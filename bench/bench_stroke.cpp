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

// One move event of a shown canvas between two view points, back and forth, with the
// repaint it leaves to the event loop.
void move_between(benchmark::State &state, PixelArtEditor *editor, const QPoint &from,
                  const QPoint &to)
{
    QWidget *viewport = editor->viewport();
    const QPoint ends[2] = {from, to};
    send(viewport, QEvent::MouseButtonPress, ends[0]);
    QCoreApplication::processEvents();
    int round = 0;
    for (auto _ : state) { // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark's loop
        send(viewport, QEvent::MouseMove, ends[++round & 1]);
        QCoreApplication::processEvents();
    }
    send(viewport, QEvent::MouseButtonRelease, ends[round & 1]);
    QCoreApplication::processEvents();
}

PixelArtEditor *zoomed(int side, qreal zoom, int zoom_outs, int brush)
{
    PixelArtEditor *editor = canvas(side, true);
    editor->setTransform(QTransform::fromScale(zoom, zoom));
    for (int i = 0; i < zoom_outs; ++i)
        editor->zoom_out(); // what each press of "-" does
    editor->centerOn(side / 2.0, side / 2.0);
    editor->set_brush_size(brush);
    return editor;
}

// A move of `length` canvas pixels through the middle of the canvas, `rise` of them
// downwards for each across.
void canvas_move(benchmark::State &state, int side, qreal zoom, int length, int rise, int brush)
{
    PixelArtEditor *editor = zoomed(side, zoom, 0, brush);
    const QPointF middle(side / 2.0, side / 2.0);
    const QPointF half(length / 2.0, rise * length / 2.0);
    move_between(state, editor, editor->mapFromScene(middle - half),
                 editor->mapFromScene(middle + half));
}

// After 250 presses of "-" the canvas is far smaller than a view pixel; the move crosses
// the whole view through it, along the canvas's top row, and the line's ends are held
// some 2.5e8 canvas pixels out on either side.
void across_zoomed_out_view(benchmark::State &state, int side, int brush)
{
    PixelArtEditor *editor = zoomed(side, 10, 250, brush);
    const QPoint middle = editor->mapFromScene(QPointF(side / 2.0, side / 2.0));
    move_between(state, editor, QPoint(0, middle.y()),
                 QPoint(editor->viewport()->width() - 1, middle.y()));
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

    // Whole events, repaint included, against a move with as many stamps or more.
    const int far_brushes[] = {1, 20};
    for (int brush : far_brushes) {
        const std::string suffix = "/brush " + std::to_string(brush);
        benchmark::RegisterBenchmark(
            ("across the view after 250 zoom-outs/128x128" + suffix).c_str(),
            [brush](benchmark::State &state) { across_zoomed_out_view(state, 128, brush); })
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(
            ("100 canvas pixels at zoom 10/128x128" + suffix).c_str(),
            [brush](benchmark::State &state) { canvas_move(state, 128, 10, 100, 0, brush); })
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(
            ("diagonal 7500 at zoom 0.05/8192x8192" + suffix).c_str(),
            [brush](benchmark::State &state) { canvas_move(state, 8192, 0.05, 7500, 1, brush); })
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(
            ("horizontal 7500 at zoom 0.05/8192x8192" + suffix).c_str(),
            [brush](benchmark::State &state) { canvas_move(state, 8192, 0.05, 7500, 0, brush); })
            ->Unit(benchmark::kMicrosecond);
    }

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
    for (int brush : far_brushes) {
        const std::string suffix = "/brush " + std::to_string(brush);
        const double across
            = collector.of("across the view after 250 zoom-outs/128x128" + suffix).real;
        const double near = collector.of("100 canvas pixels at zoom 10/128x128" + suffix).real;
        const double diagonal = collector.of("diagonal 7500 at zoom 0.05/8192x8192" + suffix).real;
        const double horizontal
            = collector.of("horizontal 7500 at zoom 0.05/8192x8192" + suffix).real;
        if (across > 0 && near > 0)
            std::printf(
                "brush %d: a move across the view after 250 zoom-outs (a line some 5e8 canvas "
                "pixels long, 128 of them on the canvas's top row) costs "
                "%.2f x a move of 100 canvas pixels at zoom 10 (target: at most 3 x)\n",
                brush, across / near);
        if (diagonal > 0 && horizontal > 0)
            std::printf("brush %d: a diagonal move of 7500 canvas pixels at zoom 0.05 costs %.2f x "
                        "a horizontal one with as many stamps (target: at most 2 x)\n",
                        brush, diagonal / horizontal);
    }
    return 0;
}
