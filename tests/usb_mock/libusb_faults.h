#pragma once

// libusb failures the emulated bus cannot bring about: libusb_init, which never looks at
// a device, and an open refused for lack of permission, which root (as tests often run)
// never meets. Linking this file into a test puts its libusb_init and libusb_open in
// front of libusb's own; each hands over to libusb unless told to fail.
namespace libusb_faults {

// The libusb error the next calls return instead of running; 0 runs them.
void set_init_error(int error);
void set_open_error(int error);

} // namespace libusb_faults
