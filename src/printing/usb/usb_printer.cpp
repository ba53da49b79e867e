/*
 * Wraps libusb resources in owners whose destructors release them, and provides the steps for
 * reaching a printer. These steps are finding and opening a device by its IDs, freeing an
 * interface from a kernel driver, claiming it, choosing bulk endpoints from the active
 * configuration, and sizing transfer time-outs. Failing steps report a libusb error code and,
 * where failed_step is set, which step it was.
 */
#include "printing/usb/usb_printer.h"

#include "core/tuning.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <utility>

namespace usb {

// libusb_strerror gives a library-owned string; fromUtf8 copies it into the QString.
QString error_text(int code)
{
    return QString::fromUtf8(libusb_strerror(code));
}

Context::Context()
{
    error_ = libusb_init(&context_);
    // A failed start leaves get() null, which DeviceList turns into LIBUSB_ERROR_OTHER without
    // calling libusb.
    if (error_ != 0)
        context_ = nullptr;
}

Context::~Context()
{
    if (context_)
        libusb_exit(context_);
}

DeviceList::DeviceList(const Context &context)
{
    if (!context.get()) {
        count_ = LIBUSB_ERROR_OTHER;
        return;
    }
    count_ = libusb_get_device_list(context.get(), &devices_);
    // A negative count is libusb's error; with devices_ null the destructor frees nothing and
    // begin equals end.
    if (count_ < 0)
        devices_ = nullptr;
}

DeviceList::~DeviceList()
{
    // Unreferences the devices; an open handle keeps its own reference.
    if (devices_)
        libusb_free_device_list(devices_, 1);
}

DeviceHandle::~DeviceHandle()
{
    // A default-made or moved-from owner is null and closes nothing.
    if (handle_)
        libusb_close(handle_);
}

DeviceHandle::DeviceHandle(DeviceHandle &&other) noexcept
    : handle_(std::exchange(other.handle_, nullptr))
{ }

DeviceHandle &DeviceHandle::operator=(DeviceHandle &&other) noexcept
{
    // Without this guard a self-move would close the handle and then keep it.
    if (this != &other) {
        if (handle_)
            libusb_close(handle_);
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

DriverDetach detach_kernel_driver(libusb_device_handle *handle, int interface_number)
{
    DriverDetach result;
    // 1 means a driver holds the interface, 0 means none and leaves nothing to do, a negative
    // value is an error.
    const int active = libusb_kernel_driver_active(handle, interface_number);
    if (active == 1) {
        const int detached = libusb_detach_kernel_driver(handle, interface_number);
        if (detached == 0) {
            result.detached = true;
        } else if (detached != LIBUSB_ERROR_NOT_FOUND) {
            result.error = detached;
            result.failed_step = "detach the kernel driver";
        }
    } else if (active < 0 && active != LIBUSB_ERROR_NOT_FOUND) {
        result.error = active;
        result.failed_step = "ask for the kernel driver";
    }
    return result;
}

int clear_halt(libusb_device_handle *handle, unsigned char endpoint)
{
    return libusb_clear_halt(handle, endpoint);
}

ClaimedInterface::ClaimedInterface(libusb_device_handle *handle, int interface_number)
    : handle_(handle)
    , interface_number_(interface_number)
    , error_(libusb_claim_interface(handle, interface_number))
{ }

ClaimedInterface::~ClaimedInterface()
{
    // A printer unplugged meanwhile cannot be released; its handle is closed anyway.
    if (error_ == 0)
        libusb_release_interface(handle_, interface_number_);
}

OpenedDevice open_first(const Context &context, uint16_t vendor_id, uint16_t product_id)
{
    OpenedDevice result;
    const DeviceList devices(context);
    if (devices.error() != 0) {
        result.error = devices.error();
        result.failed_step = "list the USB devices";
        return result;
    }
    // Only the first matching device is tried: a failed open returns without looking at later
    // matches.
    for (libusb_device *device : devices) {
        libusb_device_descriptor descriptor {};
        if (libusb_get_device_descriptor(device, &descriptor) != 0)
            continue;
        if (descriptor.idVendor != vendor_id || descriptor.idProduct != product_id)
            continue;

        // Set before the open, so the description names the device even when opening it fails.
        result.description = QString::asprintf(
            "bus %03u device %03u: ID %04x:%04x", unsigned(libusb_get_bus_number(device)),
            unsigned(libusb_get_device_address(device)), unsigned(descriptor.idVendor),
            unsigned(descriptor.idProduct));
        libusb_device_handle *handle = nullptr;
        result.error = libusb_open(device, &handle);
        if (result.error != 0) {
            result.failed_step = "open the printer";
            return result;
        }
        result.handle = DeviceHandle(handle);
        return result;
    }
    // Also reached when the list is empty.
    result.error = LIBUSB_ERROR_NOT_FOUND;
    return result;
}

namespace {

using ConfigDescriptor
    = std::unique_ptr<libusb_config_descriptor, void (*)(libusb_config_descriptor *)>;

ConfigDescriptor active_config(libusb_device_handle *handle, int *error)
{
    libusb_config_descriptor *raw = nullptr;
    *error = libusb_get_active_config_descriptor(libusb_get_device(handle), &raw);
    // A null pointer on error means the deleter never runs; callers must check *error before
    // dereferencing.
    return ConfigDescriptor(*error == 0 ? raw : nullptr, libusb_free_config_descriptor);
}

const libusb_interface_descriptor *first_setting(const libusb_config_descriptor &config,
                                                 int interface_number)
{
    // Interfaces are matched by bInterfaceNumber rather than by position in the array, and only
    // their first alternate setting is looked at.
    for (int i = 0; i < config.bNumInterfaces; ++i) {
        const libusb_interface &interface = config.interface[i];
        if (interface.num_altsetting > 0
            && interface.altsetting[0].bInterfaceNumber == interface_number)
            return &interface.altsetting[0];
    }
    return nullptr;
}

bool is_bulk(const libusb_endpoint_descriptor &endpoint, int direction)
{
    // The type comes from the low bits of bmAttributes, the direction from the top bit of the
    // address (OUT 0x00, IN 0x80).
    return (endpoint.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK) == LIBUSB_TRANSFER_TYPE_BULK
        && (endpoint.bEndpointAddress & LIBUSB_ENDPOINT_DIR_MASK) == direction;
}

} // namespace

EndpointChoice choose_bulk_out(libusb_device_handle *handle, int interface_number,
                               unsigned char wanted)
{
    EndpointChoice choice;
    // Starting at wanted makes the early returns (unreadable configuration, wanted endpoint found)
    // report it.
    choice.address = wanted;

    const ConfigDescriptor config = active_config(handle, &choice.error);
    if (choice.error != 0)
        return choice;
    const libusb_interface_descriptor *setting = first_setting(*config, interface_number);

    // The first bulk OUT endpoint that is not the wanted one, or -1. Example: wanted 0x01 and
    // endpoints 0x81 (IN) and 0x02 (OUT) give address 0x02 with wanted false.
    int other = -1;
    if (setting) {
        for (int e = 0; e < setting->bNumEndpoints; ++e) {
            const libusb_endpoint_descriptor &endpoint = setting->endpoint[e];
            if (!is_bulk(endpoint, LIBUSB_ENDPOINT_OUT))
                continue;
            if (endpoint.bEndpointAddress == wanted)
                return choice;
            if (other < 0)
                other = endpoint.bEndpointAddress;
        }
    }
    // Also reached when the interface number is not in the configuration, since setting is then
    // null.
    if (other < 0) {
        choice.missing = true;
        return choice;
    }
    choice.address = static_cast<unsigned char>(other);
    choice.wanted = false;
    return choice;
}

unsigned char first_bulk_in(libusb_device_handle *handle, int interface_number)
{
    int error = 0;
    const ConfigDescriptor config = active_config(handle, &error);
    if (error != 0)
        return 0;
    const libusb_interface_descriptor *setting = first_setting(*config, interface_number);
    for (int e = 0; setting && e < setting->bNumEndpoints; ++e) {
        if (is_bulk(setting->endpoint[e], LIBUSB_ENDPOINT_IN))
            return setting->endpoint[e].bEndpointAddress;
    }
    // 0 can stand for none because every IN endpoint address has bit 0x80 set.
    return 0;
}

unsigned TransferTimeout::for_bytes(qsizetype bytes) const
{
    // At least 1 byte per second, so the division below never divides by zero.
    const qint64 rate = std::max<qint64>(bytes_per_second, 1);
    // Done in qint64 so bytes * 1000 cannot overflow. Example: base 5000 ms with 100000 bytes at
    // 20000 bytes/s gives 5000 + 5000 = 10000 ms; results past unsigned's range are clamped down.
    const qint64 ms = qint64(base_ms) + qint64(bytes) * 1000 / rate;
    // 0 would mean no time-out at all.
    return unsigned(std::clamp<qint64>(ms, 1, std::numeric_limits<unsigned>::max()));
}

TransferTimeout print_transfer_timeout()
{
    // tuning() is read at each call, so a job gets the values in force when it starts.
    return {tuning().print_transfer_base_ms, tuning().print_transfer_bytes_per_second};
}

} // namespace usb
