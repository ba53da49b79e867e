/*
 * Emulates USB printers for tests through umockdev. add_printer and add_other_device write device
 * records into a testbed, and every ioctl on a printer's node reaches Private::handle through
 * on_ioctl under one mutex. handle answers the requests for capabilities, driver, claims and halts
 * itself. It passes URB submit, reap and discard to methods of those names, which keep each
 * submitted URB in `pending` until a reap hands it back with its status and length. Print data
 * counts as received only when reaped. The setters shape faults, delays and take rates, and the
 * const getters let a test read back what the host did.
 */
#include "mock_printer.h"

#include <QSet>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>

#include <sys/ioctl.h>
// After sys/ioctl.h, which it needs.
#include <linux/usbdevice_fs.h>
#include <umockdev.h>

namespace {

constexpr uint16_t kPrinterVendor = 0x0416;
constexpr uint16_t kPrinterProduct = 0x5011;

struct Endpoint
{
    unsigned char address;
    unsigned char attributes; // 2 bulk, 3 interrupt
};

// Device descriptor, then configuration 1 with one interface and its endpoints.
QByteArray descriptors(uint16_t vendor, uint16_t product, unsigned char interface_class,
                       const QList<Endpoint> &endpoints)
{
    QByteArray out;
    auto byte = [&out](int value) { out.append(char(value & 0xff)); };
    // Fixed bytes are copied as given; only the vendor, product, endpoint count, class and
    // endpoints vary.
    for (int b : {0x12, 0x01, 0x10, 0x01, 0x00, 0x00, 0x00, 0x40})
        byte(b);
    // Low byte first; byte() keeps only the low 8 bits, so vendor 0x0416 is written as 0x16 and
    // then 0x04.
    byte(vendor);
    byte(vendor >> 8);
    byte(product);
    byte(product >> 8);
    for (int b : {0x00, 0x01, 0x01, 0x02, 0x03, 0x01})
        byte(b);
    // Length of the whole configuration: two 9-byte descriptors plus 7 bytes per endpoint. Two
    // endpoints give 32, written below as a low and a high byte.
    const int total = 9 + 9 + 7 * int(endpoints.size());
    for (int b : {0x09, 0x02, total & 0xff, total >> 8, 0x01, 0x01, 0x00, 0xc0, 0x32})
        byte(b);
    for (int b :
         {0x09, 0x04, 0x00, 0x00, int(endpoints.size()), int(interface_class), 0x01, 0x02, 0x00})
        byte(b);
    for (const Endpoint &e : endpoints) {
        for (int b : {0x07, 0x05, int(e.address), int(e.attributes), 0x40, 0x00, 0x00})
            byte(b);
    }
    return out;
}

QByteArray device_text(int bus, int device, const QByteArray &descriptor_bytes,
                       const QByteArray &configuration = "1")
{
    // Bus 1, device 5 gives bus/usb/001/005.
    const QByteArray node = QByteArray("bus/usb/") + QByteArray::number(bus).rightJustified(3, '0')
        + '/' + QByteArray::number(device).rightJustified(3, '0');
    // One device per bus, each in the place of the bus's root.
    return "P: /devices/usb" + QByteArray::number(bus) + "\n" + "N: " + node + "\n"
        + "E: SUBSYSTEM=usb\n"
          "E: DEVTYPE=usb_device\n"
          "E: DEVNAME=/dev/"
        + node + "\n" + "A: busnum=" + QByteArray::number(bus) + "\\n\n"
        + "A: devnum=" + QByteArray::number(device) + "\\n\n"
        + "A: speed=12\\n\n"
          "A: bConfigurationValue="
        + configuration + "\\n\n" + "H: descriptors=" + descriptor_bytes.toHex() + "\n";
}

using Clock = std::chrono::steady_clock;

// One submitted URB, held until a reap hands it back: the umockdev data it lives in, the result to
// report, and when it may be handed back.
struct PendingUrb
{
    UMockdevIoctlData *urb; // our reference, dropped when reaped
    // Written into urb->status at reap: 0, or a negative errno such as -EPIPE.
    int status;
    int actual;
    bool held; // until discarded, or until answer_at when that is set
    // The zero time point means no time is set; a held URB with it stays held until a discard, or
    // for an IN read until a reply arrives.
    Clock::time_point answer_at;
    // Print data: the bytes offered, of which the first `actual` are taken when it is
    // handed back.
    bool job = false;
    QByteArray data;
    // Taken at the take rate from this time on.
    Clock::time_point taking_from {};
    // An IN read: the packet it hands back, or none yet, and the room it has for one.
    bool in = false;
    bool waiting_for_reply = false;
    QByteArray reply;
    int room = 0;
};

// A packet the printer has ready on its IN endpoint, from `ready_at` on.
struct Reply
{
    QByteArray bytes;
    Clock::time_point ready_at {};
};

// A URB that succeeds at once with `actual` bytes and is not held; callers change the fields for
// halts, faults and delays.
PendingUrb urb_entry(UMockdevIoctlData *urb, int actual)
{
    PendingUrb entry;
    entry.urb = urb;
    entry.status = 0;
    entry.actual = actual;
    entry.held = false;
    return entry;
}

constexpr unsigned char DLE = 0x10;
constexpr unsigned char EOT = 0x04;

// Starts from 0x12 and ORs in bits for the condition, separately for each question n from 1 to 4.
// CoverOpen answers n = 1 with 0x1a and n = 2 with 0x16. Ready gives 0x12 for every n.
unsigned char status_byte(MockUsbBus::Condition condition, int n)
{
    using Condition = MockUsbBus::Condition;
    // The three error conditions set the same bits for n = 1 and n = 2 and differ only for n = 3.
    const bool error = condition == Condition::CutterError
        || condition == Condition::UnrecoverableError || condition == Condition::RecoversByItself;
    unsigned char byte = 0x12;
    switch (n) {
    case 1:
        if (error || condition == Condition::PaperOut || condition == Condition::CoverOpen)
            byte |= 0x08; // offline
        break;
    case 2:
        if (condition == Condition::CoverOpen)
            byte |= 0x04;
        if (condition == Condition::PaperOut)
            byte |= 0x20;
        if (error)
            byte |= 0x40;
        break;
    case 3:
        if (condition == Condition::CutterError)
            byte |= 0x08;
        if (condition == Condition::UnrecoverableError)
            byte |= 0x20;
        if (condition == Condition::RecoversByItself)
            byte |= 0x40;
        break;
    case 4:
        if (condition == Condition::PaperNearEnd)
            byte |= 0x0c;
        if (condition == Condition::PaperOut)
            byte |= 0x60;
        break;
    }
    return byte;
}

// Bytes of p the printer has taken by `now`. With no rate it is all of them, before taking_from it
// is none, and otherwise it is the elapsed microseconds times the rate, capped at actual. At 1000
// bytes a second, 250 ms gives 250,000 × 1000 / 1,000,000 = 250 bytes.
qint64 taken_by(const PendingUrb &p, qint64 rate, Clock::time_point now)
{
    if (rate <= 0 || now <= p.taking_from)
        return rate <= 0 ? p.actual : 0;
    const qint64 us
        = std::chrono::duration_cast<std::chrono::microseconds>(now - p.taking_from).count();
    return std::min<qint64>(p.actual, us * rate / 1000000);
}

} // namespace

