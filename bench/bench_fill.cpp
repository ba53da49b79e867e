// Flood fill speed: the span fill against a plain per-pixel stack fill (the baseline)
// and against QImage::fill of the same picture (the floor), measured in one run.
#include "canvas/flood_fill.h"
#include "time_collector.h"

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QRandomGenerator>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

// One pixelColor() and setPixelColor() per pixel with an explicit stack: the way the
// fill would be written without looking at scan lines.
void per_pixel_fill(QImage &image, int x, int y, const QColor &color)
{
    // A seed outside the picture does nothing.
    if (x < 0 || y < 0 || x >= image.width() || y >= image.height())
        return;
    const QColor target = image.pixelColor(x, y);
    // Without this return, painting a pixel with the colour it already has would leave it matching
    // the target, so its neighbours would be pushed again and again without end.
    if (target == color)
        return;
    // The same pixel may be pushed up to four times, once by each neighbour; the check after
    // popping discards the repeats.
    std::vector<QPoint> stack {QPoint(x, y)};
    while (!stack.empty()) {
        const QPoint p = stack.back();
        stack.pop_back();
        if (image.pixelColor(p) != target)
            continue;
        image.setPixelColor(p, color);
        // Four neighbours: left, right, up, down. Diagonal pixels are reached only through these.
        if (p.x() > 0)
            stack.emplace_back(p.x() - 1, p.y());
        if (p.x() < image.width() - 1)
            stack.emplace_back(p.x() + 1, p.y());
        if (p.y() > 0)
            stack.emplace_back(p.x(), p.y() - 1);
        if (p.y() < image.height() - 1)
            stack.emplace_back(p.x(), p.y() + 1);
    }
}

// The whole picture is one colour, so a fill from any seed covers all side x side pixels.
QImage fresh(int side)
{
    QImage image(side, side, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    return image;
}

// One-pixel corridors and walls, every corridor joined to every other.
QImage maze(int side)
{
    QImage image(side, side, QImage::Format_ARGB32);
    image.fill(qRgb(0, 0, 0));
    // Cell (cx, cy) sits at pixel (2cx + 1, 2cy + 1), with walls on the even rows and columns. For
    // 1024, that gives 511 cells a side, and the last column and row (1023) stay wall.
    const int cells = (side - 1) / 2;
    // A fixed seed, so every run gets the same maze.
    QRandomGenerator random(1);
    std::vector<bool> seen(size_t(cells) * cells);
    std::vector<QPoint> path {QPoint(0, 0)};
    seen[0] = true;
    image.setPixel(1, 1, qRgb(255, 255, 255));
    // A depth-first walk that backs up at dead ends until the path is empty, by which time it has
    // reached every cell of the grid.
    while (!path.empty()) {
        const QPoint cell = path.back();
        QPoint next[4];
        int count = 0;
        for (const QPoint step : {QPoint(1, 0), QPoint(-1, 0), QPoint(0, 1), QPoint(0, -1)}) {
            const QPoint n = cell + step;
            if (n.x() >= 0 && n.y() >= 0 && n.x() < cells && n.y() < cells
                && !seen[size_t(n.y()) * cells + n.x()])
                next[count++] = n;
        }
        if (count == 0) {
            path.pop_back();
            continue;
        }
        const QPoint n = next[random.bounded(count)];
        seen[size_t(n.y()) * cells + n.x()] = true;
        // Opens the wall pixel between the two cells. From cell (3, 2) to (4, 2), that is pixel (3
        // + 4 + 1, 2 + 2 + 1) = (8, 5), between pixels (7, 5) and (9, 5).
        image.setPixel(cell.x() + n.x() + 1, cell.y() + n.y() + 1, qRgb(255, 255, 255));
        image.setPixel(2 * n.x() + 1, 2 * n.y() + 1, qRgb(255, 255, 255));
        path.push_back(n);
    }
    return image;
}

// seed must lie inside the region to fill: the centre of the fresh pictures, and the first
// corridor pixel (1, 1) of the maze.
struct Picture
{
    std::string name;
    QImage image;
    QPoint seed;
};

// Alternating two colours keeps the region the same from one iteration to the next.
template<typename Fill>
void run_fill(benchmark::State &state, QImage image, QPoint seed, Fill fill)
{
    // Neither colour matches the starting transparent or white pixels, so the first fill repaints
    // the region, and each later one repaints exactly what the one before it painted.
    const QColor colours[2] = {QColor(200, 30, 40), QColor(30, 200, 40)};
    int round = 0;
    // The image arrives sharing its pixels with the Picture's; the non-const bits() forces this
    // copy to own them, so that copying is not timed in the first iteration.
    image.bits(); // its own copy before the clock runs
    for (auto _ : state) {
        fill(image, seed, colours[round++ & 1]);
        benchmark::DoNotOptimize(image.constBits());
        benchmark::ClobberMemory();
    }
}

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;

    const std::vector<Picture> pictures {
        {"fresh 1024x1024", fresh(1024), QPoint(512, 512)},
        {"fresh 4096x4096", fresh(4096), QPoint(2048, 2048)},
        {"maze 1024x1024", maze(1024), QPoint(1, 1)},
    };
    for (const Picture &picture : pictures) {
        // Each benchmark captures its own copy of the Picture, so one fill's colours never reach
        // another benchmark's image.
        benchmark::RegisterBenchmark((picture.name + "/span fill").c_str(),
                                     [picture](benchmark::State &state) {
                                         run_fill(state, picture.image, picture.seed,
                                                  [](QImage &image, QPoint seed, QColor c) {
                                                      span_flood_fill(image, seed.x(), seed.y(), c);
                                                  });
                                     })
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((picture.name + "/per-pixel fill").c_str(),
                                     [picture](benchmark::State &state) {
                                         run_fill(state, picture.image, picture.seed,
                                                  [](QImage &image, QPoint seed, QColor c) {
                                                      per_pixel_fill(image, seed.x(), seed.y(), c);
                                                  });
                                     })
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(
            (picture.name + "/QImage::fill").c_str(),
            [picture](benchmark::State &state) {
                // The seed is ignored: the whole picture is painted, the least work any fill of a
                // fresh picture can do.
                run_fill(state, picture.image, picture.seed,
                         [](QImage &image, QPoint, QColor c) { image.fill(c); });
            })
            ->Unit(benchmark::kMillisecond);
    }

    TimeCollector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();

    std::printf("\n");
    for (const Picture &picture : pictures) {
        // Reads either the wall-clock or the CPU time of one of this picture's three benchmarks.
        const auto time = [&](const char *what, bool cpu) {
            const TimeCollector::Times times = collector.of(picture.name + "/" + what);
            return cpu ? times.cpu : times.real;
        };
        for (bool cpu : {false, true}) {
            const double span = time("span fill", cpu);
            const double per_pixel = time("per-pixel fill", cpu);
            const double floor = time("QImage::fill", cpu);
            // Skips a picture if any of its three benchmarks did not run.
            if (span <= 0 || per_pixel <= 0 || floor <= 0)
                continue;
            // "Faster" is per-pixel time divided by span time, and the second figure is span time
            // divided by QImage::fill time.
            std::printf("%s (%s time): span fill is %.1f x faster than per-pixel and takes %.1f x "
                        "the time of QImage::fill\n",
                        picture.name.c_str(), cpu ? "CPU" : "real", per_pixel / span, span / floor);
        }
    }
    std::printf("targets at 4096x4096: at least 100 x faster than per-pixel, within 15 x of "
                "QImage::fill\n");
    return 0;
}
