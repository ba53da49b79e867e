/*
 * Prints a canvas on the USB receipt printer, either at once or after a preview. ReceiptPrint runs
 * fixed stages in order: open the device, detach the kernel driver and claim the interface, choose
 * endpoints, ask the printer's status, compose the job, send it. The first stage that returns an
 * Ending stops the run with that outcome; if none does, report() asks the status again. Each stage
 * uses what earlier ones left in the members, such as the handle, the claim and status_. After a
 * cancel or a failure partway through, the bytes from finish_after are sent so the printer is not
 * left inside a raster block.
 */
#include "printing/receipt_print.h"

#include "interaction/long_work.h"
#include "printing/escpos/job_preparation.h"
#include "printing/escpos/receipt.h"
#include "printing/escpos/receipt_renderer.h"
#include "printing/preview/print_preview_dialog.h"
#include "printing/print_outcome.h"
#include "printing/usb/async_transfer.h"
#include "printing/usb/printer_status.h"
#include "printing/usb/usb_printer.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <limits>
#include <optional>

namespace {

using Kind = PrintOutcome::Kind;
// Set when a stage ends the job, with how it ended.
using Ending = std::optional<PrintOutcome>;

// The printer is found by these two ids alone; open_first takes the first device that has both.
constexpr uint16_t VENDOR_ID = 0x0416;
constexpr uint16_t PRODUCT_ID = 0x5011;
// Used when the configuration cannot be read or does not offer another endpoint; choose_endpoints
// may replace it.
constexpr int interface_number = 0;
constexpr unsigned char endpoint_address = 0x03;
// Both are named in the AccessDenied line, so the person knows which rule to install and where it
// is described.
constexpr char udev_rule_file[] = "60-marvek-pixel-editor-printer.rules";
constexpr char udev_rule_section[] = "Letting a normal user reach the printer";
// How often the window is served while a cancelled job is brought to its end.
constexpr qint64 kQuietServeMs = 20;

// Appended to a line when the printer may still expect raster bytes.
const char kSwitchOffAndOn[] = " It stopped inside the picture, so the printer may print the "
                               "start of the next job as dots: switch the printer off and on "
                               "before printing again.";

// Shorthand for an unexpected libusb failure: written to standard error as Kind::Failed, with
// libusb's text for the code.
PrintOutcome usb_failure(const QString &what, int usb_error)
{
    return PrintOutcome::complained(
        Kind::Failed, QStringLiteral("Print failed: %1: %2").arg(what, usb::error_text(usb_error)));
}

// The job for a canvas; the ending instead when it is refused, fails or is cancelled.
struct Composed
{
    receipt::Job job;
    // Set when composing was refused or failed. When neither this nor cancelled is set, job holds
    // the bytes to send.
    Ending ending;
    bool cancelled = false;
};

// Checks the fit before any work. The canvas size times the factor gives the print box, and only a
// box that fits is prepared: a 100 x 50 canvas with factor 4 is checked as 400 x 200. With
// Enlargement::None the factor is 1.
Composed compose_for(const QImage &canvas, Enlargement enlargement, const KeepGoing &keep_going)
{
    Composed composed;
    const int factor
        = enlargement == Enlargement::ForCanvas ? receipt::enlargement_for(canvas.size()) : 1;
    // Multiplied in 64 bits and clamped to INT_MAX so that a large factor cannot wrap the product
    // into a small or negative size.
    const QSize size(
        int(std::min<qint64>(qint64(canvas.width()) * factor, std::numeric_limits<int>::max())),
        int(std::min<qint64>(qint64(canvas.height()) * factor, std::numeric_limits<int>::max())));
    const QSize box = receipt::print_box(size);
    switch (receipt::fit_of(box)) {
    case receipt::Fit::Fits:
        break;
    // Both refusals are said on standard output rather than complained, since the person can fix
    // them by resizing the canvas.
    case receipt::Fit::LessThanADot:
        composed.ending = PrintOutcome::said(
            Kind::Unprintable,
            QStringLiteral("Cannot print: a %1 x %2 picture is less than one dot high at %3 "
                           "dots wide.")
                .arg(size.width())
                .arg(size.height())
                .arg(receipt::printer_width));
        return composed;
    case receipt::Fit::TooLong:
        composed.ending = PrintOutcome::said(
            Kind::Unprintable,
            QStringLiteral("Cannot print: a %1 x %2 picture would be %3 dots long; the "
                           "longest receipt is %4 dots.")
                .arg(size.width())
                .arg(size.height())
                .arg(box.height())
                .arg(receipt::max_print_rows));
        return composed;
    }

    // keep_going lets the person cancel a long preparation. A cancel is returned as a flag, not an
    // ending, so each caller decides how to end it.
    receipt::PreparedJob prepared = receipt::prepare_job(canvas, factor, keep_going);
    switch (prepared.outcome) {
    case receipt::PreparedJob::Outcome::Ready:
        composed.job = std::move(prepared.job);
        return composed;
    case receipt::PreparedJob::Outcome::Cancelled:
        composed.cancelled = true;
        return composed;
    case receipt::PreparedJob::Outcome::NoMemoryToEnlarge:
        composed.ending = PrintOutcome::complained(
            Kind::Unprintable,
            QStringLiteral("Print failed: not enough memory to enlarge the picture."));
        return composed;
    // NotPrepared falls through to the general failure below.
    case receipt::PreparedJob::Outcome::NotPrepared:
        break;
    }
    composed.ending = PrintOutcome::complained(
        Kind::Unprintable, QStringLiteral("Print failed: the picture could not be prepared."));
    return composed;
}

// One job on the printer, from finding it to its last byte. A canvas is composed once the
// printer is known to be ready for it; a job composed before (for a preview) is sent as it
// is.
class ReceiptPrint
{
public:
    // The canvas is composed later, in prepare_job, only after the printer has answered that it is
    // ready.
    ReceiptPrint(QWidget *window, QImage canvas, Enlargement enlargement)
        : work_(window, QStringLiteral("Printing\u2026"))
        , canvas_(std::move(canvas))
        , enlargement_(enlargement)
        , composed_(false)
    { }
    // A job already composed for the preview is sent as it is; prepare_job then does nothing.
    ReceiptPrint(QWidget *window, receipt::Job job)
        : work_(window, QStringLiteral("Printing\u2026"))
        , job_(std::move(job))
        , composed_(true)
    { }

