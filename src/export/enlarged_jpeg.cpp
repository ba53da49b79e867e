/*
 * Streams a picture, enlarged by an integer factor, into a JPEG through libjpeg without ever
 * holding the enlarged image. For each canvas row, RowSource blends the row over white and repeats
 * each pixel factor times into one RGB buffer. The encoder is then handed that buffer factor
 * times, through an array whose pointers all point to it. A custom destination collects output in
 * a 64 KiB buffer and writes it to the QIODevice. libjpeg errors longjmp out of compress, and
 * LongWork receives progress after each batch of rows and can cancel. The outcome records an
 * encoder error, a device failure or a cancellation, in that priority.
 */
#include "export/enlarged_writers.h"

#include "interaction/long_work.h"
#include "export/write_all.h"

#include <QColorSpace>
#include <QIODevice>
#include <QPainter>

#include <csetjmp>
#include <cstdio> // jpeglib.h needs FILE
#include <memory>
#include <new>
#include <vector>

#include <jpeglib.h>

namespace {

constexpr int kQuality = 75; // the toolkit's default
constexpr size_t kOutBytes = 1 << 16;
// Enlarged pixels handed to the encoder at once, three bytes each: one unit of long work.
constexpr JDIMENSION kPixelsAtOnce = LongWork::kUnitBytes / 3;

// Derives from libjpeg's destination struct, so cinfo->dest can be cast back to it. Its 64 KiB
// buffer lives on the heap with the Target that write_enlarged_jpeg allocates.
struct Target : jpeg_destination_mgr
{
    QIODevice *device = nullptr;
    bool failed = false;
    JOCTET buffer[kOutBytes];
};

struct Errors : jpeg_error_mgr
{
    // Set by setjmp in compress. leave_on_error fills message before jumping here, and message is
    // read after compress returns false.
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// The buffer pointers are set before compression starts, so there is nothing left to do here.
void start_target(j_compress_ptr) { }

void write_out(Target *target, size_t size)
{
    // Once a write fails, every later buffer is dropped without being written.
    if (!target->failed && size > 0)
        target->failed = !write_all(target->device, reinterpret_cast<const char *>(target->buffer),
                                    qint64(size));
}

// A failed write is remembered and the rest thrown away; the caller stops after the row.
boolean empty_target(j_compress_ptr cinfo)
{
    auto *target = static_cast<Target *>(cinfo->dest);
    // libjpeg calls this only when the buffer is full, so the whole kOutBytes is written
    // regardless of free_in_buffer. Returning TRUE tells libjpeg the output did not suspend.
    write_out(target, kOutBytes);
    target->next_output_byte = target->buffer;
    target->free_in_buffer = kOutBytes;
    return TRUE;
}

void end_target(j_compress_ptr cinfo)
{
    auto *target = static_cast<Target *>(cinfo->dest);
    // Writes only the filled part: with 1000 bytes still free, 64536 bytes go out. This runs from
    // jpeg_finish_compress, which is skipped on failure or cancellation.
    write_out(target, kOutBytes - target->free_in_buffer);
}

// libjpeg's error_exit must not return; the jump lands in compress, which then returns false.
[[noreturn]] void leave_on_error(j_common_ptr cinfo)
{
    auto *errors = static_cast<Errors *>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, errors->message);
    std::longjmp(errors->jump, 1);
}

// Drops warnings that jpeg_std_error would otherwise print to stderr.
void keep_quiet(j_common_ptr) { }

// One canvas row over white, enlarged, as R, G, B bytes.
class RowSource
{
public:
    RowSource(const QImage &picture, int factor, uchar *out)
        : picture_(picture)
        , factor_(factor)
        , out_(out)
        , flat_(picture.width(), 1, QImage::Format_RGB32)
    { }

    // False when the one-row image could not be allocated.
    bool usable() const { return !flat_.isNull(); }

