/*
 * Runs one libusb bulk transfer asynchronously on the calling thread, so a caller's keep_going
 * check can interrupt it. The transfer is submitted with a callback that only raises a flag, and
 * libusb events are handled in short waits until that flag is set, with at most one cancel. The
 * final status is mapped to the synchronous call's error codes, and a cancel the caller asked for
 * counts as no error.
 */
#include "printing/usb/async_transfer.h"

#include <sys/time.h>

namespace usb {

namespace {

// Each wait for events lasts at most 10 ms, which bounds how late keep_going is heard after it
// turns false.
constexpr int kEventWaitUs = 10000;

// Runs inside libusb's event handling on this thread and only sets the flag user_data points to,
// which ends the wait loop.
void LIBUSB_CALL on_transfer_done(libusb_transfer *transfer)
{
    *static_cast<int *>(transfer->user_data) = 1;
}

// The codes libusb's own synchronous transfer gives for each way a transfer ends.
int error_of(libusb_transfer_status status)
{
    switch (status) {
    case LIBUSB_TRANSFER_COMPLETED:
        return 0;
    case LIBUSB_TRANSFER_TIMED_OUT:
        return LIBUSB_ERROR_TIMEOUT;
    case LIBUSB_TRANSFER_STALL:
        return LIBUSB_ERROR_PIPE;
    case LIBUSB_TRANSFER_OVERFLOW:
        return LIBUSB_ERROR_OVERFLOW;
    case LIBUSB_TRANSFER_NO_DEVICE:
        return LIBUSB_ERROR_NO_DEVICE;
    case LIBUSB_TRANSFER_ERROR:
    case LIBUSB_TRANSFER_CANCELLED:
        break;
    }
    return LIBUSB_ERROR_IO;
}

} // namespace

TransferResult bulk_transfer(const Context &context, libusb_device_handle *handle,
                             unsigned char endpoint, unsigned char *data, int length,
                             unsigned timeout_ms, const KeepGoing &keep_going)
{
    TransferResult result;
    libusb_transfer *transfer = libusb_alloc_transfer(0);
    if (!transfer) {
        result.error = LIBUSB_ERROR_NO_MEM;
        return result;
    }
    // completed lives on this frame, so the function cannot return while libusb may still call
    // back into it.
    int completed = 0;
    libusb_fill_bulk_transfer(transfer, handle, endpoint, data, length, on_transfer_done,
                              &completed, timeout_ms);
    result.error = libusb_submit_transfer(transfer);
    if (result.error != 0) {
        libusb_free_transfer(transfer);
        return result;
    }

    bool cancelling = false;
    while (!completed) {
        timeval wait {0, kEventWaitUs};
        const int handled
            = libusb_handle_events_timeout_completed(context.get(), &wait, &completed);
        // The transfer must come back before its memory goes: an event loop that fails is
        // a reason to cancel, never to leave.
        const bool failing = handled != 0 && handled != LIBUSB_ERROR_INTERRUPTED;
        if (!completed && !cancelling && (failing || (keep_going && !keep_going()))) {
            cancelling = true;
            // A cancel caused by failing event handling leaves stopped false, so its cancelled
            // status becomes LIBUSB_ERROR_IO below.
            result.stopped = !failing;
            libusb_cancel_transfer(transfer);
        }
    }
    // actual_length also counts bytes moved before a time-out or a cancel.
    result.transferred = transfer->actual_length;
    result.error = transfer->status == LIBUSB_TRANSFER_CANCELLED && result.stopped
        ? 0
        : error_of(transfer->status);
    libusb_free_transfer(transfer);
    return result;
}

} // namespace usb
