// Export enlargement speed: exact pixel replication against QImage::scaled with
// FastTransformation (the toolkit's nearest neighbour, inexact at many factors), and the
// whole export to PNG, measured in one run.
#include "canvas/editor.h"
#include "core/enlarge_pixels.h"
#include "time_collector.h"

#include <QApplication>
#include <QImage>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

QImage picture(int side)
{
    QImage image(side, side, QImage::Format_ARGB32);
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x)
            image.setPixel(x, y, qRgba(x * 4 % 256, y * 4 % 256, (x ^ y) % 256, (x + y) % 3 * 127));
    }
    return image;
}

struct Case
{
    std::string name;
    int side;
    int factor;
};

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv); // the editor is a widget
    benchmark::Initialize(&argc, argv);
    QTemporaryDir dir;
    const std::vector<Case> cases
        = {{"64x64 x20", 64, 20}, {"64x64 x100", 64, 100}, {"512x512 x20", 512, 20}};
    for (const Case &c : cases) {
        const QImage image = picture(c.side);
        benchmark::RegisterBenchmark((c.name + "/exact").c_str(), [image, c](benchmark::State &s) {
            for (auto _ : s)
                benchmark::DoNotOptimize(enlarge_pixels(image, c.factor).constBits());
        })->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(
            (c.name + "/QImage::scaled").c_str(),
            [image, c](benchmark::State &s) {
                const QSize size = image.size() * c.factor;
                for (auto _ : s)
                    benchmark::DoNotOptimize(
                        image.scaled(size, Qt::KeepAspectRatio, Qt::FastTransformation)
                            .constBits());
            })
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(
            (c.name + "/export png").c_str(),
            [image, c, path = dir.filePath(QStringLiteral("bench.png"))](benchmark::State &s) {
                PixelArtEditor editor(image.width(), image.height());
                editor.image = image;
                for (auto _ : s)
                    editor.export_canvas(path, c.factor);
            })
            ->Unit(benchmark::kMillisecond);
    }

    TimeCollector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();

    std::printf("\n");
    for (const Case &c : cases) {
        const double exact = collector.of(c.name + "/exact").real;
        const double scaled = collector.of(c.name + "/QImage::scaled").real;
        const double whole = collector.of(c.name + "/export png").real;
        if (exact <= 0 || scaled <= 0 || whole <= 0)
            continue;
        std::printf("%s: exact enlargement takes %.2f x the time of QImage::scaled, and %.1f %% of "
                    "the whole PNG export\n",
                    c.name.c_str(), exact / scaled, 100.0 * exact / whole);
    }
    return 0;
}
