#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

// An emulated USB bus for the real libusb, through umockdev: the test process plays the
// kernel's usbfs for the device nodes it adds. Needs libumockdev-preload in LD_PRELOAD.
// While one exists, the process sees only the emulated devices.
class MockUsbBus
{
public:
    // What the printer does with the job.
    enum class Fault {
        None,
        // The endpoint halts at fault_after_bytes, once: that URB and every later one to
        // it stall (-EPIPE) until the host clears the halt, in this job or any later one.
        Stall,
        Unplug, // the printer goes away at fault_after_bytes (-ESHUTDOWN, then ENODEV)
        StopTaking, // takes fault_after_bytes and then holds the rest until cancelled
        ShortWrite, // the URB reports only fault_after_bytes written, status 0
    };

    MockUsbBus();
    ~MockUsbBus();
    MockUsbBus(const MockUsbBus &) = delete;
    MockUsbBus &operator=(const MockUsbBus &) = delete;

    // False when the process runs without the preload: then nothing here is seen.
    static bool emulation_active();

    // The receipt printer: VID 0416, PID 5011, interface 0 of class 7 with bulk IN 0x81
    // and the given bulk OUT endpoints in this order (none: an interrupt OUT 0x02 instead).
    void add_printer(int bus = 2, int device = 1,
                     const QList<unsigned char> &out_endpoints = {0x03});
    // Some other device with its own IDs (not answering any request).
    void add_other_device(int bus, int device, uint16_t vendor_id, uint16_t product_id);

    // Behaviour, set before the job.
    // Driver bound to interface 0: "" none, "usblp" the kernel's printer driver, "usbfs"
    // claimed by another program.
    void set_bound_driver(const QByteArray &driver);
    // The driver is reported once, then goes away before it can be detached.
    void set_driver_vanishes(bool vanishes);
    // Without scatter-gather libusb splits a job into 16 KiB URBs.
    void set_scatter_gather(bool enabled);
    void set_fault(Fault fault, qint64 after_bytes = 0);
    // Every URB is answered only this long after it was submitted, as a printer that
    // takes the data as slowly as it prints.
    void set_answer_delay(int ms);
    // The question for the bound driver fails with this errno (0: answered).
    void set_driver_query_errno(int error);
    // The sysfs text of the active configuration for printers added after this call;
    // "1" by default.
    void set_configuration_attribute(const QByteArray &value);

    // What happened.
    QByteArray received() const;
    int urbs_submitted() const;
    QList<int> urb_endpoints() const;
    QByteArray bound_driver() const;
    int claims() const;
    int releases() const;
    int disconnects() const;
    // Halts cleared by the host, and whether the OUT endpoint is halted now.
    int halts_cleared() const;
    bool halted() const;
    // Requests this emulation does not know, as "0x...": should stay empty.
    QStringList unexpected_requests() const;

    struct Private;

private:
    std::unique_ptr<Private> d;
};
