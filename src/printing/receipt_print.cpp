#include "printing/receipt_print.h"

#include "core/long_work.h"
#include "printing/escpos/job_preparation.h"
#include "printing/escpos/receipt.h"
#include "printing/usb/async_transfer.h"
#include "printing/usb/printer_status.h"
#include "printing/usb/usb_printer.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <limits>
#include <optional>

namespace {

constexpr uint16_t VENDOR_ID = 0x0416;
constexpr uint16_t PRODUCT_ID = 0x5011;
constexpr int interface_number = 0;
constexpr unsigned char endpoint_address = 0x03;
constexpr char udev_rule_file[] = "60-marvek-pixel-editor-printer.rules";
constexpr char udev_rule_section[] = "Letting a normal user reach the printer";
// How often the window is served while a cancelled job is brought to its end.
constexpr qint64 kQuietServeMs = 20;

const char kSwitchOffAndOn[] = " It stopped inside the picture, so the printer may print the "
                               "start of the next job as dots: switch the printer off and on "
                               "before printing again.";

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

class ReceiptPrint
{
public:
    ReceiptPrint(QWidget *window, const QImage &picture, int factor)
        : work_(window, QStringLiteral("Printing\u2026"))
        , picture_(picture)
        , factor_(factor)
    { }

    void run()
    {
        for (Stage stage : {&ReceiptPrint::find_and_open, &ReceiptPrint::detach_and_claim,
                            &ReceiptPrint::choose_endpoints, &ReceiptPrint::ask_status,
                            &ReceiptPrint::compose, &ReceiptPrint::transfer}) {
            if ((this->*stage)() == Outcome::Done)
                return;
        }
        report();
    }

private:
    enum class Outcome { Next, Done };
    using Stage = Outcome (ReceiptPrint::*)();

    libusb_device_handle *handle() const { return printer_.handle.get(); }
    usb::KeepGoing serving()
    {
        return [this] { return work_.end_unit(); };
    }

    Outcome find_and_open();
    Outcome detach_and_claim();
    Outcome choose_endpoints();
    Outcome ask_status();
    Outcome compose();
    Outcome transfer();
    void report();

    Outcome cancelled(qsizetype sent);
    Outcome failed();
    // Sends what brings the printer back in step; true when it took all of it.
    bool finish(qsizetype sent, int *error);