// The bus's whole state. on_ioctl, the setters and the getters lock `mutex` before they touch it.
struct MockUsbBus::Private
{
    UMockdevTestbed *bed = nullptr;
    UMockdevIoctlBase *handler = nullptr;

    // Mutable, so the const getters can lock it.
    mutable std::mutex mutex;
    QByteArray driver;
    // When set, the next successful GETDRIVER reports the driver and then unbinds it.
    bool driver_vanishes = false;
    bool scatter_gather = true;
    Fault fault = Fault::None;
    // Offset in the stream of all print data offered, counted from the first URB, at which `fault`
    // begins.
    qint64 fault_after = 0;
    int answer_delay_ms = 0;
    int driver_query_errno = 0;
    QByteArray configuration = "1";
    QSet<int> halted; // endpoints
    int halts_cleared = 0;

    Condition condition = Condition::Ready;
    // -1 means never. Otherwise, once a question finds at least this many bytes received,
    // `condition` becomes later_condition and stays so.
    qint64 condition_after = -1;
    Condition later_condition = Condition::Ready;
    Answers answers = Answers::Status;
    // Waiting on the IN endpoint, one packet each: a read hands back one of them.
    QList<Reply> replies;
    int reply_delay_ms = 0;
    // Put in front of the status byte in every reply.
    QByteArray older_bytes;
    // Bytes per second the printer takes print data at; 0 means it takes each URB at once.
    qint64 take_rate = 0;
    // When the printer finishes the print data submitted so far; the next rated URB starts no
    // earlier.
    Clock::time_point busy_until {};
    QList<Question> questions;
    int in_reads = 0;

