// Composing a print job, as the Print button does up to the USB transfer: the hard-edged
// enlargement of a narrow canvas, the smooth scaling to the paper's 576 dots, the PNG
// round trip and the ESC/POS encoding. Reported against the smooth scaling alone, the
// one step no print can do without; and the job as the Print button composes it, in short
// steps a band and a raster block at a time, against the same job composed whole.
#include "core/enlarge_pixels.h"
#include "printing/escpos/escpos_encoder.h"
#include "printing/escpos/job_preparation.h"
#include "printing/escpos/receipt.h"
#include "time_collector.h"

#include <QGuiApplication>
#include <QImage>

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
            image.setPixel(
                x, y, qRgba(x * 7 % 256, y * 5 % 256, (x ^ y) % 256, (x / 8 + y / 8) % 2 * 255));
    }
    return image;
}

// The picture the job scales: a narrow canvas enlarged with hard edges first.
QImage picture_for_print(const QImage &canvas)
{
    if (canvas.width() >= receipt::enlargement_threshold)
        return canvas;
    return enlarge_pixels(canvas, receipt::enlargement_for(canvas.size()));
}

QByteArray compose_job(const QImage &canvas)
{
    const QImage source = picture_for_print(canvas);
    EscPosEncoder job;
    receipt::begin_job(job);
    job.image(receipt::through_png(receipt::scale_for_print(source)));
    return receipt::end_job(job).bytes;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    const std::vector<int> sides = {64, 2000};
    for (const int side : sides) {
        const QImage canvas = picture(side);
        const std::string name = std::to_string(side) + "x" + std::to_string(side);
        benchmark::RegisterBenchmark((name + "/compose job").c_str(),
                                     [canvas](benchmark::State &s) {
                                         for (auto _ : s)
                                             benchmark::DoNotOptimize(
                                                 compose_job(canvas).constData());
                                     })
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((name + "/compose job in steps").c_str(),
                                     [canvas](benchmark::State &s) {
                                         const int factor = receipt::enlargement_for(canvas.size());
                                         for (auto _ : s)
                                             benchmark::DoNotOptimize(
                                                 receipt::prepare_job(canvas, factor, [] {
                                                     return true;
                                                 }).job.bytes.constData());
                                     })
            ->Unit(benchmark::kMillisecond);
        const QImage source = picture_for_print(canvas);
        benchmark::RegisterBenchmark(
            (name + "/scale to 576").c_str(),
            [source](benchmark::State &s) {
                const QSize box = receipt::print_box(source.size());
                for (auto _ : s)
                    benchmark::DoNotOptimize(
                        source.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                            .constBits());
            })
            ->Unit(benchmark::kMillisecond);
    }

    TimeCollector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();

    std::printf("\n");
    for (const int side : sides) {
        const std::string name = std::to_string(side) + "x" + std::to_string(side);
        const double job = collector.of(name + "/compose job").real;
        const double scale = collector.of(name + "/scale to 576").real;
        if (job <= 0 || scale <= 0)
            continue;
        std::printf("%s: composing the job takes %.2f x the time of scaling to 576 dots alone\n",
                    name.c_str(), job / scale);
        const double steps = collector.of(name + "/compose job in steps").real;
        if (steps > 0)
            std::printf("%s: composing it in steps takes %.2f x the time of composing it whole\n",
                        name.c_str(), steps / job);
    }
    return 0;
}