    // Declared in the order they are needed, so released in reverse: the interface before
    // the device, the device before the context.
    LongWork work_;
    QImage picture_;
    int factor_;
    usb::Context context_;
    usb::OpenedDevice printer_;
    std::optional<usb::ClaimedInterface> claim_;
    unsigned char out_endpoint_ = endpoint_address;
    unsigned char in_endpoint_ = 0;
    std::optional<usb::StatusQuestions> status_;
    receipt::Job job_;
    usb::TransferResult sent_;
};

ReceiptPrint::Outcome ReceiptPrint::find_and_open()
{
    if (context_.error() != 0) {
        complain(QStringLiteral("could not start libusb"), context_.error());
        return Outcome::Done;
    }
    printer_ = usb::open_first(context_, VENDOR_ID, PRODUCT_ID);
    if (printer_.error == LIBUSB_ERROR_NOT_FOUND && !printer_.failed_step) {
        say(QStringLiteral("No USB device found."));
        return Outcome::Done;
    }
    if (printer_.error != 0) {
        QString what = QString::fromLatin1(printer_.failed_step);
        if (!printer_.description.isEmpty())
            what += QStringLiteral(" (%1)").arg(printer_.description);
        QString line = QStringLiteral("Print failed: could not %1: %2")
                           .arg(what, usb::error_text(printer_.error));
        // Without the udev rule only root may open the printer: the usual first failure.
        if (printer_.error == LIBUSB_ERROR_ACCESS)
            line += QStringLiteral(". A normal user needs the udev rule %1 to reach the "
                                   "printer: see \"%2\" in the README.")
                        .arg(QLatin1String(udev_rule_file), QLatin1String(udev_rule_section));
        write_line(stderr, line);
        return Outcome::Done;
    }
    say(QStringLiteral("Device found: ") + printer_.description);
    return Outcome::Next;
}

ReceiptPrint::Outcome ReceiptPrint::detach_and_claim()
{
    // The kernel's printer driver holds the interface until it is detached. A driver
    // that is already gone is no reason to stop.
    const int active = libusb_kernel_driver_active(handle(), interface_number);
    if (active == 1) {
        const int detached = libusb_detach_kernel_driver(handle(), interface_number);
        if (detached == 0) {
            say(QStringLiteral("Kernel driver detached."));
        } else if (detached != LIBUSB_ERROR_NOT_FOUND) {
            complain(QStringLiteral("could not detach the kernel driver"), detached);
            return Outcome::Done;
        }
    } else if (active < 0 && active != LIBUSB_ERROR_NOT_FOUND) {
        complain(QStringLiteral("could not ask for the kernel driver"), active);
        return Outcome::Done;
    }

    claim_.emplace(handle(), interface_number);
    if (claim_->error() == LIBUSB_ERROR_BUSY) {
        say(QStringLiteral("Could not claim interface %1: %2")
                .arg(interface_number)
                .arg(usb::error_text(claim_->error())));
        return Outcome::Done;
    }
    if (claim_->error() != 0) {
        complain(QStringLiteral("could not claim interface %1").arg(interface_number),
                 claim_->error());
        return Outcome::Done;
    }
    return Outcome::Next;
}

ReceiptPrint::Outcome ReceiptPrint::choose_endpoints()
{
    const usb::EndpointChoice endpoint
        = usb::choose_bulk_out(handle(), interface_number, endpoint_address);
    if (endpoint.missing) {
        write_line(stderr,
                   QStringLiteral("Print failed: interface %1 has no bulk OUT endpoint.")
                       .arg(interface_number));
        return Outcome::Done;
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
    out_endpoint_ = endpoint.address;
    in_endpoint_ = usb::first_bulk_in(handle(), interface_number);
    return Outcome::Next;
}

ReceiptPrint::Outcome ReceiptPrint::ask_status()
{
    status_.emplace(context_, handle(), out_endpoint_, in_endpoint_, serving());
    const usb::PrinterStatus status = status_->ask({1, 2, 3, 4});
    if (status_->stopped())
        return cancelled(0);
    if (status.cover_open) {
        say(QStringLiteral("The printer's cover is open."));
        return Outcome::Done;
    }
    if (status.paper_out) {
        say(QStringLiteral("The printer is out of paper."));
        return Outcome::Done;
    }
    if (status.any_error()) {
        const QString kinds = status.error_kinds();
        say(kinds.isEmpty() ? QStringLiteral("The printer reports an error.")
                            : QStringLiteral("The printer reports an error: %1.").arg(kinds));
        return Outcome::Done;
    }
    if (status.paper_near_end)
        say(QStringLiteral("The printer's paper is nearly out."));
    return Outcome::Next;
}

ReceiptPrint::Outcome ReceiptPrint::compose()
{
    const QSize size(
        int(std::min<qint64>(qint64(picture_.width()) * factor_, std::numeric_limits<int>::max())),
        int(std::min<qint64>(qint64(picture_.height()) * factor_,
                             std::numeric_limits<int>::max())));
    const QSize box = receipt::print_box(size);
    if (box.height() <= 0) {
        say(QStringLiteral("Cannot print: a %1 x %2 picture is less than one dot high at %3 "
                           "dots wide.")
                .arg(size.width())
                .arg(size.height())
                .arg(receipt::printer_width));
        return Outcome::Done;
    }
    if (box.height() > receipt::max_print_rows) {
        say(QStringLiteral("Cannot print: a %1 x %2 picture would be %3 dots long; the "
                           "longest receipt is %4 dots.")
                .arg(size.width())
                .arg(size.height())
                .arg(box.height())
                .arg(receipt::max_print_rows));
        return Outcome::Done;
    }

    receipt::PreparedJob prepared = receipt::prepare_job(picture_, factor_, serving());
    picture_ = QImage();
    switch (prepared.outcome) {
    case receipt::PreparedJob::Outcome::Ready:
        job_ = std::move(prepared.job);
        return Outcome::Next;
    case receipt::PreparedJob::Outcome::Cancelled:
        return cancelled(0);
    case receipt::PreparedJob::Outcome::NoMemoryToEnlarge:
        write_line(stderr,
                   QStringLiteral("Print failed: not enough memory to enlarge the picture."));
        return Outcome::Done;
    case receipt::PreparedJob::Outcome::NotPrepared:
        break;
    }
    write_line(stderr, QStringLiteral("Print failed: the picture could not be prepared."));
    return Outcome::Done;
}

ReceiptPrint::Outcome ReceiptPrint::transfer()
{
    if (job_.bytes.size() > std::numeric_limits<int>::max()) {
        sent_.error = LIBUSB_ERROR_OVERFLOW;
        return failed();
    }
    const unsigned timeout_ms = usb::print_transfer_timeout().for_bytes(job_.bytes.size());
    // libusb only reads the buffer of an OUT transfer.
    auto *bytes = reinterpret_cast<unsigned char *>(job_.bytes.data());
    sent_ = usb::bulk_transfer(context_, handle(), out_endpoint_, bytes, int(job_.bytes.size()),
                               timeout_ms, serving());
    if (sent_.error == 0 && sent_.transferred == job_.bytes.size())
        return Outcome::Next;
    if (sent_.stopped)
        return cancelled(sent_.transferred);
    return failed();
}

void ReceiptPrint::report()
{
    // A printer without paper may still take a whole job into its buffer.
    if (status_->ask({2, 4}).paper_out)
        say(QStringLiteral("The printer ran out of paper before the receipt was finished."));
    else
        say(QStringLiteral("Printed successfully."));
}

bool ReceiptPrint::finish(qsizetype sent, int *error)
{
    QByteArray rest = job_.finish_after(sent);
    *error = 0;
    if (rest.isEmpty())
        return true;
    // The dialog is gone with the cancel: the window is kept painted, but nothing reaches
    // it until the printer has the rest.
    QElapsedTimer served;
    served.start();
    const auto serve_quietly = [&served] {
        if (served.elapsed() >= kQuietServeMs) {
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
            served.restart();
        }
        return true;
    };
    const usb::TransferResult taken = usb::bulk_transfer(
        context_, handle(), out_endpoint_, reinterpret_cast<unsigned char *>(rest.data()),
        int(rest.size()), usb::print_transfer_timeout().for_bytes(rest.size()), serve_quietly);
    *error = taken.error;
    return taken.error == 0 && taken.transferred == rest.size();
}

ReceiptPrint::Outcome ReceiptPrint::cancelled(qsizetype sent)
{
    int error = 0;
    const bool in_step = finish(sent, &error);
    say(QStringLiteral("Print canceled."));
    if (!in_step)
        write_line(stderr,
                   QStringLiteral("Print failed: the printer did not take the end of the "
                                  "cancelled receipt: %1.%2")
                       .arg(usb::error_text(error != 0 ? error : LIBUSB_ERROR_TIMEOUT),
                            job_.ends_inside_raster(sent) ? QLatin1String(kSwitchOffAndOn)
                                                          : QLatin1String("")));
    return Outcome::Done;
}

ReceiptPrint::Outcome ReceiptPrint::failed()
{
    // A stalled endpoint stays halted on the printer, for every later job too, until the
    // host clears it; the interface must still be ours to do so.
    int cleared = 0;
    if (sent_.error == LIBUSB_ERROR_PIPE)
        cleared = libusb_clear_halt(handle(), out_endpoint_);

    // The printer counts the dots a raster block announced and takes the bytes that follow
    // as the rest of them, whatever they are: a printer that still takes data is given
    // them as paper.
    const bool inside = job_.ends_inside_raster(sent_.transferred);
    int error = 0;
    const bool in_step = !inside || (cleared == 0 && finish(sent_.transferred, &error));

    QString line = sent_.error != 0
        ? QStringLiteral("Print failed: the transfer to the printer stopped after %1 of %2 "
                         "bytes: %3.")
              .arg(sent_.transferred)
              .arg(job_.bytes.size())
              .arg(usb::error_text(sent_.error))
        : QStringLiteral("Print failed: the printer took only %1 of %2 bytes.")
              .arg(sent_.transferred)
              .arg(job_.bytes.size());
    if (!in_step)
        line += QLatin1String(kSwitchOffAndOn);
    write_line(stderr, line);
    if (cleared != 0)
        complain(QStringLiteral("could not clear the printer's stall"), cleared);
    return Outcome::Done;
}

} // namespace

void print_receipt(const QImage &picture, int factor, QWidget *window)
{
    ReceiptPrint(window, picture, factor).run();
}