    PrintOutcome run()
    {
        // The order matters: detach_and_claim needs printer_'s handle, ask_status needs the
        // endpoints, and transfer needs the job.
        for (Stage stage : {&ReceiptPrint::find_and_open, &ReceiptPrint::detach_and_claim,
                            &ReceiptPrint::choose_endpoints, &ReceiptPrint::ask_status,
                            &ReceiptPrint::prepare_job, &ReceiptPrint::transfer}) {
            // The first stage with an ending stops the run. Members are then released in reverse
            // order, so the interface is let go before the device.
            if (Ending ending = (this->*stage)())
                return *ending;
        }
        return report();
    }

private:
    using Stage = Ending (ReceiptPrint::*)();

    libusb_device_handle *handle() const { return printer_.handle.get(); }
    // The returned callback is passed to the USB waits and to preparation; each call serves the
    // progress dialog through work_.end_unit(), whose answer says whether to go on.
    KeepGoing serving()
    {
        return [this] { return work_.end_unit(); };
    }

    Ending find_and_open();
    Ending detach_and_claim();
    Ending choose_endpoints();
    Ending ask_status();
    Ending prepare_job();
    Ending transfer();
    PrintOutcome report();

    PrintOutcome end_cancelled(qsizetype sent);
    PrintOutcome end_failed();
    // Sends what brings the printer back in step; true when it took all of it.
    bool send_rest_after(qsizetype sent, int *error);

