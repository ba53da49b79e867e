#pragma once

#include "printing/usb/usb_printer.h"

#include <functional>

namespace usb {

// Called every 10 ms or so while a transfer runs; false cancels the transfer.
using KeepGoing = std::function<bool()>;

// One bulk transfer (OUT or IN) that does not hold the caller: libusb's events are handled
// in short waits with keep_going called between them. A cancelled transfer is waited for
// until libusb hands it back, so that transferred counts what reached the device. length
// bytes of data are sent, or up to length read into it.
TransferResult bulk_transfer(const Context &context, libusb_device_handle *handle,
                             unsigned char endpoint, unsigned char *data, int length,
                             unsigned timeout_ms, const KeepGoing &keep_going);

} // namespace usb
