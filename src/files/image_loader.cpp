#include "files/image_loader.h"

#include "core/canvas_limits.h"
#include "core/memory_budget.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>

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

// Whether a picture of this size, decoded in this format, fits: no side beyond what a
// new canvas may have, so nothing larger than the largest new canvas, and the decoded
// picture together with its converted copy within the memory budget.
bool fits_in_memory(const QSize &size, QImage::Format decoded_format)
{
    if (size.width() < 1 || size.height() < 1 || size.width() > max_canvas_side
        || size.height() > max_canvas_side)
        return false;
    const qint64 pixels = qint64(size.width()) * size.height();
    int decoded_bytes_per_pixel = 4;
    if (decoded_format != QImage::Format_Invalid)
        decoded_bytes_per_pixel
            = std::max(4, QImage::toPixelFormat(decoded_format).bitsPerPixel() / 8);
    const qint64 decoded_bytes = pixels * decoded_bytes_per_pixel;
    const qint64 converted_bytes = is_canvas_format(decoded_format) ? 0 : pixels * 4;
    return decoded_bytes + converted_bytes <= picture_memory_budget();
}

// Qt's reader refuses pictures above 128 MB by default, less than a canvas the program
// can create; while it reads, its limit follows the program's own checks instead.
class ReaderLimit
{
public:
    ReaderLimit()
        : saved_(QImageReader::allocationLimit())
    {
        // Room for the largest canvas decoded at 16 bits a channel, within the budget.
        const qint64 largest_canvas = qint64(max_canvas_side) * max_canvas_side * 8;
        const qint64 limit_mb = std::min(largest_canvas, picture_memory_budget()) >> 20;
        if (saved_ != 0 && saved_ < limit_mb)
            QImageReader::setAllocationLimit(int(limit_mb));
    }
    ~ReaderLimit() { QImageReader::setAllocationLimit(saved_); }
    ReaderLimit(const ReaderLimit &) = delete;
    ReaderLimit &operator=(const ReaderLimit &) = delete;

private:
    int saved_;
};

} // namespace

QImage load_canvas_image(const QString &path, QString *reason)
{
    QFile file;
    if (!open_regular_file(path, &file, reason))
        return QImage();

    // The content decides, so that a PNG named .jpg still opens; the suffix is asked only
    // for formats that have no signature to recognise.
    QImageReader reader(&file);
    if (!reader.canRead()) {
        file.seek(0);
        reader.setDevice(&file);
        reader.setFormat(QFileInfo(path).suffix().toLower().toLatin1());
    }
    const QSize announced = reader.size();
    if (announced.isValid() && !fits_in_memory(announced, reader.imageFormat())) {
        set_reason(reason, too_large(announced));
        return QImage();
    }

    QImage picture;
    const ReaderLimit limit;
    if (!reader.read(&picture) || picture.isNull()) {
        const QString why = reader.errorString();
        set_reason(reason,
                   why.isEmpty() ? QStringLiteral("It is not a readable image.")
                                 : why + QLatin1Char('.'));
        return QImage();
    }
    if (!fits_in_memory(picture.size(), picture.format())) {
        set_reason(reason, too_large(picture.size()));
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
