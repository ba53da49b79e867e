#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <libusb.h>

// The USB side of a print job: owners for each libusb resource, each releasing its
// own on every path, and the few steps a job takes with them.
namespace usb {

// libusb's own English text for an error code.
QString error_text(int code);

class Context
{
public:
    Context();
    ~Context();
    Context(const Context &) = delete;
    Context &operator=(const Context &) = delete;

    libusb_context *get() const { return context_; }
    // 0, or the libusb error that kept the context from starting.
    int error() const { return error_; }

private:
    libusb_context *context_ = nullptr;
    int error_ = 0;
};

class DeviceList
{
public:
    explicit DeviceList(const Context &context);
    ~DeviceList();
    DeviceList(const DeviceList &) = delete;
    DeviceList &operator=(const DeviceList &) = delete;

    // Devices in the order libusb lists them.
    libusb_device *const *begin() const { return devices_; }
    libusb_device *const *end() const { return devices_ + (count_ > 0 ? count_ : 0); }
    int error() const { return count_ < 0 ? int(count_) : 0; }

private:
    libusb_device **devices_ = nullptr;
    ssize_t count_ = 0;
};

class DeviceHandle
{
public:
    DeviceHandle() = default;
    explicit DeviceHandle(libusb_device_handle *handle)
        : handle_(handle)
    { }
    ~DeviceHandle();
    DeviceHandle(DeviceHandle &&other) noexcept;
    DeviceHandle &operator=(DeviceHandle &&other) noexcept;
    DeviceHandle(const DeviceHandle &) = delete;
    DeviceHandle &operator=(const DeviceHandle &) = delete;

    libusb_device_handle *get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }

private:
    libusb_device_handle *handle_ = nullptr;
};

// Claims the interface on construction and releases it on destruction.
class ClaimedInterface
{
public:
    ClaimedInterface(libusb_device_handle *handle, int interface_number);
    ~ClaimedInterface();
    ClaimedInterface(const ClaimedInterface &) = delete;
    ClaimedInterface &operator=(const ClaimedInterface &) = delete;

    // 0 when the interface is ours, else the claim's libusb error.
    int error() const { return error_; }

private:
    libusb_device_handle *handle_;
    int interface_number_;
    int error_;
};

// Takes the interface from the kernel's driver, if one holds it. A driver that is already
// gone is no reason to stop.
struct DriverDetach
{
    bool detached = false;
    // 0, or the libusb error of the step that failed.
    int error = 0;
    const char *failed_step = nullptr;
};
DriverDetach detach_kernel_driver(libusb_device_handle *handle, int interface_number);

// A stalled endpoint stays halted on the device, for every later job too, until the host
// clears it. 0, or libusb's error.
int clear_halt(libusb_device_handle *handle, unsigned char endpoint);

// The first device with these IDs, opened. Devices whose descriptor cannot be read
// are passed over.
struct OpenedDevice
{
    DeviceHandle handle;
    QString description; // one line, e.g. "bus 002 device 001: ID 0416:5011"
    // 0 when opened; LIBUSB_ERROR_NOT_FOUND when no device has the IDs; else why the
    // list or the open failed.
    int error = 0;
    const char *failed_step = nullptr;
};
OpenedDevice open_first(const Context &context, uint16_t vendor_id, uint16_t product_id);

// The bulk OUT endpoint of an interface (first alternate setting) to send a job to.
struct EndpointChoice
{
    unsigned char address = 0;
    // False when the wanted endpoint is missing and another bulk OUT one was taken.
    bool wanted = true;
    // The configuration was read and the interface has no bulk OUT endpoint.
    bool missing = false;
    // 0, or why the configuration could not be read (address is then the wanted one).
    int error = 0;
};
EndpointChoice choose_bulk_out(libusb_device_handle *handle, int interface_number,
                               unsigned char wanted);

// The first bulk IN endpoint of an interface (first alternate setting): where the printer
// answers questions. 0 when it has none or the configuration cannot be read.
unsigned char first_bulk_in(libusb_device_handle *handle, int interface_number);

// How long one bulk transfer of a job may take. Slow printers take the data only as
// fast as they print, so the time grows with the job.
struct TransferTimeout
{
    unsigned base_ms;
    // The slowest rate a working printer takes raster data at.
    qint64 bytes_per_second;

    unsigned for_bytes(qsizetype bytes) const;
};
// The time-out print jobs use, from the tuning in force.
TransferTimeout print_transfer_timeout();

struct TransferResult
{
    int error = 0;
    int transferred = 0;
    // The caller stopped it before it ended on its own.
    bool stopped = false;
};
} // namespace usb