    qint64 offered = 0; // bytes of all print data URBs submitted so far
    bool urbs_fail = false; // a stall or unplug happened: every later URB fails
    bool unplugged = false; // the node answers ENODEV
    // In submission order; a reap hands back the first one that is no longer held.
    std::deque<PendingUrb> pending;

    QByteArray received;
    int urbs = 0;
    // The endpoint of each print data URB, in order.
    QList<int> endpoints;
    int claims = 0;
    int releases = 0;
    int disconnects = 0;
    QStringList unexpected;

    gboolean handle(UMockdevIoctlClient *client);
    void submit(UMockdevIoctlClient *client, UMockdevIoctlData *arg);
    void reap(UMockdevIoctlClient *client, UMockdevIoctlData *arg);
    void discard(UMockdevIoctlClient *client, UMockdevIoctlData *arg);
    void submit_in(UMockdevIoctlClient *client, UMockdevIoctlData *urb_data);
    void answer(int n);
    static void hand_reply(PendingUrb *read, const Reply &reply);
};

namespace {

// umockdev's handler for every ioctl on an attached node. `user` is the Private the constructor
// connected. Returning TRUE tells umockdev the request was handled, and handle returns TRUE in
// every case.
gboolean on_ioctl(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer user)
{
    auto *d = static_cast<MockUsbBus::Private *>(user);
    const std::lock_guard<std::mutex> lock(d->mutex);
    return d->handle(client);
}

} // namespace

gboolean MockUsbBus::Private::handle(UMockdevIoctlClient *client)
{
    const gulong request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);

    switch (request) {
    // Scatter-gather is offered only while set_scatter_gather leaves it on.
    case USBDEVFS_GET_CAPABILITIES: {
        g_autoptr(UMockdevIoctlData) caps
            = umockdev_ioctl_data_resolve(arg, 0, sizeof(guint32), nullptr);
        guint32 value = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION
            | USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
        if (scatter_gather)
            value |= USBDEVFS_CAP_BULK_SCATTER_GATHER;
        std::memcpy(caps->data, &value, sizeof value);
        umockdev_ioctl_client_complete(client, 0, 0);
        return TRUE;
    }
    case USBDEVFS_GETDRIVER: {
        g_autoptr(UMockdevIoctlData) data
            = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_getdriver), nullptr);
        auto *get = reinterpret_cast<usbdevfs_getdriver *>(data->data);
        // Checks in order: unplugged, then a forced errno, then ENODATA for another interface or
        // when no driver is bound.
        if (unplugged) {
            umockdev_ioctl_client_complete(client, -1, ENODEV);
        } else if (driver_query_errno != 0) {
            umockdev_ioctl_client_complete(client, -1, driver_query_errno);
        } else if (get->interface != 0 || driver.isEmpty()) {
            umockdev_ioctl_client_complete(client, -1, ENODATA);
        } else {
            // Zeroing first ends the name with a NUL, as long as it is shorter than the field.
            std::memset(get->driver, 0, sizeof get->driver);
            std::memcpy(get->driver, driver.constData(), size_t(driver.size()));
            if (driver_vanishes)
                driver.clear();
            umockdev_ioctl_client_complete(client, 0, 0);
        }
        return TRUE;
    }
    case USBDEVFS_IOCTL: {
        g_autoptr(UMockdevIoctlData) data
            = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_ioctl), nullptr);
        const auto *command = reinterpret_cast<const usbdevfs_ioctl *>(data->data);
        // Only USBDEVFS_DISCONNECT is answered through this request; any other wrapped code is
        // recorded and fails with ENOTTY.
        if (command->ioctl_code != int(USBDEVFS_DISCONNECT)) {
            unexpected.append(
                QStringLiteral("USBDEVFS_IOCTL 0x%1").arg(unsigned(command->ioctl_code), 0, 16));
            umockdev_ioctl_client_complete(client, -1, ENOTTY);
        } else if (unplugged) {
            umockdev_ioctl_client_complete(client, -1, ENODEV);
        } else if (command->ifno != 0 || driver.isEmpty()) {
            umockdev_ioctl_client_complete(client, -1, ENODATA);
        } else {
            ++disconnects;
            // Unbinding leaves the interface free, so a later claim can succeed.
            driver.clear();
            umockdev_ioctl_client_complete(client, 0, 0);
        }
        return TRUE;
    }
    case USBDEVFS_CLAIMINTERFACE: {
        g_autoptr(UMockdevIoctlData) data
            = umockdev_ioctl_data_resolve(arg, 0, sizeof(unsigned int), nullptr);
        const unsigned int interface = *reinterpret_cast<const unsigned int *>(data->data);
        if (unplugged) {
            umockdev_ioctl_client_complete(client, -1, ENODEV);
        } else if (interface != 0) {
            umockdev_ioctl_client_complete(client, -1, ENOENT);
        } else if (!driver.isEmpty()) {
            // A claim fails with EBUSY while any driver is bound, including "usblp" after
            // plug_in_again. A successful claim binds "usbfs", which the halt check below looks
            // for.
            umockdev_ioctl_client_complete(client, -1, EBUSY);
        } else {
            ++claims;
            driver = "usbfs";
            umockdev_ioctl_client_complete(client, 0, 0);
        }
        return TRUE;
    }
    case USBDEVFS_RELEASEINTERFACE: {
        // A release clears the driver whatever interface it names.
        if (unplugged) {
            umockdev_ioctl_client_complete(client, -1, ENODEV);
        } else {
            ++releases;
            driver.clear();
            umockdev_ioctl_client_complete(client, 0, 0);
        }
        return TRUE;
    }
    case USBDEVFS_CLEAR_HALT: {
        g_autoptr(UMockdevIoctlData) data
            = umockdev_ioctl_data_resolve(arg, 0, sizeof(unsigned int), nullptr);
        const unsigned int endpoint = *reinterpret_cast<const unsigned int *>(data->data);
        if (unplugged) {
            umockdev_ioctl_client_complete(client, -1, ENODEV);
            return TRUE;
        }
        // The kernel claims an unclaimed interface for it, with a warning in its log.
        if (driver != "usbfs")
            unexpected.append(QStringLiteral("CLEAR_HALT 0x%1 without the interface claimed")
                                  .arg(endpoint, 2, 16, QLatin1Char('0')));
        // The clear succeeds even without a claim. Removing the endpoint from `halted` lets later
        // URBs on it go through again.
        ++halts_cleared;
        halted.remove(int(endpoint));
        umockdev_ioctl_client_complete(client, 0, 0);
        return TRUE;
    }
    case USBDEVFS_SUBMITURB:
        submit(client, arg);
        return TRUE;
    case USBDEVFS_REAPURB:
    case USBDEVFS_REAPURBNDELAY:
        reap(client, arg);
        return TRUE;
    case USBDEVFS_DISCARDURB:
        discard(client, arg);
        return TRUE;
    default:
        // Recorded in hex, so a test can read it from unexpected_requests.
        unexpected.append(QStringLiteral("0x%1").arg(request, 0, 16));
        umockdev_ioctl_client_complete(client, -1, ENOTTY);
        return TRUE;
    }
}

