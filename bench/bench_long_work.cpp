// How long the event loop waits between two servings of long work on this machine, in
// milliseconds: the longest gap and the median one, and the time from the work's start to
// its first serving, for a new 8192 x 8192 canvas, an open of an 8192 x 8192 PNG (the wait
// for the helper, then the canvas built) and PNG and JPEG exports of 1024 x 1024 at 16, each
// with the progress dialog as the program shows it. The tests count units and servings;
// this is the figure they leave to the machine.
#include "canvas/canvas_pictures.h"
#include "canvas/editor.h"
#include "interaction/long_work.h"
#include "opening/image_loader.h"
#include "opening/spare_decoder.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QImageWriter>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

// Notes the time at each serving: an event it posts to itself comes back at each pass of
// the event loop, which long work runs only when it serves.
class GapClock : public QObject
{
public:
    GapClock()
        : type_(QEvent::Type(QEvent::registerEventType()))
    {
        post();
    }

    void start()
    {
        clock_.start();
        times_ms_.clear();
    }

    // Gaps from the start to the first serving, and between servings after it.
    std::vector<double> gaps() const
    {
        std::vector<double> gaps;
        double last = 0;
        for (const double at : times_ms_) {
            gaps.push_back(at - last);
            last = at;
        }
        return gaps;
    }

protected:
    bool event(QEvent *event) override
    {
        if (event->type() != type_)
            return QObject::event(event);
        if (clock_.isValid() && long_work_counts().running > 0)
            times_ms_.push_back(double(clock_.nsecsElapsed()) / 1e6);
        post();
        return true;
    }

private:
    void post() { QCoreApplication::postEvent(this, new QEvent(type_)); }

    QEvent::Type type_;
    QElapsedTimer clock_;
    std::vector<double> times_ms_;
};

QImage picture(int side)
{
    QImage image(side, side, QImage::Format_ARGB32);
    for (int y = 0; y < side; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < side; ++x)
            line[x] = qRgba(x & 0xff, y & 0xff, (x ^ y) & 0xff, 255 - ((x + y) & 0x7f));
    }
    return image;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

void measure(const char *what, int runs, const std::function<void()> &work)
{
    GapClock clock;
    std::vector<double> firsts, longests, medians;
    size_t servings = 0;
    for (int run = 0; run < runs; ++run) {
        clock.start();
        work();
        const std::vector<double> gaps = clock.gaps();
        if (gaps.empty())
            continue;
        servings = gaps.size();
        firsts.push_back(gaps.front());
        const std::vector<double> rest(gaps.begin() + 1, gaps.end());
        longests.push_back(rest.empty() ? 0 : *std::max_element(rest.begin(), rest.end()));
        medians.push_back(median(rest));
        QCoreApplication::processEvents();
    }
    std::printf("%s, %d runs, %zu servings each: longest gap %.1f ms (the worst run), "
                "median gap %.2f ms, to the first serving %.1f ms\n",
                what, runs, servings, *std::max_element(longests.begin(), longests.end()),
                median(medians), median(firsts));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    SpareDecoder spare_decoder; // as the program has, so the open finds its helper waiting
    QTemporaryDir dir;
    constexpr int runs = 5;

    QWidget window;
    window.show();
    QCoreApplication::processEvents();
    measure("new 8192 x 8192 canvas", runs, [&window] {
        CanvasPictures pictures;
        LongWork work(&window, QStringLiteral("Making a new canvas\u2026"));
        build_new_canvas(QSize(8192, 8192), &work, &pictures);
    });

    const QString large = dir.filePath(QStringLiteral("large.png"));
    QImageWriter writer(large, "png");
    writer.setQuality(90); // light compression: the file is made quickly
    writer.write(picture(8192));
    load_canvas_image(large); // the readers' first start, and a helper left waiting
    measure("open of an 8192 x 8192 PNG", runs, [&window, &large] {
        CanvasPictures pictures;
        LongWork work(&window, QStringLiteral("Opening large.png\u2026"));
        QImage opened = load_canvas_image(large, nullptr, &work);
        if (!work.cancelled() && !opened.isNull())
            build_opened_canvas(std::move(opened), &work, &pictures);
    });

    PixelArtEditor editor(1024, 1024);
    editor.image = picture(1024);
    editor.refresh_display();
    editor.show();
    QCoreApplication::processEvents();
    for (const char *ending : {".png", ".jpg"}) {
        const QString path = dir.filePath(QStringLiteral("export") + QLatin1String(ending));
        measure(qPrintable(QStringLiteral("export of 1024 x 1024 at 16 as %1").arg(ending)), runs,
                [&editor, &path] { editor.export_canvas(path, 16); });
    }
    return 0;
}
