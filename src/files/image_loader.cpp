#include "files/image_loader.h"

#include "core/canvas_limits.h"
#include "core/memory_budget.h"
#include "core/reader_allocation_limit.h"
#include "files/image_structure.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QRegion>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Opens path only when it is, after following links, a regular file. Opening a named
// pipe or a device could block forever or have side effects, so those are refused
// before any open(); the descriptor is checked again in case the path changed since.
bool open_regular_file(const QString &path, QFile *file, QString *reason)
{
    const QFileInfo info(path);
    if (!info.exists()) {
        set_reason(reason,
                   info.isSymLink()
                       ? QStringLiteral("The link leads nowhere (its target is missing or it "
                                        "points back at itself).")
                       : QStringLiteral("The file does not exist."));
        return false;
    }
    const QString target_path = info.canonicalFilePath();
    const QFileInfo target(target_path);
    if (target_path.isEmpty() || target.isDir()) {
        set_reason(reason,
                   target.isDir() ? QStringLiteral("It is a folder, not an image file.")
                                  : QStringLiteral("The file does not exist."));
        return false;
    }
    struct stat status;
    const QByteArray native_path = QFile::encodeName(target_path);
    if (!target.isFile() || ::stat(native_path.constData(), &status) != 0
        || !S_ISREG(status.st_mode)) {
        set_reason(reason, QStringLiteral("It is not a regular file."));
        return false;
    }

    const int fd = ::open(native_path.constData(),
                          O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        set_reason(reason, QString::fromLocal8Bit(std::strerror(errno)) + QLatin1Char('.'));
        return false;
    }
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        set_reason(reason, QStringLiteral("It is not a regular file."));
        return false;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (!file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        set_reason(reason, file->errorString());
        return false;
    }
    return true;
}

QString too_large(const QSize &size)
{
    return QStringLiteral("The picture is %1 x %2 pixels, too large to open.")
        .arg(size.width())
        .arg(size.height());
}

// Whether the picture a file's structure announces fits: no side beyond what a new
// canvas may have, the file's bytes, the decoded picture, its converted copy and what
// the decoder keeps beside them within the memory budget, and then the editor for it.
bool fits_in_memory(const ImageStructure &structure, qint64 file_bytes)
{
    const QSize size = structure.size;
    if (size.width() < 1 || size.height() < 1 || size.width() > max_canvas_side
        || size.height() > max_canvas_side)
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

} // namespace

QImage load_canvas_image(const QString &path, QString *reason)
{
    QFile file;
    if (!open_regular_file(path, &file, reason))
        return QImage();
    // The whole file is held while it is decoded; decode_canvas_image counts it.
    if (file.size() > picture_memory_budget()) {
        set_reason(reason, QStringLiteral("The file is too large to open."));
        return QImage();
    }
    const QByteArray bytes = file.readAll();
    if (bytes.size() != file.size()) { // a read error, or the file changed meanwhile
        set_reason(reason, QStringLiteral("The file could not be read whole."));
        return QImage();
    }
    return decode_canvas_image(bytes, reason);
}

QImage decode_canvas_image(const QByteArray &bytes, QString *reason)
{
    const ImageStructure structure = read_image_structure(bytes);
    if (structure.size.isValid() && !fits_in_memory(structure, bytes.size())) {
        set_reason(reason, too_large(structure.size));
        return QImage();
    }
    if (structure.refused()) {
        set_reason(reason, structure.refusal);
        return QImage();
    }

    // The reader of the format the content showed, and no other: whatever image plugins
    // the machine has, only the four documented formats are decoded.
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, structure.format);
    reader.setAutoDetectImageFormat(false);
    QImage picture;
    {
        // Room for the largest canvas decoded at 16 bits a channel, within the budget.
        const ReaderAllocationLimit limit(
            std::min(qint64(max_canvas_side) * max_canvas_side * 8, picture_memory_budget()));
        if (reader.format() != structure.format || !reader.read(&picture) || picture.isNull()) {
            const QString why = reader.errorString();
            set_reason(reason,
                       why.isEmpty() ? QStringLiteral("It is not a readable image.")
                                     : why + QLatin1Char('.'));
            return QImage();
        }
    }
    // What was decoded, not only what the header said, must be what was checked.
    const qint64 checked_bytes = qint64(structure.size.width()) * structure.size.height()
        * structure.decoded_bytes_per_pixel;
    if (picture.size() != structure.size || picture.sizeInBytes() > checked_bytes) {
        set_reason(reason,
                   QStringLiteral("The picture is %1 x %2 pixels, not the %3 x %4 its header "
                                  "says.")
                       .arg(picture.width())
                       .arg(picture.height())
                       .arg(structure.size.width())
                       .arg(structure.size.height()));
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
    return picture;
}