    // Blended a row at a time the pixels come out as blending the whole picture does.
    void make(int y)
    {
        // The painter draws with SourceOver, so each pixel's alpha is blended onto this white row.
        flat_.fill(Qt::white);
        {
            QPainter painter(&flat_);
            if (picture_.depth() == 32) {
                // Wraps the existing scanline in a one-row QImage without copying it; other depths
                // are copied out one row at a time.
                const QImage row(picture_.constScanLine(y), picture_.width(), 1,
                                 picture_.bytesPerLine(), picture_.format());
                painter.drawImage(0, 0, row);
            } else {
                painter.drawImage(0, 0, picture_.copy(0, y, picture_.width(), 1));
            }
        }
        const auto *pixels = reinterpret_cast<const QRgb *>(flat_.constScanLine(0));
        // out_ must hold width × factor × 3 bytes: with factor 2, pixel x fills bytes 6x to 6x +
        // 5.
        uchar *out = out_;
        for (int x = 0; x < picture_.width(); ++x) {
            const uchar rgb[3]
                = {uchar(qRed(pixels[x])), uchar(qGreen(pixels[x])), uchar(qBlue(pixels[x]))};
            for (int repeat = 0; repeat < factor_; ++repeat) {
                *out++ = rgb[0];
                *out++ = rgb[1];
                *out++ = rgb[2];
            }
        }
    }

private:
    // A reference, so the picture must outlive this RowSource.
    const QImage &picture_;
    int factor_;
    uchar *out_;
    QImage flat_;
};

struct Job
{
    jpeg_compress_struct cinfo;
    Errors errors;
    Target *target;
    RowSource *source;
    const QImage *picture;
    int factor;
    // Each of the factor pointers points to the same buffer, so one call can write that row
    // several times.
    JSAMPROW *rows; // factor pointers to the one enlarged row
    const QByteArray *profile; // the colour space's ICC profile, empty without one
    LongWork *work;
    bool cancelled;
};

// The toolkit's density: dots per inch unless dots per centimetre come out rounder.
void set_density(jpeg_compress_struct *cinfo, const QImage &picture)
{
    // Example: 3780 dots per metre is 96.012 per inch (error 0.024 over both axes) but 37.8 per cm
    // (error 1.016), so dots per inch are written as 96. At 2000 per metre, 50.8 per inch loses to
    // exactly 20 per cm.
    const qreal x = picture.dotsPerMeterX();
    const qreal y = picture.dotsPerMeterY();
    const qreal inch_error = qAbs(x * 2.54 / 100. - qRound(x * 2.54 / 100.))
        + qAbs(y * 2.54 / 100. - qRound(y * 2.54 / 100.));
    const qreal cm_error
        = (qAbs(x / 100. - qRound(x / 100.)) + qAbs(y / 100. - qRound(y / 100.))) * 2.54;
    if (inch_error < cm_error) {
        cinfo->density_unit = 1;
        cinfo->X_density = UINT16(qRound(x * 2.54 / 100.));
        cinfo->Y_density = UINT16(qRound(y * 2.54 / 100.));
    } else {
        cinfo->density_unit = 2;
        // Integer arithmetic: adding 50 before dividing by 100 rounds to the nearest dot per
        // centimetre.
        cinfo->X_density = UINT16((picture.dotsPerMeterX() + 50) / 100);
        cinfo->Y_density = UINT16((picture.dotsPerMeterY() + 50) / 100);
    }
}

// Nothing with a destructor lives in this frame: libjpeg's errors leave it by longjmp.
bool compress(Job *job)
{
    if (setjmp(job->errors.jump))
        return false;
    jpeg_compress_struct *cinfo = &job->cinfo;
    jpeg_create_compress(cinfo);
    cinfo->dest = job->target;
    // The enlarged size; only a band of it is ever in memory.
    cinfo->image_width = JDIMENSION(job->picture->width() * job->factor);
    cinfo->image_height = JDIMENSION(job->picture->height() * job->factor);
    cinfo->input_components = 3;
    cinfo->in_color_space = JCS_RGB;
    jpeg_set_defaults(cinfo);
    set_density(cinfo, *job->picture);
    jpeg_set_quality(cinfo, kQuality, TRUE);
    jpeg_start_compress(cinfo, TRUE);
    // In APP2 markers of at most 65519 bytes each, as the toolkit's writer embeds it.
    if (!job->profile->isEmpty())
        jpeg_write_icc_profile(cinfo, reinterpret_cast<const JOCTET *>(job->profile->constData()),
                               unsigned(job->profile->size()));
    const JDIMENSION factor = JDIMENSION(job->factor);
    // At least one row per call. If kPixelsAtOnce were 1,000,000 and the enlarged width 4000, 250
    // rows would go per call.
    const JDIMENSION at_once = qMax<JDIMENSION>(1, kPixelsAtOnce / cinfo->image_width);
    for (int y = 0; y < job->picture->height() && !job->target->failed && !job->cancelled; ++y) {
        job->source->make(y);
        JDIMENSION done = 0;
        while (done < factor && !job->cancelled) {
            // jpeg_write_scanlines returns the number of rows it took, and done advances by that
            // number into the row pointers.
            done += jpeg_write_scanlines(cinfo, job->rows + done, qMin(at_once, factor - done));
            // Reports enlarged rows finished out of the full height. A false return from end_unit
            // cancels, and work may be null.
            job->cancelled = job->work
                && !job->work->end_unit(qint64(y) * factor + done, cinfo->image_height);
        }
    }
    // The finish is skipped, so no end of image is written; jpeg_destroy_compress in the caller
    // discards the unfinished state.
    if (job->target->failed || job->cancelled)
        return true; // abandoned below
    jpeg_finish_compress(cinfo);
    return true;
}

} // namespace