// Each submission is acknowledged at once; its outcome is reported only when a reap hands it back.
void MockUsbBus::Private::submit(UMockdevIoctlClient *client, UMockdevIoctlData *arg)
{
    if (unplugged) {
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        return;
    }
    // Not auto-freed: this reference goes into `pending` and is dropped by reap or by the
    // destructor.
    UMockdevIoctlData *urb_data
        = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
    const auto *urb = reinterpret_cast<const usbdevfs_urb *>(urb_data->data);
    g_autoptr(UMockdevIoctlData) buffer = umockdev_ioctl_data_resolve(
        urb_data, G_STRUCT_OFFSET(usbdevfs_urb, buffer), gsize(urb->buffer_length), nullptr);

    // The endpoint's high bit marks an IN read.
    if (urb->endpoint & 0x80) {
        submit_in(client, urb_data);
        return;
    }
    const auto *bytes = reinterpret_cast<const unsigned char *>(buffer->data);
    // Only a buffer of exactly three bytes, DLE EOT n with n from 1 to 4, is a question. Print
    // data that merely contains these bytes is still print data.
    const bool question = urb->buffer_length == 3 && bytes[0] == DLE && bytes[1] == EOT
        && bytes[2] >= 1 && bytes[2] <= 4;
    if (question) {
        // Real-time: acted on at once, apart from the print data, as long as the endpoint
        // takes the bytes.
        PendingUrb pending_urb = urb_entry(urb_data, 3);
        // A halted endpoint fails with -EPIPE, and any URB after a stall or unplug fails with
        // -ESHUTDOWN; either way no answer is made. Questions are not counted in urbs, endpoints
        // or offered.
        if (halted.contains(urb->endpoint) || urbs_fail) {
            pending_urb.status = urbs_fail ? -ESHUTDOWN : -EPIPE;
            pending_urb.actual = 0;
        } else {
            answer(bytes[2]);
        }
        if (answer_delay_ms > 0) {
            pending_urb.held = true;
            pending_urb.answer_at = Clock::now() + std::chrono::milliseconds(answer_delay_ms);
        }
        pending.push_back(pending_urb);
        umockdev_ioctl_client_complete(client, 0, 0);
        return;
    }

    ++urbs;
    endpoints.append(urb->endpoint);
    const qint64 start = offered;
    const int length = urb->buffer_length;
    offered += length;
    // How much of this URB lies before the fault.
    const int before_fault = int(std::clamp<qint64>(fault_after - start, 0, length));

    PendingUrb pending_urb = urb_entry(urb_data, length);
    if (answer_delay_ms > 0) {
        pending_urb.held = true;
        pending_urb.answer_at = Clock::now() + std::chrono::milliseconds(answer_delay_ms);
    }
    int taken = length;
    // A halted endpoint takes nothing, whatever the fault.
    if (halted.contains(urb->endpoint)) {
        taken = 0;
        pending_urb.status = -EPIPE;
    } else {
        switch (fault) {
        case Fault::None:
            break;
        // The stall fires once: the endpoint halts, the bytes before the fault are kept, and the
        // fault is reset.
        case Fault::Stall:
            if (before_fault < length) {
                halted.insert(urb->endpoint);
                fault = Fault::None;
                taken = before_fault;
                pending_urb.status = -EPIPE;
            }
            break;
        case Fault::Unplug:
            // urbs_fail makes every later URB fail too, and reaping one marks the bus unplugged.
            if (urbs_fail || before_fault < length) {
                urbs_fail = true;
                taken = before_fault;
                pending_urb.status = -ESHUTDOWN;
            }
            break;
        case Fault::StopTaking:
            if (before_fault < length) {
                taken = before_fault;
                // Held with no time set: handed back only after a discard.
                pending_urb.held = true;
                pending_urb.answer_at = {};
            }
            break;
        // Applies to every URB; those that lie wholly before the fault still take all their bytes,
        // and the status stays 0.
        case Fault::ShortWrite:
            taken = before_fault;
            break;
        }
    }
    pending_urb.actual = taken;
    pending_urb.job = true;
    pending_urb.data = QByteArray(reinterpret_cast<const char *>(buffer->data), taken);
    // Rated URBs queue behind one another. At 1000 bytes a second, 500 bytes on an idle printer
    // take until now + 500 ms; a second 500-byte URB sent at once starts then and ends 500 ms
    // later. URBs already held by a delay or StopTaking are not rated.
    if (take_rate > 0 && !pending_urb.held) {
        const Clock::time_point now = Clock::now();
        pending_urb.taking_from = std::max(now, busy_until);
        busy_until = pending_urb.taking_from
            + std::chrono::microseconds(qint64(taken) * 1000000 / take_rate);
        pending_urb.held = true;
        pending_urb.answer_at = busy_until;
    }
    pending.push_back(pending_urb);
    umockdev_ioctl_client_complete(client, 0, 0);
}

