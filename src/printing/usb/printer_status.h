#pragma once

#include "printing/escpos/status_reply.h"
#include "printing/usb/async_transfer.h"

#include <initializer_list>

namespace usb {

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
