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

    // What the printer reports of itself in its replies to DLE EOT 1 to 4.
    enum class Condition {
        Ready,
        PaperOut,
        CoverOpen,
        CutterError,
        UnrecoverableError,
        RecoversByItself, // an error that clears itself, such as a hot print head
        PaperNearEnd,
    };
    // How it answers the questions.
    enum class Answers {
        Status, // the status byte of its condition
        Nothing, // never: the read times out
        NotStatus, // a byte without the bits every status reply has
    };
    // A DLE EOT n the printer was asked, and how many bytes of print data it had taken then.
    struct Question
    {
        int n;
        qint64 job_bytes;
        bool operator==(const Question &other) const
        {
            return n == other.n && job_bytes == other.job_bytes;
        }
    };

    MockUsbBus();
    ~MockUsbBus();
    MockUsbBus(const MockUsbBus &) = delete;
    MockUsbBus &operator=(const MockUsbBus &) = delete;

    // False when the process runs without the preload: then nothing here is seen.
    static bool emulation_active();

    // The receipt printer: VID 0416, PID 5011, interface 0 of class 7 with bulk IN 0x81
    // (unless with_in is false) and the given bulk OUT endpoints in this order (none: an
    // interrupt OUT 0x02 instead).
    void add_printer(int bus = 2, int device = 1,
                     const QList<unsigned char> &out_endpoints = {0x03}, bool with_in = true);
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
    // Status: the printer's condition, the one it changes to once it has taken after_bytes
    // of print data (the paper runs out, say), and how it answers. By default it is ready
    // and answers.
    void set_condition(Condition condition);
    void set_condition_after(qint64 after_bytes, Condition condition);
    void set_status_answers(Answers answers);
    // A packet already waiting on the IN endpoint before anything is asked: one read
    // takes it.
    void add_unasked_reply(const QByteArray &bytes);
    // Each reply can be read only this long after its question, as a printer slow to answer.
    void set_reply_delay(int ms);
    // Each reply comes in one packet after these bytes, as from a printer that sends what it
    // sent before with every answer: the newest byte, the last, is the answer.
    void set_older_bytes_in_replies(const QByteArray &older);
    // Print data is taken at this many bytes a second (0: at once), as a printer takes it
    // only as fast as it prints; a cancelled URB keeps what was taken until then.
    void set_take_rate(qint64 bytes_per_second);
    // The printer, unplugged by a fault and then switched off and on, is plugged in again:
    // a fresh printer, its endpoints clear and the kernel's printer driver bound to it.
    void plug_in_again();
    // The sysfs text of the active configuration for printers added after this call;
    // "1" by default.
    void set_configuration_attribute(const QByteArray &value);

    // What happened.
    // The print data the printer took, in order. Status questions are real-time commands
    // the printer acts on apart from the data, so they are not in it.
    QByteArray received() const;
    // received(), and what a URB in progress has taken so far.
    qint64 bytes_taken() const;
    // Print data offered in URBs so far, taken or not: where set_fault's bytes count from.
    qint64 bytes_offered() const;
    // A URB of print data is submitted and not yet handed back.
    bool job_in_flight() const;
    // URBs of print data, and their endpoints; questions and IN reads are counted apart.
    int urbs_submitted() const;
    QList<int> urb_endpoints() const;
    QList<Question> questions() const;
    int in_reads() const;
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