// An IN read takes the first queued reply. Without one, it waits held until answer hands it the
// next reply or the host discards it.
void MockUsbBus::Private::submit_in(UMockdevIoctlClient *client, UMockdevIoctlData *urb_data)
{
    const auto *urb = reinterpret_cast<const usbdevfs_urb *>(urb_data->data);
    ++in_reads;
    PendingUrb pending_urb = urb_entry(urb_data, 0);
    pending_urb.in = true;
    pending_urb.room = urb->buffer_length;
    if (halted.contains(urb->endpoint)) {
        pending_urb.status = -EPIPE;
    } else if (!replies.isEmpty()) {
        hand_reply(&pending_urb, replies.takeFirst());
    } else {
        // Until a reply comes, or until the host gives up and discards it.
        pending_urb.held = true;
        pending_urb.waiting_for_reply = true;
    }
    if (!pending_urb.waiting_for_reply && answer_delay_ms > 0) {
        pending_urb.held = true;
        // Keeps the later of the reply's ready time and the answer delay.
        pending_urb.answer_at = std::max(pending_urb.answer_at,
                                         Clock::now() + std::chrono::milliseconds(answer_delay_ms));
    }
    pending.push_back(pending_urb);
    umockdev_ioctl_client_complete(client, 0, 0);
}