EnlargedWrite write_enlarged_jpeg(const QImage &picture, int factor, QIODevice *device,
                                  LongWork *work)
{
    EnlargedWrite result;
    const size_t row_size = size_t(picture.width()) * size_t(factor) * 3;
    // nothrow allocations, so a lack of memory becomes an outcome rather than an exception.
    std::unique_ptr<uchar[]> row(new (std::nothrow) uchar[row_size]);
    std::unique_ptr<Target> target(new (std::nothrow) Target);
    std::unique_ptr<Job> job(new (std::nothrow) Job {});
    if (!row || !target || !job) {
        result.outcome = EnlargedWrite::OutOfMemory;
        return result;
    }
    const QByteArray profile = picture.colorSpace().iccProfile();
    RowSource source(picture, factor, row.get());
    // All factor entries point to the single row buffer that source fills.
    std::vector<JSAMPROW> rows(size_t(factor), row.get());
    if (!source.usable()) {
        result.outcome = EnlargedWrite::OutOfMemory;
        return result;
    }

    target->device = device;
    target->init_destination = start_target;
    target->empty_output_buffer = empty_target;
    target->term_destination = end_target;
    target->next_output_byte = target->buffer;
    target->free_in_buffer = kOutBytes;
    // The error manager must be in place before jpeg_create_compress in compress, which may
    // already report errors through it.
    job->cinfo.err = jpeg_std_error(&job->errors);
    job->errors.error_exit = leave_on_error;
    job->errors.output_message = keep_quiet;
    job->target = target.get();
    job->source = &source;
    job->picture = &picture;
    job->factor = factor;
    job->rows = rows.data();
    job->profile = &profile;
    job->work = work;
    job->cancelled = false;

    const bool finished = compress(job.get());
    // Runs whether compress returned normally or by longjmp, freeing libjpeg's memory in both
    // cases.
    jpeg_destroy_compress(&job->cinfo);
    // An encoder error takes precedence over a device failure, and a device failure over a
    // cancellation. With none of them, the default result is returned.
    if (!finished) {
        result.outcome = EnlargedWrite::EncoderFailed;
        result.reason = QString::fromLocal8Bit(job->errors.message);
    } else if (target->failed) {
        result.outcome = EnlargedWrite::DeviceFailed;
    } else if (job->cancelled) {
        result.outcome = EnlargedWrite::Cancelled;
    }
    return result;
}
