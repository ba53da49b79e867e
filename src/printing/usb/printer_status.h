#pragma once

#include "printing/usb/async_transfer.h"

#include <QString>

#include <initializer_list>

namespace usb {

// What the printer says of itself in its replies to DLE EOT n.
struct PrinterStatus
{
    // At least one question got a status reply.
    bool answered = false;
    bool cover_open = false;
    bool paper_out = false;
    bool paper_near_end = false;
    // Reported as offline for an error, whether or not its kind is known.
    bool error = false;
    bool cutter_error = false;
    bool unrecoverable_error = false;
    bool recovers_by_itself = false;

    bool any_error() const
    {
        return error || cutter_error || unrecoverable_error || recovers_by_itself;
    }
    // The kinds of error reported, for a person ("a cutter error"); empty when none is known.
    QString error_kinds() const;
    // Takes in the reply to DLE EOT n. False when byte is not a status reply.
    bool add_reply(int n, unsigned char byte);
};

// The real-time status questions of one print job, on the interface's bulk endpoints. A
// printer that once gives no status reply is taken to be one that never does, and is asked
// nothing more.
class StatusQuestions
{
public:
    StatusQuestions(const Context &context, libusb_device_handle *handle, unsigned char out,
                    unsigned char in, KeepGoing keep_going);

    // Drops stale bytes, then asks DLE EOT n for each n in turn.
    PrinterStatus ask(std::initializer_list<int> questions);
    bool silent() const { return silent_; }
    // keep_going said no while asking.
    bool stopped() const { return stopped_; }

private:
    TransferResult read(unsigned char *buffer, int length, unsigned timeout_ms);

    const Context &context_;
    libusb_device_handle *handle_;
    unsigned char out_;
    unsigned char in_;
    KeepGoing keep_going_;
    bool silent_ = false;
    bool stopped_ = false;
};

} // namespace usb