void MockUsbBus::Private::hand_reply(PendingUrb *read, const Reply &reply)
{
    read->reply = reply.bytes;
    read->waiting_for_reply = false;
    // Not ready yet: the read is handed back once it is.
    read->held = reply.ready_at > Clock::now();
    // The zero time point for a reply that is ready now, so the read is not held.
    read->answer_at = read->held ? reply.ready_at : Clock::time_point();
}

// Records the question with the bytes handed back so far; print data submitted but not yet reaped
// does not count.
void MockUsbBus::Private::answer(int n)
{
    questions.append({n, qint64(received.size())});
    if (condition_after >= 0 && received.size() >= condition_after)
        condition = later_condition;
    Reply reply {older_bytes, {}};
    switch (answers) {
    case Answers::Status:
        reply.bytes.append(char(status_byte(condition, n)));
        break;
    case Answers::NotStatus:
        reply.bytes.append(char(0x00));
        break;
    // The question is recorded but no reply comes, so IN reads keep waiting.
    case Answers::Nothing:
        return;
    }
    if (reply_delay_ms > 0)
        reply.ready_at = Clock::now() + std::chrono::milliseconds(reply_delay_ms);
    // The first read that is waiting takes the reply; the reply is queued only when no read waits.
    for (PendingUrb &p : pending) {
        if (p.waiting_for_reply) {
            hand_reply(&p, reply);
            return;
        }
    }
    replies.append(reply);
}

// Hands back the first pending URB that is not held, releasing on the way any held URB whose time
// has passed. With none ready, both reap requests fail with EAGAIN, so neither blocks.
void MockUsbBus::Private::reap(UMockdevIoctlClient *client, UMockdevIoctlData *arg)
{
    const Clock::time_point now = Clock::now();
    for (auto it = pending.begin(); it != pending.end(); ++it) {
        // A held URB with the zero time point is never released here.
        if (it->held && it->answer_at != Clock::time_point() && now >= it->answer_at)
            it->held = false;
        if (it->held)
            continue;
        // The kernel fills in the result only when the URB is handed back.
        auto *urb = reinterpret_cast<usbdevfs_urb *>(it->urb->data);
        if (it->in) {
            // A packet larger than the read's room overflows it, as the kernel reports a
            // device that sent more than was asked for.
            const int fits = std::min(int(it->reply.size()), it->room);
            if (fits < it->reply.size() && it->status == 0)
                it->status = -EOVERFLOW;
            // The emulation shares the program's memory, as libusb's own umockdev tests
            // rely on.
            std::memcpy(urb->buffer, it->reply.constData(), size_t(fits));
            it->actual = fits;
        }
        // Print data counts as received only now, and only its taken bytes.
        if (it->job)
            received.append(it->data.left(it->actual));
        urb->status = it->status;
        urb->actual_length = it->actual;
        // The caller learns which URB finished from the pointer written here.
        g_autoptr(UMockdevIoctlData) pointer
            = umockdev_ioctl_data_resolve(arg, 0, sizeof(gpointer), nullptr);
        umockdev_ioctl_data_set_ptr(pointer, 0, it->urb);
        if (it->status == -ESHUTDOWN)
            unplugged = true;
        umockdev_ioctl_data_unref(it->urb);
        // The function returns right after erasing, so the loop never uses the iterator again.
        pending.erase(it);
        umockdev_ioctl_client_complete(client, 0, 0);
        return;
    }
    umockdev_ioctl_client_complete(client, -1, EAGAIN);
}

// The argument is the URB's address in the caller. Only a URB that is still held can be discarded;
// it is then reaped with -ENOENT.
void MockUsbBus::Private::discard(UMockdevIoctlClient *client, UMockdevIoctlData *arg)
{
    gulong address = 0;
    std::memcpy(&address, arg->data, sizeof address);
    for (PendingUrb &p : pending) {
        if (p.urb->client_addr != address)
            continue;
        // A held URB whose time has passed counts as finished.
        const bool answered = p.answer_at != Clock::time_point() && Clock::now() >= p.answer_at;
        if (!p.held || answered)
            break; // finished already: the kernel says EINVAL and it is reaped as it is
        // A rated print URB keeps what the printer took until now, and the printer is free for the
        // next URB at once.
        if (p.job && take_rate > 0 && p.answer_at != Clock::time_point()) {
            // What reached the printer until now stays taken; the printer is free again.
            const Clock::time_point now = Clock::now();
            p.actual = int(taken_by(p, take_rate, now));
            busy_until = now;
        }
        if (!p.job) {
            // Neither the question nor its reply got through; the reply waits for the next
            // read.
            p.actual = 0;
            if (!p.reply.isEmpty())
                replies.prepend({p.reply, p.answer_at});
            p.reply.clear();
        }
        p.held = false;
        p.waiting_for_reply = false;
        p.status = -ENOENT;
        umockdev_ioctl_client_complete(client, 0, 0);
        return;
    }
    umockdev_ioctl_client_complete(client, -1, EINVAL);
}