    // Declared in the order they are needed, so released in reverse: the interface before
    // the device, the device before the context.
    LongWork work_;
    QImage canvas_;
    Enlargement enlargement_ = Enlargement::None;
    receipt::Job job_;
    // True when job_ was composed before the run; prepare_job then leaves it alone.
    bool composed_;
    // Set by ask_status; it turns a successful print into PaperNearlyOut.
    bool nearly_out_ = false;
    usb::Context context_;
    usb::OpenedDevice printer_;
    std::optional<usb::ClaimedInterface> claim_;
    // Starts at the documented endpoint; choose_endpoints replaces it with the one it chooses.
    unsigned char out_endpoint_ = endpoint_address;
    unsigned char in_endpoint_ = 0;
    // Made in ask_status and asked again in report, which runs only when every stage, ask_status
    // among them, has passed.
    std::optional<usb::StatusQuestions> status_;
    // What the main transfer achieved, read by end_failed for the byte count and the error.
    usb::TransferResult sent_;
};

Ending ReceiptPrint::find_and_open()
{
    // The context is made with the object, so an error in starting libusb shows first here.
    if (context_.error() != 0)
        return usb_failure(QStringLiteral("could not start libusb"), context_.error());
    printer_ = usb::open_first(context_, VENDOR_ID, PRODUCT_ID);
    // NOT_FOUND without a failed step means no device matched. With a step, that step failed and
    // is reported below.
    if (printer_.error == LIBUSB_ERROR_NOT_FOUND && !printer_.failed_step)
        return PrintOutcome::said(Kind::NoPrinter, QStringLiteral("No USB device found."));
    if (printer_.error != 0) {
        QString what = QString::fromLatin1(printer_.failed_step);
        if (!printer_.description.isEmpty())
            what += QStringLiteral(" (%1)").arg(printer_.description);
        QString line = QStringLiteral("Print failed: could not %1: %2")
                           .arg(what, usb::error_text(printer_.error));
        // Without the udev rule only root may open the printer: the usual first failure.
        if (printer_.error != LIBUSB_ERROR_ACCESS)
            return PrintOutcome::complained(Kind::Failed, line);
        line += QStringLiteral(". A normal user needs the udev rule %1 to reach the "
                               "printer: see \"%2\" in the README.")
                    .arg(QLatin1String(udev_rule_file), QLatin1String(udev_rule_section));
        return PrintOutcome::complained(Kind::AccessDenied, line);
    }
    say_progress(QStringLiteral("Device found: ") + printer_.description);
    return std::nullopt;
}

Ending ReceiptPrint::detach_and_claim()
{
    // The kernel's printer driver holds the interface until it is detached.
    const usb::DriverDetach detach = usb::detach_kernel_driver(handle(), interface_number);
    // A failed detach ends the run before the interface is claimed.
    if (detach.error != 0)
        return usb_failure(QStringLiteral("could not %1").arg(QLatin1String(detach.failed_step)),
                           detach.error);
    if (detach.detached)
        say_progress(QStringLiteral("Kernel driver detached."));

    claim_.emplace(handle(), interface_number);
    // BUSY means another program holds the interface. The person can fix that, so it is said
    // rather than complained.
    if (claim_->error() == LIBUSB_ERROR_BUSY)
        return PrintOutcome::said(Kind::InterfaceBusy,
                                  QStringLiteral("Could not claim interface %1: %2")
                                      .arg(interface_number)
                                      .arg(usb::error_text(claim_->error())));
    if (claim_->error() != 0)
        return usb_failure(QStringLiteral("could not claim interface %1").arg(interface_number),
                           claim_->error());
    return std::nullopt;
}

Ending ReceiptPrint::choose_endpoints()
{
    const usb::EndpointChoice endpoint
        = usb::choose_bulk_out(handle(), interface_number, endpoint_address);
    if (endpoint.missing)
        return PrintOutcome::complained(
            Kind::Failed,
            QStringLiteral("Print failed: interface %1 has no bulk OUT endpoint.")
                .arg(interface_number));
    // A descriptor that cannot be read still leaves an address in endpoint, and the print goes on
    // with it.
    if (endpoint.error != 0) {
        // Without the descriptor, trust the printer's documented endpoint. Not a failure
        // of the print, so not said as one.
        complain_progress(
            QStringLiteral("Could not read the printer's configuration (%1); sending to "
                           "endpoint 0x%2.")
                .arg(usb::error_text(endpoint.error))
                .arg(endpoint_address, 2, 16, QLatin1Char('0')));
    } else if (!endpoint.wanted) {
        say_progress(QStringLiteral("Endpoint 0x%1 not found on interface %2, using bulk OUT "
                                    "endpoint 0x%3.")
                         .arg(endpoint_address, 2, 16, QLatin1Char('0'))
                         .arg(interface_number)
                         .arg(endpoint.address, 2, 16, QLatin1Char('0')));
    }
    out_endpoint_ = endpoint.address;
    // The IN endpoint is where status replies are read.
    in_endpoint_ = usb::first_bulk_in(handle(), interface_number);
    return std::nullopt;
}

Ending ReceiptPrint::ask_status()
{
    // The status questions share the run's context and callback, so waiting for replies is
    // cancellable and keeps the window served.
    status_.emplace(context_, handle(), out_endpoint_, in_endpoint_, serving());
    const PrinterStatus status = status_->ask({1, 2, 3, 4});
    // Nothing has been sent yet, so end_cancelled(0) sends only what finish_after(0) gives.
    if (status_->stopped())
        return end_cancelled(0);
    // The cover comes first, then paper, then errors; a nearly empty roll does not stop the print.
    if (status.cover_open)
        return PrintOutcome::said(Kind::CoverOpen, QStringLiteral("The printer's cover is open."));
    if (status.paper_out)
        return PrintOutcome::said(Kind::PaperOut, QStringLiteral("The printer is out of paper."));
    if (status.any_error()) {
        const QString kinds = status.error_kinds();
        return PrintOutcome::said(
            Kind::PrinterError,
            kinds.isEmpty() ? QStringLiteral("The printer reports an error.")
                            : QStringLiteral("The printer reports an error: %1.").arg(kinds));
    }
    if (status.paper_near_end) {
        say_progress(QStringLiteral("The printer's paper is nearly out."));
        nearly_out_ = true;
    }
    return std::nullopt;
}

Ending ReceiptPrint::prepare_job()
{
    if (composed_)
        return std::nullopt;
    Composed composed = compose_for(canvas_, enlargement_, serving());
    // The canvas is not needed once composed, and releasing it frees its memory before the
    // transfer.
    canvas_ = QImage();
    if (composed.cancelled)
        return end_cancelled(0);
    if (composed.ending)
        return composed.ending;
    job_ = std::move(composed.job);
    return std::nullopt;
}

Ending ReceiptPrint::transfer()
{
    // bulk_transfer takes an int length, so a larger job fails as an overflow before any byte is
    // sent.
    if (job_.bytes.size() > std::numeric_limits<int>::max()) {
        sent_.error = LIBUSB_ERROR_OVERFLOW;
        return end_failed();
    }
    // The timeout is worked out from the job's size, so a long receipt gets a longer wait.
    const unsigned timeout_ms = usb::print_transfer_timeout().for_bytes(job_.bytes.size());
    // libusb only reads the buffer of an OUT transfer.
    auto *bytes = reinterpret_cast<unsigned char *>(job_.bytes.data());
    sent_ = usb::bulk_transfer(context_, handle(), out_endpoint_, bytes, int(job_.bytes.size()),
                               timeout_ms, serving());
    // Success needs every byte as well as a zero error; a short transfer with no error still goes
    // to end_failed.
    if (sent_.error == 0 && sent_.transferred == job_.bytes.size())
        return std::nullopt;
    // A cancel during the transfer passes on how many bytes the printer has already taken, so the
    // right tail can follow.
    if (sent_.stopped)
        return end_cancelled(sent_.transferred);
    return end_failed();
}

PrintOutcome ReceiptPrint::report()
{
    // A printer without paper may still take a whole job into its buffer.
    if (status_->ask({2, 4}).paper_out)
        return PrintOutcome::said(
            Kind::RanOutOfPaper,
            QStringLiteral("The printer ran out of paper before the receipt was finished."));
    // The success line is written first; with a nearly empty roll the outcome then becomes
    // PaperNearlyOut, whose advice asks for a new roll, and its line is not written again.
    const PrintOutcome printed
        = PrintOutcome::said(Kind::Printed, QStringLiteral("Printed successfully."));
    if (nearly_out_)
        return PrintOutcome {Kind::PaperNearlyOut,
                             QStringLiteral("The printer's paper is nearly out.")};
    return printed;
}

bool ReceiptPrint::send_rest_after(qsizetype sent, int *error)
{
    // finish_after gives the bytes that close the job after the first sent bytes; empty means
    // nothing is owed.
    QByteArray rest = job_.finish_after(sent);
    *error = 0;
    if (rest.isEmpty())
        return true;
    // The dialog is gone with the cancel: the window is kept painted, but nothing reaches
    // it until the printer has the rest.
    QElapsedTimer served;
    served.start();
    // Serves the window at most once every kQuietServeMs without user input, and always answers
    // true: this tail must not be cancelled.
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
    // In step only when the whole tail was taken without an error.
    return taken.error == 0 && taken.transferred == rest.size();
}

PrintOutcome ReceiptPrint::end_cancelled(qsizetype sent)
{
    int error = 0;
    const bool in_step = send_rest_after(sent, &error);
    const PrintOutcome canceled
        = PrintOutcome::said(Kind::Canceled, QStringLiteral("Print canceled."));
    // When the tail was short but the error is zero, the timeout's text is given.
    if (!in_step)
        complain_progress(QStringLiteral("Print failed: the printer did not take the end of the "
                                         "cancelled receipt: %1.%2")
                              .arg(usb::error_text(error != 0 ? error : LIBUSB_ERROR_TIMEOUT),
                                   job_.ends_inside_raster(sent) ? QLatin1String(kSwitchOffAndOn)
                                                                 : QLatin1String("")));
    return canceled;
}

PrintOutcome ReceiptPrint::end_failed()
{
    // The interface must still be ours to clear a stall.
    int cleared = 0;
    // A stalled endpoint is cleared while the interface is still claimed. cleared holds that
    // call's error and stays zero when there was no stall.
    if (sent_.error == LIBUSB_ERROR_PIPE)
        cleared = usb::clear_halt(handle(), out_endpoint_);

    // The printer counts the dots a raster block announced and takes the bytes that follow
    // as the rest of them, whatever they are: a printer that still takes data is given
    // them as paper.
    const bool inside = job_.ends_inside_raster(sent_.transferred);
    int error = 0;
    // Outside a raster block the printer is already in step. Inside one, the tail is sent only if
    // no clear failed, and only a tail taken whole counts as in step.
    const bool in_step = !inside || (cleared == 0 && send_rest_after(sent_.transferred, &error));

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
    const PrintOutcome failed = PrintOutcome::complained(Kind::TransferFailed, line);
    // A failed clear is reported after the transfer line, but the transfer's outcome is what is
    // returned.
    if (cleared != 0)
        usb_failure(QStringLiteral("could not clear the printer's stall"), cleared);
    return failed;
}

// The job composed and shown; the outcome of printing it, or nothing when the person
// closed the preview or cancelled it.
std::optional<PrintOutcome> print_after_preview(const QImage &canvas, Enlargement enlargement,
                                                QWidget *window)
{
    // Composes and renders while one progress dialog is shown, then shows the preview and, if
    // accepted, sends those same bytes. The progress dialog's scope closes before the preview
    // opens.
    RenderedReceipt rendered;
    Composed composed;
    {
        LongWork work(window, QStringLiteral("Preparing the preview\u2026"));
        const KeepGoing serving = [&work] { return work.end_unit(); };
        composed = compose_for(canvas, enlargement, serving);
        // Both the composer's cancel flag and the work's own cancelled state end the preview
        // without an outcome.
        if (composed.cancelled || work.cancelled())
            return std::nullopt;
        if (composed.ending)
            return composed.ending;
        // The renderer reads the job's bytes, not the canvas, so the preview shows what will be
        // sent.
        rendered = ReceiptRenderer(receipt::printer_width).render(composed.job.bytes, serving);
        if (rendered.stopped || work.cancelled())
            return std::nullopt;
    }
    {
        // rendered.error, when not empty, is shown under the paper.
        PrintPreviewDialog preview(std::move(rendered.paper), rendered.error, window);
        if (preview.exec() != QDialog::Accepted)
            return std::nullopt;
    }
    // The already composed job is passed on, so ReceiptPrint does not compose again.
    return ReceiptPrint(window, std::move(composed.job)).run();
}

} // namespace

void print_receipt(const QImage &canvas, QWidget *window, PrintStart start, Enlargement enlargement)
{
    // A copy: the window is served while the job runs, and nothing then may change what
    // is printed.
    std::optional<PrintOutcome> outcome;
    // Each path is given its own copy of the canvas.
    if (start == PrintStart::AfterPreview)
        outcome = print_after_preview(QImage(canvas), enlargement, window);
    else
        outcome = ReceiptPrint(window, QImage(canvas), enlargement).run();
    // A preview that was closed or cancelled gives no outcome, so no box is shown.
    if (outcome)
        show_outcome(*outcome, window);
}
