#include "decoding/canvas_decoder.h"

#include "core/canvas_limits.h"
#include "core/memory_budget.h"
#include "core/reader_allocation_limit.h"
#include "decoding/image_structure.h"
#include "decoding/picture_metadata.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <QRegion>

#include <algorithm>

namespace {

void set_reason(QString *reason, const QString &text)
{
    if (reason)
        *reason = text;
}

bool is_canvas_format(QImage::Format format)
{
    return format == QImage::Format_ARGB32 || format == QImage::Format_RGB32;
}

bool within_sides(const QSize &size)
{
    return size.width() >= 1 && size.height() >= 1 && size.width() <= max_canvas_side
        && size.height() <= max_canvas_side;
}

QString too_large(const QSize &size)
{
    return QStringLiteral("The picture is %1 x %2 pixels, too large to open.")
        .arg(size.width())
        .arg(size.height());
}

// Whether the picture a file announces fits: no side beyond what a new canvas may have,
// the file's bytes, the decoded picture, its converted copy and what the decoder keeps
// beside them within the memory budget, and then the editor for it.
bool fits_in_memory(const ImageStructure &structure, qint64 file_bytes)
{
    const QSize size = structure.size;
    if (!within_sides(size))
        return false;
    const qint64 pixels = qint64(size.width()) * size.height();
    const qint64 decoding = file_bytes + pixels * (structure.decoded_bytes_per_pixel + 4)
        + structure.decoder_extra_bytes;
    return decoding <= picture_memory_budget() && canvas_fits_in_memory(size);
}

// The picture with everything outside `defined` painted in `background`.
QImage with_background(const QImage &picture, const QRect &defined, const QColor &background)
{
    QImage painted = picture.convertToFormat(background.alpha() == 255 && !picture.hasAlphaChannel()
                                                 ? QImage::Format_RGB32
                                                 : QImage::Format_ARGB32);
    if (painted.isNull())
        return painted;
    QPainter painter(&painted);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    const QRegion outside = QRegion(painted.rect()).subtracted(QRegion(defined));
    for (const QRect &part : outside)
        painter.fillRect(part, background);
    return painted;
}

QString reader_failure(const QImageReader &reader)
{
    if (reader.error() == QImageReader::UnsupportedFormatError)
        return QStringLiteral("It is not a picture in a format this computer reads.");
    const QString why = reader.errorString();
    return why.isEmpty() ? QStringLiteral("It is not a readable image.") : why + QLatin1Char('.');
}

} // namespace

QImage decode_canvas_image(const QByteArray &bytes, QString *reason,
                           const PictureAllocator &allocate)
{
    ImageStructure structure = read_image_structure(bytes);
    if (structure.size.isValid() && !fits_in_memory(structure, bytes.size())) {
        set_reason(reason, too_large(structure.size));
        return QImage();
    }
    if (structure.refused()) {
        set_reason(reason, structure.refusal);
        return QImage();
    }

    // A format whose structure was checked is read by its own reader and no other; any
    // other content goes to whichever reader recognises it.
    const bool checked = !structure.format.isEmpty();
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, structure.format);
    reader.setAutoDetectImageFormat(!checked);
    reader.setDecideFormatFromContent(!checked);
    // Room for the largest canvas decoded at 16 bits a channel, within the budget.
    const ReaderAllocationLimit limit(
        std::min(qint64(max_canvas_side) * max_canvas_side * 8, picture_memory_budget()));
    if (!reader.canRead() || (checked && reader.format() != structure.format)) {
        set_reason(reason, reader_failure(reader));
        return QImage();
    }
    if (!checked) {
        // Only the reader knows this format's header: what it announces is checked as a
        // checked format's would be, and what it decodes below again.
        structure.size = reader.size();
        structure.decoded_bytes_per_pixel = 8; // up to 16 bits a channel
        if (structure.size.isValid() && !fits_in_memory(structure, bytes.size())) {
            set_reason(reason, too_large(structure.size));
            return QImage();
        }
    }

    QImage picture;
    if (allocate && structure.size.isValid() && structure.defined_area.isNull()
        && is_canvas_format(reader.imageFormat()))
        picture = allocate(structure.size, reader.imageFormat());
    if (!reader.read(&picture) || picture.isNull()) {
        set_reason(reason, reader_failure(reader));
        return QImage();
    }

    // What was decoded, not only what the header said, must be what was checked.
    if (structure.size.isValid() && picture.size() != structure.size) {
        set_reason(reason,
                   QStringLiteral("The picture is %1 x %2 pixels, not the %3 x %4 its header "
                                  "says.")
                       .arg(picture.width())
                       .arg(picture.height())
                       .arg(structure.size.width())
                       .arg(structure.size.height()));
        return QImage();
    }
    const qint64 checked_bytes
        = qint64(picture.width()) * picture.height() * structure.decoded_bytes_per_pixel;
    if (!structure.size.isValid()) {
        structure.size = picture.size();
        if (!fits_in_memory(structure, bytes.size())) {
            set_reason(reason, too_large(picture.size()));
            return QImage();
        }
    } else if (picture.sizeInBytes() > checked_bytes) {
        set_reason(reason, QStringLiteral("The picture takes more memory than its header says."));
        return QImage();
    }

    if (!structure.defined_area.isNull())
        picture = with_background(picture, structure.defined_area, structure.background);
    if (picture.isNull()) {
        set_reason(reason, QStringLiteral("There is not enough memory to open it."));
        return QImage();
    }

    // The painter cannot draw on indexed pictures, single pixels cannot be set on
    // indexed and one-bit ones, and greyscale ones read a written colour back as a grey,
    // so that a fill could run forever: the tools get 32-bit pictures only.
    if (!is_canvas_format(picture.format())) {
        picture = picture.convertToFormat(picture.hasAlphaChannel() ? QImage::Format_ARGB32
                                                                    : QImage::Format_RGB32);
        if (picture.isNull()) {
            set_reason(reason, QStringLiteral("There is not enough memory to open it."));
            return QImage();
        }
    }
    drop_unkept_metadata(&picture);
    return picture;
}
