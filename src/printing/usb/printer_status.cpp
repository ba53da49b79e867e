#include "printing/usb/printer_status.h"

#include <QElapsedTimer>
#include <QStringList>

#include <algorithm>
#include <utility>

namespace usb {

namespace {

constexpr unsigned char DLE = 0x10;
constexpr unsigned char EOT = 0x04;
// Bits 1 and 4 set, 0 and 7 clear: what every status reply looks like.
constexpr unsigned char kReplyMask = 0x93;
constexpr unsigned char kReplyBits = 0x12;
// A full packet: asking for less than the printer may send overflows the read.
constexpr int kReadBytes = 64;

} // namespace

QString PrinterStatus::error_kinds() const
{
    QStringList kinds;
    if (cutter_error)
        kinds << QStringLiteral("a cutter error");
    if (unrecoverable_error)
        kinds << QStringLiteral("an unrecoverable error");
    if (recovers_by_itself)
        kinds << QStringLiteral("an error that clears itself, such as a print head too hot");
    return kinds.join(QStringLiteral(" and "));
}

bool PrinterStatus::add_reply(int n, unsigned char byte)
{
    if ((byte & kReplyMask) != kReplyBits)
        return false;
    answered = true;
    switch (n) {
    case 2: // why offline
        cover_open |= (byte & 0x04) != 0;
        paper_out |= (byte & 0x20) != 0;
        error |= (byte & 0x40) != 0;
        break;
    case 3: // which error
        cutter_error |= (byte & 0x08) != 0;
        unrecoverable_error |= (byte & 0x20) != 0;
        recovers_by_itself |= (byte & 0x40) != 0;
        break;
    case 4: // paper sensors
        paper_near_end |= (byte & 0x0c) != 0;
        paper_out |= (byte & 0x60) != 0;
        break;
    default: // 1: offline or not, which the other replies explain
        break;
    }
    return true;
}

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
    const StatusTimeouts timeouts = printer_status_timeouts();
    unsigned char buffer[kReadBytes];

    // A reply to an earlier question, or one sent unasked, would be taken for the answer.
    for (int i = 0; i < timeouts.drain_reads && !stopped_; ++i) {
        if (read(buffer, kReadBytes, timeouts.drain_ms).transferred == 0)
            break;
    }

    // No wait runs past the budget, which still hears out a printer that answers every
    // question within the reply's time-out: a printer slow to take each question would
    // make them add up.
    const qint64 budget_ms = std::max<qint64>(timeouts.budget_ms,
                                              qint64(questions.size()) * qint64(timeouts.reply_ms));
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
                            within(timeouts.question_ms), keep_going_);
        stopped_ |= asked.stopped;
        if (stopped_)
            break;
        const TransferResult reply = asked.error == 0 && asked.transferred == int(sizeof question)
            ? read(buffer, kReadBytes, within(timeouts.reply_ms))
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
