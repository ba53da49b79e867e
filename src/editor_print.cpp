/*
 * Prints a picture on a USB receipt printer. print_image opens a libusb context, takes the first
 * device matching the fixed IDs and detaches any kernel driver. It then claims the interface and
 * picks a bulk OUT endpoint. Next it sizes the picture to the printer width, passes it through an
 * in-memory PNG and wraps it in an ESC/POS job. Finally it sends the job in one bulk transfer.
 * Progress goes to stdout through say, and failures go to stderr through complain or write_line.
 * The helpers in the receipt namespace do the sizing and the job bytes.
 */
#include "editor.h"

#include "escpos/escpos_encoder.h"
#include "escpos/receipt.h"
#include "usb/usb_printer.h"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>

#include <algorithm>
#include <cstdio>
#include <limits>

namespace {

constexpr uint16_t VENDOR_ID = 0x0416;
constexpr uint16_t PRODUCT_ID = 0x5011;
constexpr int interface_number = 0;
constexpr unsigned char endpoint_address = 0x03;

void write_line(std::FILE *stream, const QString &line)
{
    // The newline is appended and stdout or stderr is flushed, so each message appears whole even
    // when both streams share a terminal.
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

void say(const QString &line)
{
    write_line(stdout, line);
}

void complain(const QString &what, int usb_error)
{
    write_line(stderr,
               QStringLiteral("Print failed: %1: %2").arg(what, usb::error_text(usb_error)));
}

// enlarge copies pixels as 32-bit words, so other depths are converted first, to ARGB32 when there
// is an alpha channel and to RGB32 otherwise.
QImage to_32_bit(const QImage &picture)
{
    if (picture.depth() == 32)
        return picture;
    return picture.convertToFormat(picture.hasAlphaChannel() ? QImage::Format_ARGB32
                                                             : QImage::Format_RGB32);
}

} // namespace

namespace receipt {

// Returns the largest factor, from scale_factor downwards, that keeps the enlarged pixel count
// within max_enlarged_pixels. Canvases at least enlargement_threshold wide, and empty ones, get 1.
// For example, 10 x 10 with scale_factor 8 and a cap of 3000 tries 6400, 4900 and 3600, then
// settles on 5 (2500).
int enlargement_for(const QSize &canvas)
{
    if (canvas.width() >= enlargement_threshold || canvas.isEmpty())
        return 1;
    const qint64 pixels = qint64(canvas.width()) * canvas.height();
    int factor = scale_factor;
    while (factor > 1 && pixels * factor * factor > max_enlarged_pixels)
        --factor;
    return factor;
}

// A null picture or a factor of 1 or less comes back unchanged. A null result means the enlarged
// image could not be allocated.
QImage enlarge(const QImage &picture, int factor)
{
    if (picture.isNull() || factor <= 1)
        return picture;
    const QImage source = to_32_bit(picture);
    QImage result(source.width() * factor, source.height() * factor, source.format());
    if (result.isNull())
        return result;
    const qsizetype row_bytes = qsizetype(result.width()) * 4;
    for (int y = 0; y < source.height(); ++y) {
        const auto *in = reinterpret_cast<const quint32 *>(source.constScanLine(y));
        auto *first = reinterpret_cast<quint32 *>(result.scanLine(y * factor));
        // With factor 3, source pixel x = 2 fills columns 6 to 8 of row 3y.
        for (int x = 0; x < source.width(); ++x)
            std::fill_n(first + qsizetype(x) * factor, factor, in[x]);
        // The remaining factor - 1 rows are byte copies of the first one; row_bytes is the width
        // times 4 bytes per 32-bit pixel.
        for (int copy = 1; copy < factor; ++copy)
            std::copy_n(reinterpret_cast<const uchar *>(first), row_bytes,
                        result.scanLine(y * factor + copy));
    }
    return result;
}

// Fixes the width at printer_width and scales the height in proportion, truncating toward zero.
// With a printer_width of 384, a 32 x 16 picture gives 192, and 1000 x 1 gives 0.384, which
// becomes 0. A height of 0 means the picture cannot be printed. Absurd heights are capped at
// INT_MAX, which max_print_rows then refuses.
QSize print_box(const QSize &picture)
{
    if (picture.width() <= 0 || picture.height() <= 0)
        return QSize(printer_width, 0);
    const double height = picture.height() * (double(printer_width) / picture.width());
    return QSize(printer_width, int(std::min(height, double(std::numeric_limits<int>::max()))));
}

// Returns a null image for any box print_image would refuse, so it never scales to an unbounded
// height.
QImage scale_for_print(const QImage &picture)
{
    const QSize box = print_box(picture.size());
    if (box.height() <= 0 || box.height() > max_print_rows)
        return QImage();
    return picture.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

// Encodes to PNG in a memory buffer and decodes it again, so the printable image is whatever Qt's
// PNG reader makes of the picture. A failed write or read gives a null image.
QImage through_png(const QImage &picture)
{
    QByteArray png;
    {
        // The inner scope ends the writer and its buffer before the bytes are read back.
        QBuffer out(&png);
        out.open(QIODevice::WriteOnly);
        QImageWriter writer(&out, "png");
        // The data never leaves memory: deflate as lightly as possible.
        writer.setCompression(0);
        if (!writer.write(picture))
            return QImage();
    }
    QBuffer in(&png);
    in.open(QIODevice::ReadOnly);
    QImageReader reader(&in, "png");
    return reader.read();
}

QByteArray compose(const QImage &printable)
{
    // 47 '#' characters plus a newline, printed above and below the picture.
    const QByteArray frame = QByteArray(47, '#') + '\n';
    EscPosEncoder job;
    job.initialise()
        .text(frame)
        .text("\n")
        .image(printable)
        .text("\n")
        .text(frame)
        .text("### Thanks for using Marvek's pixel editor. ###\n")
        .cut();
    return job.bytes();
}

} // namespace receipt

// With a null source the editor prints its own canvas.
void PixelArtEditor::print_pic(PixelArtEditor *source)
{
    print_image((source ? source : this)->image);
}

void PixelArtEditor::print_image(const QImage &picture)
{

    // The context, device and claim are locals, destroyed in reverse order of declaration on every
    // return: the claim first, then the device, then the context.
    const usb::Context context;
    if (context.error() != 0) {
        complain(QStringLiteral("could not start libusb"), context.error());
        return;
    }

    usb::OpenedDevice printer = usb::open_first(context, VENDOR_ID, PRODUCT_ID);
    // LIBUSB_ERROR_NOT_FOUND with no failed step means no matching device, which is reported as a
    // plain message rather than a failure.
    if (printer.error == LIBUSB_ERROR_NOT_FOUND && !printer.failed_step) {
        say(QStringLiteral("No USB device found."));
        return;
    }
    if (printer.error != 0) {
        QString what = QString::fromLatin1(printer.failed_step);
        if (!printer.description.isEmpty())
            what += QStringLiteral(" (%1)").arg(printer.description);
        complain(QStringLiteral("could not ") + what, printer.error);
        return;
    }
    say(QStringLiteral("Device found: ") + printer.description);
    libusb_device_handle *handle = printer.handle.get();

    // The kernel's printer driver holds the interface until it is detached. A driver
    // that is already gone is no reason to stop.
    const int active = libusb_kernel_driver_active(handle, interface_number);
    // 1 means a driver is bound. 0 means none is bound, so nothing is done. Other negative results
    // stop the print, except LIBUSB_ERROR_NOT_FOUND.
    if (active == 1) {
        const int detached = libusb_detach_kernel_driver(handle, interface_number);
        if (detached == 0) {
            say(QStringLiteral("Kernel driver detached."));
        } else if (detached != LIBUSB_ERROR_NOT_FOUND) {
            complain(QStringLiteral("could not detach the kernel driver"), detached);
            return;
        }
    } else if (active < 0 && active != LIBUSB_ERROR_NOT_FOUND) {
        complain(QStringLiteral("could not ask for the kernel driver"), active);
        return;
    }

    const usb::ClaimedInterface claim(handle, interface_number);
    // A busy interface, usually held by another program, is reported on stdout rather than as a
    // failure.
    if (claim.error() == LIBUSB_ERROR_BUSY) {
        say(QStringLiteral("Could not claim interface %1: %2")
                .arg(interface_number)
                .arg(usb::error_text(claim.error())));
        return;
    }
    if (claim.error() != 0) {
        complain(QStringLiteral("could not claim interface %1").arg(interface_number),
                 claim.error());
        return;
    }

    const usb::EndpointChoice endpoint
        = usb::choose_bulk_out(handle, interface_number, endpoint_address);
    // An interface without any bulk OUT endpoint cannot take the job at all.
    if (endpoint.error == LIBUSB_ERROR_NOT_FOUND) {
        write_line(stderr,
                   QStringLiteral("Print failed: interface %1 has no bulk OUT endpoint.")
                       .arg(interface_number));
        return;
    }
    if (endpoint.error != 0) {
        // Without the descriptor, trust the printer's documented endpoint.
        complain(QStringLiteral("could not read the configuration, using endpoint 0x%1")
                     .arg(endpoint_address, 2, 16, QLatin1Char('0')),
                 endpoint.error);
    } else if (!endpoint.wanted) {
        // The width 2, base 16 and '0' fill arguments print 3 as 03.
        say(QStringLiteral("Endpoint 0x%1 not found on interface %2, using bulk OUT endpoint "
                           "0x%3.")
                .arg(endpoint_address, 2, 16, QLatin1Char('0'))
                .arg(interface_number)
                .arg(endpoint.address, 2, 16, QLatin1Char('0')));
    }

    // Both size checks run before scaling, so a picture that would make an overlong receipt is
    // never enlarged in memory.
    const QSize box = receipt::print_box(picture.size());
    if (box.height() <= 0) {
        say(QStringLiteral("Cannot print: a %1 x %2 picture is less than one dot high at %3 "
                           "dots wide.")
                .arg(picture.width())
                .arg(picture.height())
                .arg(receipt::printer_width));
        return;
    }
    if (box.height() > receipt::max_print_rows) {
        say(QStringLiteral("Cannot print: a %1 x %2 picture would be %3 dots long; the "
                           "longest receipt is %4 dots.")
                .arg(picture.width())
                .arg(picture.height())
                .arg(box.height())
                .arg(receipt::max_print_rows));
        return;
    }
    const QImage printable = receipt::through_png(receipt::scale_for_print(picture));
    if (printable.isNull()) {
        write_line(stderr, QStringLiteral("Print failed: the picture could not be prepared."));
        return;
    }
    const QByteArray job = receipt::compose(printable);

    // The timeout grows with the job's size.
    const unsigned timeout_ms = usb::print_transfer_timeout().for_bytes(job.size());
    const usb::TransferResult sent = usb::bulk_write(handle, endpoint.address, job, timeout_ms);
    if (sent.error != 0) {
        write_line(stderr,
                   QStringLiteral("Print failed: the transfer to the printer stopped after %1 of "
                                  "%2 bytes: %3")
                       .arg(sent.transferred)
                       .arg(job.size())
                       .arg(usb::error_text(sent.error)));
        return;
    }
    // A transfer can end without an error and still leave bytes unsent; that case is caught here.
    if (sent.transferred != job.size()) {
        write_line(stderr,
                   QStringLiteral("Print failed: the printer took only %1 of %2 bytes.")
                       .arg(sent.transferred)
                       .arg(job.size()));
        return;
    }
    say(QStringLiteral("Printed successfully."));
}
