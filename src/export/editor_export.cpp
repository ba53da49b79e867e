#include "canvas/editor.h"

#include "interaction/long_work.h"
#include "core/memory_budget.h"
#include "interaction/plain_message_box.h"
#include "export/enlarged_writers.h"
#include "export/save_image_dialog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QInputDialog>
#include <QMessageBox>
#include <QSaveFile>

namespace {

// The longest side each file may have: libjpeg's own limit, and libpng's default limit
// for the header's width and height (readers built on it refuse the file beyond it).
constexpr qint64 kJpegMaxSide = 65500;
constexpr qint64 kPngMaxSide = 1000000;

// A reason fit to show: Qt's devices and writers say "Unknown error" when they were given
// none, which tells the user nothing.
QString reason_or(const QString &reason, const QString &fallback)
{
    const QString unknown = QCoreApplication::translate("QIODevice", "Unknown error");
    return reason.isEmpty() || reason == unknown ? fallback : reason;
}

// Why the file could not be made, written or put in place, in the system's words as a
// sentence.
QString cause_of(const QFileDevice &file,
                 const QString &fallback = QStringLiteral("The file could not be written."))
{
    const QString cause = reason_or(file.errorString(), QString());
    if (cause.isEmpty())
        return fallback;
    return cause.endsWith(u'.') ? cause : cause + u'.';
}

// Not exec(): the export is over and nothing waits for the answer, so the box must not
// hold up the caller.
void tell(QWidget *parent, const QString &title, const QString &text,
          const QString &details = QString())
{
    QMessageBox *box = plain_information_box(parent, title, text, details);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void say_save_canceled(QWidget *parent)
{
    QMessageBox::information(parent, QStringLiteral("Save Canceled"),
                             QStringLiteral("The save operation was canceled."));
}

enum class Exported { Nothing, Png, Jpeg };

// What the name's ending makes of the file, by an exact, case-sensitive test.
Exported exported_as(const QString &file_path)
{
    if (file_path.endsWith(QLatin1String(".png")))
        return Exported::Png;
    if (file_path.endsWith(QLatin1String(".jpg")) || file_path.endsWith(QLatin1String(".jpeg")))
        return Exported::Jpeg;
    return Exported::Nothing;
}

void say_nothing_exported(QWidget *parent, const QString &file_path)
{
    tell(parent, QStringLiteral("Nothing Exported"),
         QStringLiteral("Nothing was written to %1.").arg(file_path),
         QStringLiteral("The file name must end in .png, .jpg or .jpeg (in lower case)."));
}

} // namespace

void PixelArtEditor::open_save_dialog()
{
    const QString start_directory = last_directory.isEmpty() ? QDir::currentPath() : last_directory;
    const QString file_path
        = ask_save_image_path(this, QDir(start_directory).filePath(QStringLiteral("untitled")));
    if (file_path.isEmpty())
        return;

    // Remembered even if the scale is not confirmed, so the next dialog starts there.
    last_directory = QFileInfo(file_path).absolutePath();
    // A name that writes nothing is said at once, not after the scale is asked for.
    if (exported_as(file_path) == Exported::Nothing) {
        say_nothing_exported(this, file_path);
        return;
    }

    bool ok = false;
    const int scale_factor = QInputDialog::getInt(
        this, QStringLiteral("Scale Factor"),
        QStringLiteral("Enter the scale factor (e.g., 1 for normal size, 20 for large):"), 1, 1,
        100, 1, &ok);
    if (ok)
        export_canvas(file_path, scale_factor);
    else
        say_save_canceled(this);
}

void PixelArtEditor::export_canvas(const QString &file_path, int scale_factor)
{
    const QString failed_title = QStringLiteral("Export Failed");
    const QString cannot_write = QStringLiteral("Cannot write %1.").arg(file_path);

    const Exported type = exported_as(file_path);
    if (type == Exported::Nothing) {
        say_nothing_exported(this, file_path);
        return;
    }
    const bool png = type == Exported::Png;
    const bool jpeg = !png;
    if (scale_factor < 1) {
        tell(this, failed_title, cannot_write,
             QStringLiteral("The scale factor must be at least 1."));
        return;
    }

    // Refuse before any work what the writer would refuse after the enlargement, and an
    // enlargement that alone would not fit the memory budget.
    const qint64 out_width = qint64(image.width()) * scale_factor;
    const qint64 out_height = qint64(image.height()) * scale_factor;
    const QString size_text = QStringLiteral("%1 x %2").arg(out_width).arg(out_height);
    const qint64 max_side = jpeg ? kJpegMaxSide : kPngMaxSide;
    if (out_width > max_side || out_height > max_side) {
        tell(this, failed_title, cannot_write,
             QStringLiteral("At scale %1 the picture would be %2 pixels; a %3 file can be at "
                            "most %4 pixels on a side.")
                 .arg(scale_factor)
                 .arg(size_text)
                 .arg(jpeg ? QStringLiteral("JPEG") : QStringLiteral("PNG"))
                 .arg(max_side));
        return;
    }
    // Rows are enlarged and written a band at a time, so only the writer's rows need room.
    if (enlarged_writer_bytes(out_width) > picture_memory_budget()) {
        tell(this, failed_title, cannot_write,
             QStringLiteral("At scale %1 the picture would be %2 pixels, too large for memory.")
                 .arg(scale_factor)
                 .arg(size_text));
        return;
    }

    // Written beside the target and renamed over it only when complete, so a failure
    // never leaves a broken file in place of an existing picture. The unfinished
    // temporary file goes with the QSaveFile. Unbuffered, so that a write the device
    // refuses fails at once with its cause, and no bytes wait for a flush whose failure
    // the toolkit's commit() would not notice.
    QSaveFile file(file_path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        tell(this, failed_title, cannot_write, cause_of(file));
        return;
    }
    EnlargedWrite written;
    {
        // The picture as it was asked for: whatever runs between slices cannot change it.
        const QImage picture = image;
        LongWork work(window(),
                      QStringLiteral("Exporting %1\u2026").arg(QFileInfo(file_path).fileName()));
        written = png ? write_enlarged_png(picture, scale_factor, &file, &work)
                      : write_enlarged_jpeg(picture, scale_factor, &file, &work);
    }
    switch (written.outcome) {
    case EnlargedWrite::Written:
        if (file.commit())
            return;
        // The toolkit gives no reason when the finished file could not take the temporary
        // name it moves to before it replaces an earlier file.
        tell(this, failed_title, cannot_write,
             cause_of(file, QStringLiteral("The finished file could not be given its name.")));
        return;
    case EnlargedWrite::DeviceFailed:
        break;
    case EnlargedWrite::OutOfMemory:
        tell(this, failed_title, cannot_write,
             QStringLiteral("There is not enough memory for a %1 picture.").arg(size_text));
        return;
    case EnlargedWrite::Cancelled:
        // Nothing of it is left: the file at the path stays as it was.
        file.cancelWriting();
        file.commit();
        say_save_canceled(this);
        return;
    case EnlargedWrite::EncoderFailed:
        tell(this, failed_title, cannot_write,
             reason_or(written.reason,
                       QStringLiteral("The %1 writer could not encode a %2 picture.")
                           .arg(png ? QStringLiteral("PNG") : QStringLiteral("JPEG"), size_text)));
        return;
    }
    tell(this, failed_title, cannot_write, cause_of(file));
}
