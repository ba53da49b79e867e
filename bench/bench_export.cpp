// Export speed and memory: the streaming export against the toolkit's way of making the
// same file (QImage::scaled with FastTransformation, then QImageWriter), measured side by
// side in one run, and the exact enlargement against QImage::scaled; then what showing
// progress costs a long export, with it and without it in turn.
#include "canvas/editor.h"
#include "core/enlarge_pixels.h"
#include "core/scoped_tuning.h"
#include "time_collector.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

// Builds the test picture pixel by pixel. Red and green repeat every 64 pixels, blue mixes x and
// y, and alpha takes only the values 0, 127 and 254. For example, pixel (1, 1) is red 4, green 4,
// blue 0, alpha (2 % 3) * 127 = 254, so the picture holds transparent, half-transparent and almost
// opaque pixels side by side.
QImage picture(int side)
{
    QImage image(side, side, QImage::Format_ARGB32);
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x)
            image.setPixel(x, y, qRgba(x * 4 % 256, y * 4 % 256, (x ^ y) % 256, (x + y) % 3 * 127));
    }
    return image;
}

// One enlargement comparison: name is the prefix of both benchmark names and the key that main
// later looks them up by.
struct Case
{
    std::string name;
    int side;
    int factor;
};

struct ExportCase
{
    std::string name;
    int side;
    int factor;
    QByteArray format; // "png" or "jpeg"
    // A fixed count passed to Iterations(), which makes the library add "/iterations:N" to the
    // benchmark's name; main rebuilds that suffix when it reads the times.
    int iterations;
};

// Kilobytes of a /proc/self/status field.
qint64 status_kb(const char *field)
{
    // Returns -1 when the file cannot be opened or the field is absent.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // The colon keeps a field whose name merely begins with the wanted one from matching.
    const QByteArray wanted = QByteArray(field) + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(wanted))
            return line.mid(wanted.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// The most the process held above what it held before, in MiB: the peak is reset first.
// Measured in a fresh process, where memory freed earlier cannot hide what work takes.
double peak_added_mib(const std::function<void()> &work)
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    // Gives -1 when the file cannot be opened or the write does not take exactly one byte, so the
    // caller prints -1 instead of a figure.
    if (!clear.open(QIODevice::WriteOnly) || clear.write("5") != 1)
        return -1;
    clear.close();
    const qint64 before = status_kb("VmRSS");
    work();
    const qint64 peak = status_kb("VmHWM");
    // The peak is compared with the resident size before the work. A peak of 165536 kB after
    // 100000 kB gives 65536 / 1024 = 64 MiB; a failed read of either gives -1.
    return before < 0 || peak < 0 ? -1 : double(peak - before) / 1024.0;
}

// The toolkit's way: its own nearest-neighbour enlargement (or the exact one, as the
// export made it before it streamed), then its writer; a JPEG over white first, as the
// export does.
void toolkit_export(const QImage &image, int factor, const QByteArray &format, const QString &path,
                    bool exact = false)
{
    QImage source = image;
    // For JPEG, the picture is painted onto an opaque white RGB32 image first, so every
    // transparent or half-transparent pixel is blended with white before enlarging.
    if (format == "jpeg") {
        source = QImage(image.size(), QImage::Format_RGB32);
        source.fill(Qt::white);
        QPainter painter(&source);
        painter.drawImage(0, 0, image);
    }
    // Either path yields the picture factor times larger on each side; for example, 64 x 64 at 100
    // gives 6400 x 6400.
    const QImage enlarged = exact
        ? enlarge_pixels(source, factor)
        : source.scaled(source.size() * factor, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    QImageWriter writer(path, format);
    // A failed write is only reported on stderr, and the time already spent still counts in the
    // benchmark.
    if (!writer.write(enlarged))
        std::fprintf(stderr, "QImageWriter failed: %s\n", qPrintable(writer.errorString()));
}

const std::vector<ExportCase> &exports()
{
    // The order matters: the parent passes a case's index to a child process, which looks the same
    // list up again.
    static const std::vector<ExportCase> all = {
        {"1024x1024 x16 png", 1024, 16, "png", 1},
        {"1024x1024 x16 jpeg", 1024, 16, "jpeg", 2},
        {"64x64 x100 png", 64, 100, "png", 3},
    };
    return all;
}

// In a child process: the peak memory one export adds, printed in MiB.
int measure_memory(const QStringList &arguments)
{
    // A missing index argument reads as 0, the first case; an index past the end makes at() throw.
    const ExportCase &c = exports().at(size_t(arguments.value(2).toInt()));
    const bool ours = arguments.value(3) == QLatin1String("ours");
    const QString path = arguments.value(4);
    const QImage image = picture(c.side);
    PixelArtEditor editor(image.width(), image.height());
    // The editor is made at the picture's size and then given the picture, since export_canvas
    // works on editor.image.
    editor.image = image;
    // The picture and editor exist before the peak is reset, so only what the export itself adds
    // is counted.
    const double added = peak_added_mib([&] {
        if (ours)
            editor.export_canvas(path, c.factor);
        else
            toolkit_export(image, c.factor, c.format, path);
    });
    // The only text on stdout, which memory_in_child reads back as a number.
    std::printf("%.1f\n", added);
    return 0;
}

// Runs this same program with --peak-memory, and the arguments land at the positions
// measure_memory reads (1 to 4). The child's stderr passes through, and -1 comes back on a crash,
// a non-zero exit or output that is not a number.
double memory_in_child(size_t index, bool ours, const QString &path)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--peak-memory"), QString::number(index),
                 ours ? QStringLiteral("ours") : QStringLiteral("toolkit"), path});
    if (!child.waitForFinished(-1) || child.exitCode() != 0)
        return -1;
    bool ok = false;
    const double added = child.readAllStandardOutput().trimmed().toDouble(&ok);
    return ok ? added : -1;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    // Takes the upper middle for an even count: for six runs it picks the fourth smallest.
    return values[values.size() / 2];
}

