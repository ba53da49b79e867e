#include "printing/usb/printer_status.h"

#include "core/tuning.h"
#include <QElapsedTimer>

#include <algorithm>
#include <utility>

namespace usb {

namespace {

constexpr unsigned char DLE = 0x10;
constexpr unsigned char EOT = 0x04;
// A full packet: asking for less than the printer may send overflows the read.
constexpr int kReadBytes = 64;

} // namespace

StatusQuestions::StatusQuestions(const Context &context, libusb_device_handle *handle,
                                 unsigned char out, unsigned char in, KeepGoing keep_going)
    : context_(context)
    , handle_(handle)
    , out_(out)
    , in_(in)
    , keep_going_(std::move(keep_going))
    , silent_(in == 0)
{ }

TransferResult StatusQuestions::read(unsigned char *buffer, int length, unsigned timeout_ms)
{
    TransferResult got
        = bulk_transfer(context_, handle_, in_, buffer, length, timeout_ms, keep_going_);
    stopped_ |= got.stopped;
    return got;
}

PrinterStatus StatusQuestions::ask(std::initializer_list<int> questions)
{
    PrinterStatus status;
    if (silent_ || stopped_)
        return status;
    const Tuning &timeouts = tuning();
    unsigned char buffer[kReadBytes];

    // A reply to an earlier question, or one sent unasked, would be taken for the answer.
    for (int i = 0; i < timeouts.printer_status_drain_reads && !stopped_; ++i) {
        if (read(buffer, kReadBytes, timeouts.printer_status_drain_ms).transferred == 0)
            break;
    }

    // No wait runs past the budget, which still hears out a printer that answers every
    // question within the reply's time-out: a printer slow to take each question would
    // make them add up.
    const qint64 budget_ms
        = std::max<qint64>(timeouts.printer_status_budget_ms,
                           qint64(questions.size()) * qint64(timeouts.printer_status_reply_ms));
    QElapsedTimer asking;
    asking.start();
    const auto within = [&](unsigned ms) {
        const qint64 left = std::max<qint64>(budget_ms - asking.elapsed(), 1);
        return unsigned(std::min<qint64>(ms, left));
    };
    for (const int n : questions) {
        if (stopped_ || asking.elapsed() >= budget_ms) {
            silent_ = !stopped_;
            break;
        }
        unsigned char question[] = {DLE, EOT, static_cast<unsigned char>(n)};
        const TransferResult asked
            = bulk_transfer(context_, handle_, out_, question, int(sizeof question),
                            within(timeouts.printer_status_question_ms), keep_going_);
        stopped_ |= asked.stopped;
        if (stopped_)
            break;
        const TransferResult reply = asked.error == 0 && asked.transferred == int(sizeof question)
            ? read(buffer, kReadBytes, within(timeouts.printer_status_reply_ms))
            : TransferResult {};
        if (stopped_)
            break;
        // Of several bytes, the last is the newest: the answer to this question.
        if (reply.transferred <= 0 || !status.add_reply(n, buffer[reply.transferred - 1])) {
            silent_ = true;
            break;
        }
    }
    return status;
}

} // namespace usb
