#pragma once

#include "core/keep_going.h"
#include "printing/usb/usb_printer.h"

namespace usb {

// One bulk transfer (OUT or IN) that does not hold the caller: libusb's events are handled
// in short waits with keep_going called between them (every 10 ms or so); false cancels. A
// cancelled transfer is waited for until libusb hands it back, so that transferred counts what
// reached the device. length bytes of data are sent, or up to length read into it.
TransferResult bulk_transfer(const Context &context, libusb_device_handle *handle,
                             unsigned char endpoint, unsigned char *data, int length,
                             unsigned timeout_ms, const KeepGoing &keep_going);

} // namespace usb
