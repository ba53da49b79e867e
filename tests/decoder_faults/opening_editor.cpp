// An editor in little: opens the file its argument names through the confined decoder, with
// spare helpers as the editor has, and time limits so far off that only the editor's end
// can end a helper that stalls or spins. Then it says what it got.

#include "core/scoped_tuning.h"
#include "opening/confined_decoder.h"
#include "opening/image_loader.h"
#include "opening/spare_decoder.h"

#include <QCoreApplication>
#include <QImage>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 2)
        return 2;
    const int hour = 3600;
    const ScopedTuning patient([](Tuning &t) {
        t.decoder_cpu_seconds = hour;
        t.decoder_wall_ms = hour * 1000;
    });
    SpareDecoder spare;
    QString reason;
    const QImage picture = load_canvas_image(QString::fromLocal8Bit(argv[1]), &reason);
    std::printf("%s\n", picture.isNull() ? qPrintable(reason) : "opened");
    return 0;
}