// The handler is given the Private that on_ioctl works on.
MockUsbBus::MockUsbBus()
    : d(std::make_unique<Private>())
{
    d->bed = umockdev_testbed_new();
    d->handler = umockdev_ioctl_base_new();
    g_signal_connect(d->handler, "handle-ioctl", G_CALLBACK(on_ioctl), d.get());
}

MockUsbBus::~MockUsbBus()
{
    // Testbed and handler are dropped first, then the references of URBs never reaped.
    g_clear_object(&d->bed);
    g_clear_object(&d->handler);
    for (const PendingUrb &p : d->pending)
        umockdev_ioctl_data_unref(p.urb);
}

bool MockUsbBus::emulation_active()
{
    return umockdev_in_mock_environment();
}

void MockUsbBus::add_printer(int bus, int device, const QList<unsigned char> &out_endpoints,
                             bool with_in)
{
    // An IN bulk endpoint 0x81 when asked for, then each OUT endpoint given as bulk. With no OUT
    // endpoints, an interrupt endpoint 0x02 is listed instead.
    QList<Endpoint> endpoints;
    if (with_in)
        endpoints.append(Endpoint {0x81, 2});
    for (const unsigned char out : out_endpoints)
        endpoints.append(Endpoint {out, 2});
    if (out_endpoints.isEmpty())
        endpoints.append(Endpoint {0x02, 3});
    QByteArray configuration;
    {
        const std::lock_guard<std::mutex> lock(d->mutex);
        // Read under the lock; the testbed calls below run without it.
        configuration = d->configuration;
    }
    const QByteArray node = "/dev/bus/usb/" + QByteArray::number(bus).rightJustified(3, '0') + '/'
        + QByteArray::number(device).rightJustified(3, '0');
    GError *error = nullptr;
    // The ioctl handler goes on the node before the device record is added, so requests on the
    // node reach handle.
    umockdev_testbed_attach_ioctl(d->bed, node.constData(), d->handler, &error);
    g_clear_error(&error);
    const QByteArray text = device_text(
        bus, device, descriptors(kPrinterVendor, kPrinterProduct, 7, endpoints), configuration);
    umockdev_testbed_add_from_string(d->bed, text.constData(), &error);
    g_clear_error(&error);
}

// Class 3 with one interrupt IN endpoint. No ioctl handler is attached, so this device's requests
// never reach handle.
void MockUsbBus::add_other_device(int bus, int device, uint16_t vendor_id, uint16_t product_id)
{
    const QByteArray text
        = device_text(bus, device, descriptors(vendor_id, product_id, 3, {{0x81, 3}}));
    GError *error = nullptr;
    umockdev_testbed_add_from_string(d->bed, text.constData(), &error);
    g_clear_error(&error);
}

void MockUsbBus::set_bound_driver(const QByteArray &driver)
{
    const std::lock_guard<std::mutex> lock(d->mutex);
    d->driver = driver;
}

void MockUsbBus::set_driver_vanishes(bool vanishes)
{
    const std::lock_guard<std::mutex> lock(d->mutex);
    d->driver_vanishes = vanishes;
}

void MockUsbBus::set_scatter_gather(bool enabled)
{
    const std::lock_guard<std::mutex> lock(d->mutex);
    d->scatter_gather = enabled;
}

void MockUsbBus::set_fault(Fault fault, qint64 after_bytes)
{
    const std::lock_guard<std::mutex> lock(d->mutex);
    // after_bytes counts from the first byte of print data ever offered, not from this call.
    d->fault = fault;
    d->fault_after = after_bytes;
}

void MockUsbBus::set_answer_delay(int ms)
{
    const std::lock_guard<std::mutex> lock(d->mutex);
    d->answer_delay_ms = ms;
}

void MockUsbBus::set_driver_query_errno(int error)
{
    const std::lock_guard<std::mutex> lock(d->mutex);
    d->driver_query_errno = error;
}

void MockUsbBus::set_configuration_attribute(const QByteArray &value)
{
    const std::lock_guard<std::mutex> lock(d->mutex);
    d->configuration = value;
}

void MockUsbBus::set_condition(Condition condition)
{
    const std::lock_guard<std::mutex> lock(d->mutex);
    d->condition = condition;
}