// A long export through its handler in a shown canvas, with the work it leaves to the
// event loop, with progress and without it in turn (ABBA, so that neither always goes
// first and a drift of the machine's load falls on both alike). Each takes long enough for
// the dialog to come up.
void progress_cost(const QString &dir)
{
    struct LongCase
    {
        const char *name;
        int side;
        int factor;
        const char *ending;
    };
    // The JPEG case writes a 32768 x 32768 image (1024 x 32).
    const LongCase cases[]
        = {{"1024x1024 x16 png", 1024, 16, ".png"}, {"1024x1024 x32 jpeg", 1024, 32, ".jpg"}};
    constexpr int runs = 6;
    for (const LongCase &c : cases) {
        PixelArtEditor editor(c.side, c.side);
        editor.image = picture(c.side);
        editor.refresh_display();
        editor.show();
        QCoreApplication::processEvents();
        const QString path = QDir(dir).filePath(QStringLiteral("progress") + c.ending);
        std::vector<double> with, without;
        for (int run = 0; run < 2 * runs; ++run) {
            // Over the twelve runs, progress is shown at runs 0, 3, 4, 7, 8 and 11 and hidden at
            // the rest: the pattern with, without, without, with, repeated three times, six runs
            // each.
            const bool shown = run % 4 == 0 || run % 4 == 3;
            const ScopedTuning progress([shown](Tuning &t) { t.long_work_serves_loop = shown; });
            QElapsedTimer timer;
            timer.start();
            editor.export_canvas(path, c.factor);
            // The events the export leaves behind are handled inside the timing, so work the
            // dialog defers is counted.
            QCoreApplication::processEvents();
            (shown ? with : without).push_back(double(timer.nsecsElapsed()) / 1e6);
        }
        // The ratio is taken between the two medians, not as a median of per-run ratios.
        std::printf("%s: export with progress takes %.3f x the time without (median of %d: "
                    "%.0f ms against %.0f ms)\n",
                    c.name, median(with) / median(without), runs, median(with), median(without));
    }
    std::printf("target: progress adds at most 2 %%\n");
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv); // the editor is a widget
    // The child branch returns before benchmark::Initialize, so the benchmark library never sees
    // the --peak-memory arguments.
    if (QCoreApplication::arguments().value(1) == QLatin1String("--peak-memory"))
        return measure_memory(QCoreApplication::arguments());
    benchmark::Initialize(&argc, argv);
    // Every output file lives in this directory, which is removed when main returns.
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
                // The target size is computed once, outside the timed loop; for a square picture
                // KeepAspectRatio gives exactly side x factor.
                const QSize size = image.size() * c.factor;
                for (auto _ : s)
                    benchmark::DoNotOptimize(
                        image.scaled(size, Qt::KeepAspectRatio, Qt::FastTransformation)
                            .constBits());
            })
            ->Unit(benchmark::kMillisecond);
    }

    // Keyed by side, so the two 1024 cases share one picture, made only once.
    std::map<std::string, QImage> images;
    for (const ExportCase &c : exports()) {
        if (images.find(std::to_string(c.side)) == images.end())
            images[std::to_string(c.side)] = picture(c.side);
        const QImage image = images[std::to_string(c.side)];
        const QString ours = dir.filePath(QString::fromStdString(c.name) + ".ours." + c.format);
        const QString theirs = dir.filePath(QString::fromStdString(c.name) + ".qt." + c.format);
        benchmark::RegisterBenchmark((c.name + "/export").c_str(),
                                     [image, c, ours](benchmark::State &s) {
                                         // The editor is built outside the timed loop, and each
                                         // iteration overwrites the same file.
                                         PixelArtEditor editor(image.width(), image.height());
                                         editor.image = image;
                                         for (auto _ : s)
                                             editor.export_canvas(ours, c.factor);
                                     })
            ->Unit(benchmark::kMillisecond)
            ->Iterations(c.iterations);
        // The ".old." file is written once and is the size reference for the report below.
        const QString before = dir.filePath(QString::fromStdString(c.name) + ".old." + c.format);
        benchmark::RegisterBenchmark((c.name + "/exact enlargement + QImageWriter").c_str(),
                                     [image, c, before](benchmark::State &s) {
                                         for (auto _ : s)
                                             toolkit_export(image, c.factor, c.format, before,
                                                            true);
                                     })
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
        benchmark::RegisterBenchmark((c.name + "/QImage::scaled + QImageWriter").c_str(),
                                     [image, c, theirs](benchmark::State &s) {
                                         for (auto _ : s)
                                             toolkit_export(image, c.factor, c.format, theirs);
                                     })
            ->Unit(benchmark::kMillisecond)
            ->Iterations(c.iterations);
    }

    TimeCollector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();

    std::printf("\n");
    for (const Case &c : cases) {
        const double exact = collector.of(c.name + "/exact").real;
        const double scaled = collector.of(c.name + "/QImage::scaled").real;
        if (exact > 0 && scaled > 0)
            std::printf("%s: exact enlargement takes %.2f x the time of QImage::scaled\n",
                        c.name.c_str(), exact / scaled);
    }
    for (const ExportCase &c : exports()) {
        // These names carry the suffix that Iterations() added; the exact enlargement benchmark
        // always ran once, hence its fixed "/iterations:1".
        const std::string runs = "/iterations:" + std::to_string(c.iterations);
        const double ours = collector.of(c.name + "/export" + runs).real;
        const double theirs = collector.of(c.name + "/QImage::scaled + QImageWriter" + runs).real;
        if (ours <= 0 || theirs <= 0)
            continue;
        const double before
            = collector.of(c.name + "/exact enlargement + QImageWriter/iterations:1").real;
        // Rebuilds the file names used at registration: "ours" for the export, "old" for the exact
        // enlargement plus QImageWriter.
        const auto size_of = [&](const char *which) {
            return QFileInfo(
                       dir.filePath(QString::fromStdString(c.name) + "." + which + "." + c.format))
                .size();
        };
        // The file size is compared with the ".old." file, not with the QImage::scaled one.
        std::printf("%s: export takes %.3f x the time of QImage::scaled + QImageWriter "
                    "(%.0f ms against %.0f ms; the export before it streamed: %.0f ms); its file "
                    "is %.3f x the size of QImageWriter's of the same pixels (%lld against %lld "
                    "bytes)\n",
                    c.name.c_str(), ours / theirs, ours, theirs, before,
                    double(size_of("ours")) / double(size_of("old")), size_of("ours"),
                    size_of("old"));
    }

    // Runs after all benchmarks, in this process, using the same temporary directory.
    progress_cost(dir.path());

    // Memory last, each export alone in a fresh process.
    for (size_t i = 0; i < exports().size(); ++i) {
        const ExportCase &c = exports()[i];
        // Both children of a case write to the same path, one after the other.
        const QString path = dir.filePath(QStringLiteral("memory.") + c.format);
        const double ours = memory_in_child(i, true, path);
        const double theirs = memory_in_child(i, false, path);
        std::printf("%s: peak memory added %.1f MiB (QImage::scaled + QImageWriter: %.1f MiB)\n",
                    c.name.c_str(), ours, theirs);
    }
    // The targets are only printed; nothing is checked against them, and main returns 0 either
    // way.
    std::printf("targets: png at most 0.25 x, jpeg at most 0.4 x the time; at most 64 MiB added; "
                "files at most 1.5 x the size\n");
    return 0;
}
