// The bytes of a file opened as a canvas, through the code the decoding helper runs once
// the file is open: format by content, structure, size and memory checks, decoding,
// conversion. After every input: either a refusal with a reason, or a 32-bit picture of a
// canvas size whose editor fits in the budget. Only PNG, JPEG, BMP and GIF, whose structure
// the program checks itself: the other readers are Qt's, kept in bounds by the helper's
// limits, which a fuzzer cannot stand in for.

#include "core/canvas_limits.h"
#include "core/memory_budget.h"
#include "core/scoped_tuning.h"
#include "decoding/canvas_decoder.h"
#include "decoding/image_structure.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QImage>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// Far below the fuzzer's memory limit, so that a picture decoded beyond what the checks
// allowed shows as a finding.
constexpr qint64 fuzz_budget = qint64(64) << 20;

void require(bool condition, const char *what)
{
    if (!condition) {
        std::fprintf(stderr, "open_image: %s\n", what);
        std::abort();
    }
}

void ignore_messages(QtMsgType, const QMessageLogContext &, const QString &) { }

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static QGuiApplication app(*argc, *argv);
    qInstallMessageHandler(ignore_messages);
    static const ScopedTuning budget([](Tuning &t) { t.picture_memory_budget = fuzz_budget; });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes
        = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    if (checked_format_of(bytes).isEmpty() && !bytes.isEmpty())
        return 0;
    QString reason;
    const QImage picture = decode_canvas_image(bytes, &reason);
    if (picture.isNull()) {
        require(!reason.isEmpty(), "refused without a reason");
        return 0;
    }
    require(picture.format() == QImage::Format_ARGB32 || picture.format() == QImage::Format_RGB32,
            "not a 32-bit picture");
    require(picture.width() >= 1 && picture.width() <= max_canvas_side && picture.height() >= 1
                && picture.height() <= max_canvas_side,
            "a side outside the canvas limits");
    require(canvas_fits_in_memory(picture.size()), "an editor beyond the memory budget");
    require(picture.sizeInBytes() == qsizetype(picture.width()) * picture.height() * 4,
            "not the bytes of a canvas");
    return 0;
}