void MockUsbBus::set_condition_after(qint64 after_bytes, Condition condition)
{
    const std::lock_guard<std::mutex> lock(d->mutex);
    d->condition_after = after_bytes;
    // Checked at each question against the bytes received so far.
    d->later_condition = condition;
}

void MockUsbBus::set_status_answers(Answers answers)
{
    const std::lock_guard<std::mutex> lock(d->mutex);
    d->answers = answers;
}

// Queued, ready at once, for the next IN read, ahead of any later answer.
void MockUsbBus::add_unasked_reply(const QByteArray &bytes)
{
    const std::lock_guard<std::mutex> lock(d->mutex);
    d->replies.append({bytes, {}});
}

void MockUsbBus::set_reply_delay(int ms)
{
    const std::lock_guard<std::mutex> lock(d->mutex);
    d->reply_delay_ms = ms;
}

void MockUsbBus::set_older_bytes_in_replies(const QByteArray &older)
{
    const std::lock_guard<std::mutex> lock(d->mutex);
    d->older_bytes = older;
}

// Affects only URBs submitted from now on.
void MockUsbBus::set_take_rate(qint64 bytes_per_second)
{
    const std::lock_guard<std::mutex> lock(d->mutex);
    d->take_rate = bytes_per_second;
}

// Bytes handed back so far, plus for each unreaped print URB either its progress at the take rate,
// when it has an answer time, or its taken bytes.
qint64 MockUsbBus::bytes_taken() const
{
    const std::lock_guard<std::mutex> lock(d->mutex);
    qint64 taken = d->received.size();
    const Clock::time_point now = Clock::now();
    for (const PendingUrb &p : d->pending) {
        if (p.job)
            taken += p.held && p.answer_at != Clock::time_point() ? taken_by(p, d->take_rate, now)
                                                                  : p.actual;
    }
    return taken;
}

qint64 MockUsbBus::bytes_offered() const
{
    const std::lock_guard<std::mutex> lock(d->mutex);
    return d->offered;
}

// Clears faults, halts, queued replies and the busy time, and binds "usblp". Pending URBs,
// counters and received bytes are kept.
void MockUsbBus::plug_in_again()
{
    const std::lock_guard<std::mutex> lock(d->mutex);
    d->unplugged = false;
    d->urbs_fail = false;
    d->fault = Fault::None;
    d->halted.clear();
    d->replies.clear();
    d->busy_until = {};
    d->driver = "usblp";
}

bool MockUsbBus::job_in_flight() const
{
    const std::lock_guard<std::mutex> lock(d->mutex);
    // True while any print data URB has not yet been reaped.
    return std::any_of(d->pending.cbegin(), d->pending.cend(),
                       [](const PendingUrb &p) { return p.job; });
}

QList<MockUsbBus::Question> MockUsbBus::questions() const
{
    const std::lock_guard<std::mutex> lock(d->mutex);
    return d->questions;
}

int MockUsbBus::in_reads() const
{
    const std::lock_guard<std::mutex> lock(d->mutex);
    return d->in_reads;
}

int MockUsbBus::halts_cleared() const
{
    const std::lock_guard<std::mutex> lock(d->mutex);
    return d->halts_cleared;
}

bool MockUsbBus::halted() const
{
    const std::lock_guard<std::mutex> lock(d->mutex);
    // True while any endpoint is halted.
    return !d->halted.isEmpty();
}

QByteArray MockUsbBus::received() const
{
    const std::lock_guard<std::mutex> lock(d->mutex);
    return d->received;
}

int MockUsbBus::urbs_submitted() const
{
    const std::lock_guard<std::mutex> lock(d->mutex);
    return d->urbs;
}

QList<int> MockUsbBus::urb_endpoints() const
{
    const std::lock_guard<std::mutex> lock(d->mutex);
    return d->endpoints;
}

QByteArray MockUsbBus::bound_driver() const
{
    const std::lock_guard<std::mutex> lock(d->mutex);
    return d->driver;
}

int MockUsbBus::claims() const
{
    const std::lock_guard<std::mutex> lock(d->mutex);
    return d->claims;
}

int MockUsbBus::releases() const
{
    const std::lock_guard<std::mutex> lock(d->mutex);
    return d->releases;
}

int MockUsbBus::disconnects() const
{
    const std::lock_guard<std::mutex> lock(d->mutex);
    return d->disconnects;
}

QStringList MockUsbBus::unexpected_requests() const
{
    const std::lock_guard<std::mutex> lock(d->mutex);
    return d->unexpected;
}
