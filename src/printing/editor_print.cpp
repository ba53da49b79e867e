#include "canvas/editor.h"

#include "printing/escpos/receipt.h"
#include "printing/usb/usb_printer.h"

#include <cstdio>

namespace {

constexpr uint16_t VENDOR_ID = 0x0416;
constexpr uint16_t PRODUCT_ID = 0x5011;
constexpr int interface_number = 0;
constexpr unsigned char endpoint_address = 0x03;
constexpr char udev_rule_file[] = "60-marvek-pixel-editor-printer.rules";
constexpr char udev_rule_section[] = "Letting a normal user reach the printer";

void write_line(std::FILE *stream, const QString &line)
{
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

} // namespace

void PixelArtEditor::print_pic(PixelArtEditor *source)
{
    print_image((source ? source : this)->image);
}

void PixelArtEditor::print_image(const QImage &picture)
{
    const usb::Context context;
    if (context.error() != 0) {
        complain(QStringLiteral("could not start libusb"), context.error());
        return;
    }

    usb::OpenedDevice printer = usb::open_first(context, VENDOR_ID, PRODUCT_ID);
    if (printer.error == LIBUSB_ERROR_NOT_FOUND && !printer.failed_step) {
        say(QStringLiteral("No USB device found."));
        return;
    }
    if (printer.error != 0) {
        QString what = QString::fromLatin1(printer.failed_step);
        if (!printer.description.isEmpty())
            what += QStringLiteral(" (%1)").arg(printer.description);
        QString line = QStringLiteral("Print failed: could not %1: %2")
                           .arg(what, usb::error_text(printer.error));
        // Without the udev rule only root may open the printer: the usual first failure.
        if (printer.error == LIBUSB_ERROR_ACCESS)
            line += QStringLiteral(". A normal user needs the udev rule %1 to reach the "
                                   "printer: see \"%2\" in the README.")
                        .arg(QLatin1String(udev_rule_file), QLatin1String(udev_rule_section));
        write_line(stderr, line);
        return;
    }
    say(QStringLiteral("Device found: ") + printer.description);
    libusb_device_handle *handle = printer.handle.get();

    // The kernel's printer driver holds the interface until it is detached. A driver
    // that is already gone is no reason to stop.
    const int active = libusb_kernel_driver_active(handle, interface_number);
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
    if (endpoint.missing) {
        write_line(stderr,
                   QStringLiteral("Print failed: interface %1 has no bulk OUT endpoint.")
                       .arg(interface_number));
        return;
    }
    if (endpoint.error != 0) {
        // Without the descriptor, trust the printer's documented endpoint. Not a failure
        // of the print, so not said as one.
        write_line(stderr,
                   QStringLiteral("Could not read the printer's configuration (%1); sending to "
                                  "endpoint 0x%2.")
                       .arg(usb::error_text(endpoint.error))
                       .arg(endpoint_address, 2, 16, QLatin1Char('0')));
    } else if (!endpoint.wanted) {
        say(QStringLiteral("Endpoint 0x%1 not found on interface %2, using bulk OUT endpoint "
                           "0x%3.")
                .arg(endpoint_address, 2, 16, QLatin1Char('0'))
                .arg(interface_number)
                .arg(endpoint.address, 2, 16, QLatin1Char('0')));
    }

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
    const receipt::Job job = receipt::compose_job(printable);

    const unsigned timeout_ms = usb::print_transfer_timeout().for_bytes(job.bytes.size());
    const usb::TransferResult sent
        = usb::bulk_write(handle, endpoint.address, job.bytes, timeout_ms);
    if (sent.error == 0 && sent.transferred == job.bytes.size()) {
        say(QStringLiteral("Printed successfully."));
        return;
    }

    QString line = sent.error != 0
        ? QStringLiteral("Print failed: the transfer to the printer stopped after %1 of %2 "
                         "bytes: %3.")
              .arg(sent.transferred)
              .arg(job.bytes.size())
              .arg(usb::error_text(sent.error))
        : QStringLiteral("Print failed: the printer took only %1 of %2 bytes.")
              .arg(sent.transferred)
              .arg(job.bytes.size());
    // The printer counts the dots a raster block announced and takes the bytes that follow
    // as the rest of them, whatever they are; nothing sent later can tell it otherwise.
    if (job.ends_inside_raster(sent.transferred))
        line += QStringLiteral(" It stopped inside the picture, so the printer may print the "
                               "start of the next job as dots: switch the printer off and on "
                               "before printing again.");
    write_line(stderr, line);

    // A stalled endpoint stays halted on the printer, for every later job too, until the
    // host clears it; the interface must still be ours to do so.
    if (sent.error == LIBUSB_ERROR_PIPE) {
        const int cleared = libusb_clear_halt(handle, endpoint.address);
        if (cleared != 0)
            complain(QStringLiteral("could not clear the printer's stall"), cleared);
    }
}
