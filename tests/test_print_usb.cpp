/*
 * Drives the editor's USB receipt printing against an emulated printer bus and checks what the
 * program prints, what reaches the printer and what it leaves open. Each test sets the bus up,
 * prints through an editor or a whole window with capture(), and compares the bytes the bus
 * received with the job receipt_oracle composes or decodes them with decode_receipt. A fresh
 * MockUsbBus is made before each test row and dropped after it, along with any time-out tuning and
 * injected libusb errors, so no row sees another's printer state. expect_clean_end closes most
 * tests by checking descriptors, interface releases and unexpected control requests.
 */
#include "canvas/editor.h"
#include "core/scoped_tuning.h"
#include "modal_driver.h"
#include "printing/escpos/escpos_encoder.h"
#include "printing/escpos/receipt.h"
#include "printing/usb/usb_printer.h"
#include "receipt_oracle.h"
#include "usb_mock/libusb_faults.h"
#include "usb_mock/mock_printer.h"
#include "usb_mock/receipt_decoder.h"
#include "usb_mock/stream_capture.h"
#include "window/mainwindow.h"

#include <QDir>
#include <QPushButton>
#include <QSemaphore>
#include <QThreadPool>
#include <QToolBar>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>

using Fault = MockUsbBus::Fault;
// Lets Fault be a column type in QTest data tables and be fetched with QFETCH.
Q_DECLARE_METATYPE(MockUsbBus::Fault)

namespace {

// Standard-output lines the print path writes for a found printer and a finished job; the expected
// lists below compare them whole, in order.
const QByteArray kFound = "Device found: bus 002 device 001: ID 0416:5011";
const QByteArray kPrinted = "Printed successfully.";
const QByteArray kFrame = QByteArray(47, '#') + '\n';
const QByteArray kThanks = "### Thanks for using Marvek's pixel editor. ###\n";

// Output produced by capture(): the printed lines from PrintOutput plus a descriptor count taken
// before the job ran.
struct Output : PrintOutput
{
    // Descriptors open before the job: a device or libusb context not let go would
    // leave more.
    int descriptors_before;
};

// Counts this process's open descriptors from the entries of /proc/self/fd. The count is only ever
// compared with another count taken the same way, so its absolute value does not matter.
int open_descriptors()
{
    // NoDotAndDotDot keeps '.' and '..' out of the count. System is needed for entries such as
    // sockets and pipes to be listed.
    const QDir::Filters all = QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot;
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(all).size());
}

// Runs job while capture_print collects its output, and records the descriptor count before
// anything in the job can open one.
Output capture(const std::function<void()> &job)
{
    Output output;
    output.descriptors_before = open_descriptors();
    // Only the PrintOutput part of output is assigned, so descriptors_before keeps the value
    // counted above.
    static_cast<PrintOutput &>(output) = capture_print(job);
    return output;
}

// Four upright stripes every band crosses: black, white, transparent, half-transparent
// black.
QImage stripes(int width, int height)
{
    // ARGB32 keeps the alpha of the transparent and half-transparent stripes.
    QImage picture(width, height, QImage::Format_ARGB32);
    // With width 576 the quarter is 144, giving stripes at 0–143, 144–287, 288–431 and 432–575.
    // When the width is not a multiple of 4, the leftover columns join the last stripe because it
    // takes every x from 3 * quarter up.
    const int quarter = width / 4;
    auto *first = reinterpret_cast<QRgb *>(picture.scanLine(0));
    for (int x = 0; x < width; ++x) {
        QRgb colour = qRgba(0, 0, 0, 128);
        if (x < quarter)
            colour = qRgb(0, 0, 0);
        else if (x < 2 * quarter)
            colour = qRgb(255, 255, 255);
        else if (x < 3 * quarter)
            colour = qRgba(0, 0, 0, 0);
        first[x] = colour;
    }
    // Every row is the same, so the first row is built once and copied down, which is cheaper than
    // computing each pixel for tall pictures.
    for (int y = 1; y < height; ++y)
        std::memcpy(picture.scanLine(y), first, size_t(width) * sizeof(QRgb));
    return picture;
}

// Row y shows the 16 bits of y as blocks of 36 dots, black for a 1, lowest bit on the
// left: every row of the longest receipt differs from every other, so a row lost, doubled
// or moved shows.
constexpr int kBitWidth = 36;

// Dot x belongs to bit x / 36. For example, with y = 5 (binary 101) dots 0–35 are black, 36–71
// white and 72–107 black, and every bit from 3 up is white.
bool bit_is_black(int y, int x)
{
    return (y >> (x / kBitWidth)) & 1;
}

// The picture is 16 * 36 = 576 dots wide, the print width the tests expect, so it goes to the
// printer without being scaled. RGB32 has no alpha, so only black and white reach the encoder.
QImage row_numbers(int height)
{
    QImage picture(16 * kBitWidth, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto *row = reinterpret_cast<QRgb *>(picture.scanLine(y));
        // Each bit fills its whole 36-dot block in one call, so a row needs 16 fills rather than
        // 576 pixel writes.
        for (int bit = 0; bit < 16; ++bit)
            std::fill_n(row + qsizetype(bit) * kBitWidth, kBitWidth,
                        bit_is_black(y, bit * kBitWidth) ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
    }
    return picture;
}

// Prints picture from an editor of its own, the way the window does for wide canvases.
Output print_picture(const QImage &picture)
{
    // The editor gets its own canvas of the picture's size. refresh_display is called after the
    // image is replaced so the editor's view matches before printing.
    PixelArtEditor editor(picture.width(), picture.height());
    editor.image = picture;
    editor.refresh_display();
    return capture([&editor] { editor.print_pic(&editor); });
}

// The job print_pic builds for this picture, for checking a partial transfer.
receipt::Job composed_job_for(const QImage &picture)
{
    // The same steps print_pic is expected to take, done by the test oracle: scale to the print
    // box, round-trip through PNG, then compose the ESC/POS job with its raster-block offsets.
    return receipt_oracle::compose_job(receipt::through_png(receipt::scale_for_print(picture)));
}

QByteArray job_for(const QImage &picture)
{
    return composed_job_for(picture).bytes;
}

// What a failure line adds when the printer was left inside a raster block.
const QByteArray kSwitchOffAndOn = "It stopped inside the picture, so the printer may print the "
                                   "start of the next job as dots: switch the printer off and "
                                   "on before printing again.";

// Lists every device libusb enumerates, in libusb's own order, each as vendor ID in the high 16
// bits and product ID in the low 16. For example, vendor 0x0416 with product 0x5011 gives
// 0x04165011.
QList<int> libusb_order_of_printer()
{
    QList<int> ids;
    const usb::Context context;
    const usb::DeviceList devices(context);
    for (libusb_device *device : devices) {
        libusb_device_descriptor descriptor {};
        libusb_get_device_descriptor(device, &descriptor);
        // Shifting a 16-bit vendor ID by 16 into an int keeps it below 2^32. The result is only
        // compared, never used as a count.
        ids.append(descriptor.idVendor << 16 | descriptor.idProduct);
    }
    return ids;
}

} // namespace

// Test slots QtTest runs in declaration order. Each _data slot feeds the rows of the slot that
// follows it.
class PrintUsbTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void printsTheWholeJob_data();
    void printsTheWholeJob();
    void noPrinter_data();
    void noPrinter();
    void otherDeviceListedFirst();
    void kernelDriver_data();
    void kernelDriver();
    void interfaceBusy();
    void transferFaults_data();
    void transferFaults();
    void printsAgainAfterAStall_data();
    void printsAgainAfterAStall();
    void timeOutGrowsWithTheJob();
    void shortTimeOutEndsTheTransfer();
    void usbErrorsEndTheJob_data();
    void usbErrorsEndTheJob();
    void longestReceiptPrintsEveryRow();
    void endpointChoice_data();
    void endpointChoice();
    void unprintablePictureRefused_data();
    void unprintablePictureRefused();
    void printButtonDrivesTheWholePath_data();
    void printButtonDrivesTheWholePath();
    void windowStaysUsableAfterAFailure();

private:
    // Closing checks shared by most tests. releases is the number of interface releases the bus
    // must have counted since init made it.
    void expect_clean_end(const Output &output, int releases = 1);

    // The emulated bus, remade in init and dropped in cleanup for every row, so claims, releases
    // and received bytes count one row only.
    std::unique_ptr<MockUsbBus> bus;
    // Holds a tuning override for the length of one test. Resetting it in cleanup puts the default
    // transfer time-out back.
    std::optional<ScopedTuning> tuned;
};

// Checks once that the USB emulation is in effect, then starts the pool threads ahead of any
// descriptor counting.
void PrintUsbTest::initTestCase()
{
    bus = std::make_unique<MockUsbBus>();
    // Without the preload, libusb would see the real buses and every later test would fail on a
    // missing printer, so the run stops here with the reason.
    if (!MockUsbBus::emulation_active())
        QFAIL("libumockdev-preload.so.0 is not in LD_PRELOAD: the emulated printer is unseen");
    bus.reset();

    // Qt converts big pictures on its pooled threads, each with an event descriptor of its
    // own: start them all now and keep them, so that those a job starts are not taken for
    // descriptors it left open.
    QThreadPool *pool = QThreadPool::globalInstance();
    // An expiry of -1 keeps idle threads alive. Threads started now therefore still exist, with
    // their descriptors, when later jobs count.
    pool->setExpiryTimeout(-1);
    const int threads = pool->maxThreadCount();
    QSemaphore started;
    QSemaphore go;
    QSemaphore finished;
    // Every task blocks on go until all of them have started. This forces the pool onto
    // maxThreadCount distinct threads rather than reusing one.
    for (int i = 0; i < threads; ++i)
        pool->start([&] {
            started.release();
            go.acquire();
            finished.release();
        });
    // Waits for every task to be running before any may go, then waits for all to finish. The
    // tasks capture the three local semaphores by reference, so they must not outlive this
    // function.
    started.acquire(threads);
    go.release(threads);
    finished.acquire(threads);
}

void PrintUsbTest::init()
{
    // QtTest calls init before every data row, so each row starts with an empty bus it configures
    // itself.
    bus = std::make_unique<MockUsbBus>();
}

void PrintUsbTest::cleanup()
{
    // The bus goes before the next row's init makes another. The tuning reset restores the default
    // time-out.
    bus.reset();
    tuned.reset();
    // Zero turns the injected libusb_init and open errors off again, so only the row that set them
    // sees them.
    libusb_faults::set_init_error(0);
    libusb_faults::set_open_error(0);
}

// The device and libusb are let go, the interface released, and nothing odd was asked
// for.
void PrintUsbTest::expect_clean_end(const Output &output, int releases)
{
    // The emulation closes its own end of a device a moment after the program does, and
    // descriptors of earlier work may close meanwhile: a leak is one more than before. The
    // wait ends as soon as they are closed; only a leak lasts its whole length.
    QTRY_VERIFY2_WITH_TIMEOUT(open_descriptors() <= output.descriptors_before,
                              qPrintable(QStringLiteral("%1 descriptors open, %2 before")
                                             .arg(open_descriptors())
                                             .arg(output.descriptors_before)),
                              60000);
    // Counted across the whole test, so a test that prints twice on one bus passes the total.
    QCOMPARE(bus->releases(), releases);
    QCOMPARE(bus->unexpected_requests(), QStringList());
}

void PrintUsbTest::printsTheWholeJob_data()
{
    // scatter_gather makes the emulated bus take the whole job as one URB; without it the job goes
    // out in 16 KiB URBs. bands lists the expected raster band heights: for 600 rows, two bands of
    // 256 and the remaining 88.
    QTest::addColumn<bool>("scatter_gather");
    QTest::addColumn<int>("height");
    QTest::addColumn<QList<int>>("bands");
    QTest::newRow("one URB") << true << 600 << QList<int> {256, 256, 88};
    QTest::newRow("16 KiB URBs") << false << 600 << QList<int> {256, 256, 88};
    QTest::newRow("576 rows avoid 48s") << false << 576 << QList<int> {256, 256, 64};
    // 240 rows are expected as a 239-row band followed by a 1-row band, not as a single band.
    QTest::newRow("240 rows split") << true << 240 << QList<int> {239, 1};
    QTest::newRow("one short band") << true << 13 << QList<int> {13};
}

void PrintUsbTest::printsTheWholeJob()
{
    QFETCH(bool, scatter_gather);
    QFETCH(int, height);
    QFETCH(QList<int>, bands);
    bus->add_printer();
    bus->set_scatter_gather(scatter_gather);

    const QImage picture = stripes(576, height);
    const Output output = print_picture(picture);
    QCOMPARE(output.out, (QList<QByteArray> {kFound, kPrinted}));
    QCOMPARE(output.err, QList<QByteArray>());

    const QByteArray job = bus->received();
    // A successful decode yields, in order: initialise, the top frame, one part per band, the
    // closing text, and the cut.
    const DecodedReceipt receipt = decode_receipt(job);
    QVERIFY2(receipt.error.isEmpty(), qPrintable(receipt.error));
    QCOMPARE(receipt.parts.first().kind, ReceiptPart::Initialise);
    QCOMPARE(receipt.parts.at(1).kind, ReceiptPart::Text);
    QCOMPARE(receipt.parts.at(1).text, kFrame + '\n');
    QCOMPARE(receipt.band_heights(), bands);
    // Index of the closing text, just after the bands. With three bands it is 5, and the receipt
    // has 7 parts in all.
    const qsizetype after = 2 + bands.size();
    QCOMPARE(receipt.parts.size(), after + 2);
    QCOMPARE(receipt.parts.at(after).text, '\n' + kFrame + kThanks);
    QCOMPARE(receipt.parts.last().kind, ReceiptPart::Cut);
    QCOMPARE(receipt.parts.last().cut_mode, 66); // feeds past the cutter first

    // Black prints black, white and transparent are bare paper, half-transparent black
    // is about half the dots.
    const QImage printed = receipt.picture();
    QCOMPARE(printed.size(), picture.size());
    // The rectangle from x 144 with width 288 covers both the white and the transparent stripe, so
    // both must print no dots.
    QCOMPARE(black_share(printed, QRect(0, 0, 144, height)), 1.0);
    QCOMPARE(black_share(printed, QRect(144, 0, 288, height)), 0.0);
    const double grey = black_share(printed, QRect(432, 0, 144, height));
    QVERIFY2(grey > 0.4 && grey < 0.6, qPrintable(QString::number(grey)));
    // Row by row, the printed dots must match the encoder's own one-bit conversion of the unscaled
    // picture, since 576 is already the print width.
    QCOMPARE(dot_rows(printed), dot_rows(EscPosEncoder::to_one_bit(picture)));

    // Without scatter-gather the job is cut into 16384-byte URBs, rounded up. For example, a
    // 40000-byte job gives (40000 + 16383) / 16384 = 3 URBs.
    const int expected_urbs = scatter_gather ? 1 : int((job.size() + 16383) / 16384);
    QCOMPARE(bus->urbs_submitted(), expected_urbs);
    QCOMPARE(bus->urb_endpoints(), QList<int>(expected_urbs, 0x03));
    QCOMPARE(bus->claims(), 1);
    expect_clean_end(output);
}

void PrintUsbTest::noPrinter_data()
{
    QTest::addColumn<bool>("other_devices");
    QTest::newRow("empty bus") << false;
    QTest::newRow("only other devices") << true;
}

void PrintUsbTest::noPrinter()
{
    QFETCH(bool, other_devices);
    if (other_devices) {
        // Neither of these devices has the printer's IDs; one shares its vendor ID but has another
        // product ID. The print path must still report no device.
        bus->add_other_device(1, 1, 0x0416, 0x5012);
        bus->add_other_device(3, 4, 0x046d, 0xc077);
    }
    const Output output = print_picture(stripes(576, 20));
    QCOMPARE(output.out, QList<QByteArray> {"No USB device found."});
    QCOMPARE(output.err, QList<QByteArray>());
}

void PrintUsbTest::otherDeviceListedFirst()
{
    bus->add_other_device(1, 1, 0x0416, 0x5012);
    bus->add_printer();
    bus->add_other_device(3, 1, 0x046d, 0xc077);
    // Confirms the emulation enumerates some other device first, so the print that follows really
    // has to skip a non-matching device.
    const QList<int> order = libusb_order_of_printer();
    QCOMPARE(order.size(), 3);
    QVERIFY(order.first() != (0x0416 << 16 | 0x5011));

    const Output output = print_picture(stripes(576, 20));
    QCOMPARE(output.out, (QList<QByteArray> {kFound, kPrinted}));
    QVERIFY(!bus->received().isEmpty());
    expect_clean_end(output);
}

void PrintUsbTest::kernelDriver_data()
{
    QTest::addColumn<QByteArray>("driver");
    QTest::addColumn<bool>("vanishes");
    QTest::addColumn<bool>("detached_line");
    QTest::addColumn<int>("disconnects");
    // vanishes has the driver gone by the time of the detach: no detach line and no disconnect,
    // yet the job still prints.
    QTest::newRow("usblp bound") << QByteArray("usblp") << false << true << 1;
    QTest::newRow("driver gone before the detach") << QByteArray("usblp") << true << false << 0;
    QTest::newRow("no driver") << QByteArray() << false << false << 0;
}

void PrintUsbTest::kernelDriver()
{
    QFETCH(QByteArray, driver);
    QFETCH(bool, vanishes);
    QFETCH(bool, detached_line);
    QFETCH(int, disconnects);
    bus->add_printer();
    // An empty driver name means no kernel driver is bound.
    bus->set_bound_driver(driver);
    bus->set_driver_vanishes(vanishes);

    const Output output = print_picture(stripes(576, 20));
    QList<QByteArray> expected {kFound, kPrinted};
    if (detached_line)
        expected.insert(1, "Kernel driver detached.");
    QCOMPARE(output.out, expected);
    QCOMPARE(output.err, QList<QByteArray>());
    QCOMPARE(bus->disconnects(), disconnects);
    QCOMPARE(bus->claims(), 1);
    QVERIFY(!bus->received().isEmpty());
    // A detached driver is not attached again.
    QCOMPARE(bus->bound_driver(), QByteArray());
    expect_clean_end(output);
}

void PrintUsbTest::interfaceBusy()
{
    bus->add_printer();
    bus->set_bound_driver("usbfs"); // another program holds it

    // When the claim fails the job ends with a stdout line, not an error line, and nothing is
    // sent.
    const Output output = print_picture(stripes(576, 20));
    QCOMPARE(output.out,
             (QList<QByteArray> {kFound, "Could not claim interface 0: Resource busy"}));
    QCOMPARE(output.err, QList<QByteArray>());
    QCOMPARE(bus->received(), QByteArray());
    // No claim was made, so the release count checked at the end is 0. The other program's driver
    // is left bound.
    QCOMPARE(bus->claims(), 0);
    QCOMPARE(bus->bound_driver(), QByteArray("usbfs"));
    expect_clean_end(output, 0);
}

void PrintUsbTest::transferFaults_data()
{
    // after is the byte count at which the emulated printer faults. releases, finished and advice
    // describe how the print path must end for that fault.
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<int>("after");
    QTest::addColumn<bool>("scatter_gather");
    QTest::addColumn<int>("releases");
    // The printer still takes data after the fault, so a stop inside the picture is made
    // good: the rest of that block as paper, then the cut.
    QTest::addColumn<bool>("finished");
    // The line says the printer is out of step.
    QTest::addColumn<bool>("advice");
    // Byte offset where the first raster block of the 600-row stripes job ends, so one row stalls
    // exactly between two blocks.
    const int first_block_end
        = int(composed_job_for(stripes(576, 600)).raster_blocks.first().second);
    // With a stall at 0 nothing is received. Unplugged rows expect no release, because the device
    // is gone.
    QTest::newRow("stall") << Fault::Stall << 0 << true << 1 << false << false;
    QTest::newRow("stall after two URBs") << Fault::Stall << 32768 << false << 1 << true << false;
    QTest::newRow("stall between two raster blocks")
        << Fault::Stall << first_block_end << true << 1 << false << false;
    QTest::newRow("stall in the frame") << Fault::Stall << 20 << true << 1 << false << false;
    QTest::newRow("unplug mid-job") << Fault::Unplug << 16384 << false << 0 << false << true;
    QTest::newRow("unplug in the only URB") << Fault::Unplug << 0 << true << 0 << false << false;
    QTest::newRow("time-out after part of the job")
        << Fault::StopTaking << 20000 << false << 1 << false << true;
    QTest::newRow("time-out in the only URB")
        << Fault::StopTaking << 1000 << true << 1 << false << true;
    QTest::newRow("short transfer") << Fault::ShortWrite << 5000 << true << 1 << false << true;
}

void PrintUsbTest::transferFaults()
{
    QFETCH(Fault, fault);
    QFETCH(int, after);
    QFETCH(bool, scatter_gather);
    QFETCH(int, releases);
    QFETCH(bool, finished);
    QFETCH(bool, advice);
    bus->add_printer();
    bus->set_scatter_gather(scatter_gather);
    // The fault is armed before printing, so it fires on the first transfer that passes after
    // bytes.
    bus->set_fault(fault, after);
    // The emulated printer that stops taking data would otherwise hold the test for
    // the full time a real job may take.
    tuned.emplace([](Tuning &t) {
        // A 100 ms base with 2^40 bytes per second makes the job's size add almost nothing, so the
        // time-out is about 100 ms.
        t.print_transfer_base_ms = 100;
        t.print_transfer_bytes_per_second = qint64(1) << 40;
    });

    const QImage picture = stripes(576, 600);
    const Output output = print_picture(picture);
    QCOMPARE(output.out, QList<QByteArray> {kFound});
    QCOMPARE(output.err.size(), 1);
    const QByteArray &line = output.err.first();
    QVERIFY2(line.startsWith("Print failed: "), line.constData());
    // The failure line must report how many bytes went out, as " <after> of ".
    QVERIFY2(line.contains(" " + QByteArray::number(after) + " of "), line.constData());
    QVERIFY2(line.endsWith(kSwitchOffAndOn) == advice, line.constData());

    const receipt::Job job = composed_job_for(picture);
    // The printer must have received exactly the bytes before the fault, and more only when the
    // stop is made good.
    QByteArray expected = job.bytes.left(after);
    if (finished) {
        // Zero bits up to the end of the block the fault fell in, then the job's cut.
        qsizetype block_end = 0;
        // Finds the block the fault fell inside. Only a fault past the block's first 8 bytes and
        // before its end counts, and the test demands such a block whenever finished is set.
        for (const auto &[first, end] : job.raster_blocks) {
            if (after > first + 8 && after < end)
                block_end = end;
        }
        QVERIFY(block_end > 0);
        // Fills the rest of the block with zero bytes, i.e. blank rows, then appends the job's
        // last 4 bytes. That tail must decode as a cut.
        expected += QByteArray(block_end - after, '\0') + job.bytes.right(4);
        const DecodedReceipt receipt = decode_receipt(bus->received());
        QVERIFY2(receipt.error.isEmpty(), qPrintable(receipt.error));
        QCOMPARE(receipt.parts.last().kind, ReceiptPart::Cut);
    }
    QCOMPARE(bus->received(), expected);
    // A stall is cleared while the interface is still claimed (the emulation counts a
    // later clear as unexpected); nothing else is.
    QCOMPARE(bus->halts_cleared(), fault == Fault::Stall ? 1 : 0);
    // Whatever the fault, the endpoint must not be left halted for the next job.
    QVERIFY(!bus->halted());
    expect_clean_end(output, releases);
}

void PrintUsbTest::printsAgainAfterAStall_data()
{
    QTest::addColumn<int>("after");
    QTest::addColumn<bool>("scatter_gather");
    QTest::newRow("stall in the first URB") << 0 << true;
    QTest::newRow("stall in the picture") << 32768 << false;
}

// The halt stays on the printer until cleared: the press of Print after a stalled one
// must print the whole receipt.
void PrintUsbTest::printsAgainAfterAStall()
{
    QFETCH(int, after);
    QFETCH(bool, scatter_gather);
    bus->add_printer();
    bus->set_scatter_gather(scatter_gather);
    bus->set_fault(Fault::Stall, after);

    const QImage picture = stripes(576, 600);
    const Output stalled = print_picture(picture);
    QCOMPARE(stalled.err.size(), 1);
    QVERIFY2(stalled.err.first().contains("Pipe error"), stalled.err.first().constData());
    // A stall inside the picture is made good with white rows and a cut.
    const qsizetype before = bus->received().size();
    // The stalled job's bytes up to the fault match the composed job. The decode check then shows
    // the white fill and cut left the printer in step.
    QCOMPARE(bus->received().left(after), job_for(picture).left(after));
    QVERIFY2(decode_receipt(bus->received()).error.isEmpty(), "the stalled job is out of step");

    // Printed on the same bus, whose halt from the first job is only gone if the first job cleared
    // it.
    const Output again = print_picture(picture);
    QCOMPARE(again.out, (QList<QByteArray> {kFound, kPrinted}));
    QCOMPARE(again.err, QList<QByteArray>());
    // Only the bytes after the stalled job belong to the second print, and they must equal the
    // whole composed job.
    const QByteArray second = bus->received().mid(before);
    QCOMPARE(second, job_for(picture));
    const DecodedReceipt receipt = decode_receipt(second);
    QVERIFY2(receipt.error.isEmpty(), qPrintable(receipt.error));
    QCOMPARE(dot_rows(receipt.picture()), dot_rows(EscPosEncoder::to_one_bit(picture)));
    // Two releases in total: one per print on this bus.
    expect_clean_end(again, 2);
}

// A printer takes a big job only as fast as it prints: the time the transfer may take
// must grow with the job, all the way from the job to the transfer.
void PrintUsbTest::timeOutGrowsWithTheJob()
{
    bus->add_printer();
    const QImage picture = stripes(576, 600);
    const qsizetype job_size = job_for(picture).size();
    // The printer answers 400 ms after the job arrives: past the 100 ms base, and within
    // the minute the job's size adds by far, however long a busy machine keeps the test
    // from running.
    bus->set_answer_delay(400);
    // Bytes per second is a sixtieth of the job, so the job's size alone adds about 60 s. For
    // example, a 60000-byte job gives 1000 B/s and 60 s on top of the 100 ms base.
    tuned.emplace([job_size](Tuning &t) {
        t.print_transfer_base_ms = 100;
        t.print_transfer_bytes_per_second = qint64(job_size) / 60;
    });

    const Output output = print_picture(picture);
    QCOMPARE(output.err, QList<QByteArray>());
    QCOMPARE(output.out, (QList<QByteArray> {kFound, kPrinted}));
    QCOMPARE(bus->received(), job_for(picture));
    expect_clean_end(output);
}

void PrintUsbTest::shortTimeOutEndsTheTransfer()
{
    bus->add_printer();
    const QImage picture = stripes(576, 600);
    const qsizetype job_size = job_for(picture).size();
    // The printer answers 3 s after the job arrives, far past the 100 ms the time-out in
    // force allows: the transfer ends as timed out, however busy the machine.
    bus->set_answer_delay(3000);
    // As in transferFaults, this leaves the time-out at about the 100 ms base.
    tuned.emplace([](Tuning &t) {
        t.print_transfer_base_ms = 100;
        t.print_transfer_bytes_per_second = qint64(1) << 40;
    });

    const Output output = print_picture(picture);
    QCOMPARE(output.out, (QList<QByteArray> {kFound}));
    // How much the emulated printer had taken when the time-out came is its own affair.
    QCOMPARE(output.err.size(), 1);
    const QByteArray line = output.err.first();
    // Only the start and end of the line are fixed. The byte count between them depends on how
    // much the emulation took before the time-out.
    QVERIFY2(line.startsWith("Print failed: the transfer to the printer stopped after ")
                 && line.endsWith(QByteArray(" of ") + QByteArray::number(job_size) + " bytes: "
                                  + usb::error_text(LIBUSB_ERROR_TIMEOUT).toUtf8() + '.'),
             line.constData());
}

void PrintUsbTest::usbErrorsEndTheJob_data()
{
    QTest::addColumn<int>("init_error");
    QTest::addColumn<int>("open_error");
    QTest::addColumn<int>("driver_query_errno");
    QTest::addColumn<QByteArray>("configuration");
    QTest::addColumn<QList<QByteArray>>("out");
    QTest::addColumn<QList<QByteArray>>("err");
    QTest::addColumn<int>("releases");
    // The printer as open failures name it. Rows that fail before the interface is claimed expect
    // 0 releases.
    const QByteArray printer = "the printer (bus 002 device 001: ID 0416:5011)";
    QTest::newRow("libusb does not start")
        << int(LIBUSB_ERROR_OTHER) << 0 << 0 << QByteArray("1") << QList<QByteArray>()
        << QList<QByteArray> {"Print failed: could not start libusb: Other error"} << 0;
    QTest::newRow("open refused: no udev rule")
        << 0 << int(LIBUSB_ERROR_ACCESS) << 0 << QByteArray("1") << QList<QByteArray>()
        << QList<QByteArray> {"Print failed: could not open " + printer
                              + ": Access denied (insufficient permissions). A normal user needs "
                                "the udev rule 60-marvek-pixel-editor-printer.rules to reach the "
                                "printer: see \"Letting a normal user reach the printer\" in the "
                                "README."}
        << 0;
    QTest::newRow("open fails: printer gone")
        << 0 << int(LIBUSB_ERROR_NO_DEVICE) << 0 << QByteArray("1") << QList<QByteArray>()
        << QList<QByteArray> {"Print failed: could not open " + printer
                              + ": No such device (it may have been disconnected)"}
        << 0;
    QTest::newRow("kernel driver question fails")
        << 0 << 0 << EIO << QByteArray("1") << QList<QByteArray> {kFound}
        << QList<QByteArray> {"Print failed: could not ask for the kernel driver: Other error"}
        << 0;
    // An unreadable configuration is not fatal: the job goes to endpoint 0x03, the warning goes to
    // the error output, and the interface is claimed and released once.
    QTest::newRow("configuration unreadable: the documented endpoint")
        << 0 << 0 << 0 << QByteArray("none") << QList<QByteArray> {kFound, kPrinted}
        << QList<QByteArray> {"Could not read the printer's configuration (Input/Output Error); "
                              "sending to endpoint 0x03."}
        << 1;
}

void PrintUsbTest::usbErrorsEndTheJob()
{
    QFETCH(int, init_error);
    QFETCH(int, open_error);
    QFETCH(int, driver_query_errno);
    QFETCH(QByteArray, configuration);
    QFETCH(QList<QByteArray>, out);
    QFETCH(QList<QByteArray>, err);
    QFETCH(int, releases);
    // The configuration attribute and the kernel-driver query errno shape the emulated printer.
    // The libusb fault setters make libusb_init or the device open return the given error.
    bus->set_configuration_attribute(configuration);
    bus->add_printer();
    bus->set_driver_query_errno(driver_query_errno);
    libusb_faults::set_init_error(init_error);
    libusb_faults::set_open_error(open_error);

    const QImage picture = stripes(576, 20);
    const Output output = print_picture(picture);
    QCOMPARE(output.out, out);
    QCOMPARE(output.err, err);
    // The whole job must reach the printer exactly when the run ends with kPrinted, and nothing at
    // all otherwise.
    QCOMPARE(bus->received(), out.contains(kPrinted) ? job_for(picture) : QByteArray());
    expect_clean_end(output, releases);
}

// The longest receipt the job accepts goes out whole: every one of its rows in its place.
void PrintUsbTest::longestReceiptPrintsEveryRow()
{
    bus->add_printer();
    // The row count print_box must keep unchanged at 576 dots wide, so each printed row can be
    // checked against bit_is_black.
    const int rows = receipt::max_print_rows;
    PixelArtEditor editor(1, 1);
    editor.image = row_numbers(rows);
    QCOMPARE(receipt::print_box(editor.image.size()), QSize(576, rows));

    const Output output = capture([&editor] { editor.print_pic(&editor); });
    QCOMPARE(output.err, QList<QByteArray>());
    QCOMPARE(output.out, (QList<QByteArray> {kFound, kPrinted}));
    // Frees the tall canvas now that printing is done, before the decoded receipt picture is
    // built.
    editor.image = QImage();

    const DecodedReceipt receipt = decode_receipt(bus->received());
    QVERIFY2(receipt.error.isEmpty(), qPrintable(receipt.error));
    QCOMPARE(receipt.parts.last().kind, ReceiptPart::Cut);
    const QImage printed = receipt.picture();
    QCOMPARE(printed.size(), QSize(576, rows));
    // Any dot darker than grey 128 counts as black. The first mismatch fails with its row and dot.
    for (int y = 0; y < rows; ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(printed.constScanLine(y));
        for (int x = 0; x < printed.width(); ++x) {
            if ((qGray(row[x]) < 128) != bit_is_black(y, x))
                QFAIL(qPrintable(QStringLiteral("row %1 differs at dot %2").arg(y).arg(x)));
        }
    }
    expect_clean_end(output);
}

void PrintUsbTest::endpointChoice_data()
{
    QTest::addColumn<QList<unsigned char>>("out_endpoints");
    QTest::addColumn<int>("used");
    QTest::addColumn<QList<QByteArray>>("out");
    QTest::addColumn<QList<QByteArray>>("err");
    const QByteArray instead = "Endpoint 0x03 not found on interface 0, using bulk OUT endpoint ";
    // 0x03 is used whenever interface 0 has it, wherever it is listed. Otherwise the first listed
    // bulk OUT endpoint is used, with a notice line naming it.
    QTest::newRow("0x03") << QList<unsigned char> {0x03} << 0x03
                          << QList<QByteArray> {kFound, kPrinted} << QList<QByteArray>();
    QTest::newRow("0x01 instead") << QList<unsigned char> {0x01} << 0x01
                                  << QList<QByteArray> {kFound, instead + "0x01.", kPrinted}
                                  << QList<QByteArray>();
    QTest::newRow("several, 0x03 not the first")
        << QList<unsigned char> {0x01, 0x03, 0x02} << 0x03 << QList<QByteArray> {kFound, kPrinted}
        << QList<QByteArray>();
    QTest::newRow("several, none 0x03: the first")
        << QList<unsigned char> {0x02, 0x01} << 0x02
        << QList<QByteArray> {kFound, instead + "0x02.", kPrinted} << QList<QByteArray>();
    // With no bulk OUT endpoint the job fails before any URB is submitted, though the interface is
    // still claimed and released.
    QTest::newRow("no bulk OUT") << QList<unsigned char>() << 0 << QList<QByteArray> {kFound}
                                 << QList<QByteArray> {
                                        "Print failed: interface 0 has no bulk OUT endpoint."};
}

void PrintUsbTest::endpointChoice()
{
    QFETCH(QList<unsigned char>, out_endpoints);
    QFETCH(int, used);
    QFETCH(QList<QByteArray>, out);
    QFETCH(QList<QByteArray>, err);
    bus->add_printer(2, 1, out_endpoints);

    const QImage picture = stripes(576, 20);
    const Output output = print_picture(picture);
    QCOMPARE(output.out, out);
    QCOMPARE(output.err, err);
    // used is 0 only in the no-endpoint row.
    if (used) {
        QCOMPARE(bus->received(), job_for(picture));
        QCOMPARE(bus->urb_endpoints(), QList<int> {used});
    } else {
        QCOMPARE(bus->urbs_submitted(), 0);
    }
    expect_clean_end(output);
}

void PrintUsbTest::unprintablePictureRefused_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QByteArray>("line");
    // 600 dots scaled to 576 wide make 1 row into 0.96 of a dot, so there is nothing to print.
    QTest::newRow("600 x 1 scales to nothing")
        << QSize(600, 1)
        << QByteArray("Cannot print: a 600 x 1 picture is less than one dot high at 576 dots "
                      "wide.");
    QTest::newRow("one dot past the longest receipt")
        << QSize(576, receipt::max_print_rows + 1)
        << QByteArray("Cannot print: a 576 x 65536 picture would be 65536 dots long; the "
                      "longest receipt is 65535 dots.");
    // Scaling 20 dots wide to 576 is a factor of 28.8, so 3000 rows become 86400 dots, past the
    // 65535 limit.
    QTest::newRow("longer than any receipt")
        << QSize(20, 3000)
        << QByteArray("Cannot print: a 20 x 3000 picture would be 86400 dots long; the "
                      "longest receipt is 65535 dots.");
}

void PrintUsbTest::unprintablePictureRefused()
{
    QFETCH(QSize, size);
    QFETCH(QByteArray, line);
    bus->add_printer();

    PixelArtEditor editor(1, 1);
    // The editor's image is replaced with a picture of the row's size, with no refresh, and filled
    // black so it would print if accepted.
    editor.image = QImage(size, QImage::Format_ARGB32);
    editor.image.fill(Qt::black);
    const Output output = capture([&editor] { editor.print_pic(&editor); });
    QCOMPARE(output.out, (QList<QByteArray> {kFound, line}));
    QCOMPARE(output.err, QList<QByteArray>());
    // The refusal comes after the interface is claimed but before any transfer.
    QCOMPARE(bus->urbs_submitted(), 0);
    QCOMPARE(bus->claims(), 1);
    expect_clean_end(output);
}

void PrintUsbTest::printButtonDrivesTheWholePath_data()
{
    QTest::addColumn<QSize>("canvas");
    QTest::addColumn<QSize>("printed");
    QTest::addColumn<QList<int>>("bands");
    QTest::addColumn<int>("factor");
    // factor is how much the window enlarges each canvas pixel before scaling to the paper. With
    // 20, a 64 x 64 canvas becomes 1280 x 1280 and then 576 x 576 dots in bands of 256, 256 and
    // 64.
    QTest::newRow("64 x 64, enlarged first")
        << QSize(64, 64) << QSize(576, 576) << QList<int> {256, 256, 64} << 20;
    QTest::newRow("7 x 3, enlarged first")
        << QSize(7, 3) << QSize(574, 246) << QList<int> {246} << 20;
    // With factor 1, 250 x 30 is scaled straight to 575 x 69.
    QTest::newRow("250 x 30, as it is") << QSize(250, 30) << QSize(575, 69) << QList<int> {69} << 1;
}

void PrintUsbTest::printButtonDrivesTheWholePath()
{
    QFETCH(QSize, canvas);
    QFETCH(QSize, printed);
    QFETCH(QList<int>, bands);
    QFETCH(int, factor);
    bus->add_printer();
    bus->set_bound_driver("usblp");
    bus->set_scatter_gather(false);

    // The press goes through a whole main window, the usual path, not through print_pic.
    const auto window
        = make_window(QString::number(canvas.width()), QString::number(canvas.height()));
    QVERIFY(window->editor);
    QVERIFY(window->print_btn);
    QCOMPARE(window->print_btn->text(), QStringLiteral("Print"));
    QCOMPARE(window->print_btn->parentWidget(), window->toolbarLeft);
    // When the window has a clear button, Print must sit after it on the left toolbar. Positions
    // come from the toolbar's actions, in order.
    if (window->clear_btn) {
        const QList<QAction *> actions = window->toolbarLeft->actions();
        auto index_of = [&](QWidget *w) {
            for (int i = 0; i < actions.size(); ++i) {
                if (window->toolbarLeft->widgetForAction(actions.at(i)) == w)
                    return i;
            }
            return -1;
        };
        QVERIFY(index_of(window->print_btn) > index_of(window->clear_btn));
    }

    // A checker of black and transparent 1 x 1 pixels: the hardest case for the
    // enlargement to keep apart.
    QImage &picture = window->editor->image;
    // Odd x + y is black and even is transparent, so neighbouring pixels always differ.
    for (int y = 0; y < canvas.height(); ++y) {
        for (int x = 0; x < canvas.width(); ++x)
            picture.setPixel(x, y, (x + y) % 2 ? qRgb(0, 0, 0) : qRgba(0, 0, 0, 0));
    }
    window->editor->refresh_display();
    const QImage before = picture.copy();

    const Output output
        = capture([&window] { QTest::mouseClick(window->print_btn, Qt::LeftButton); });
    QCOMPARE(output.out, (QList<QByteArray> {kFound, "Kernel driver detached.", kPrinted}));
    QCOMPARE(output.err, QList<QByteArray>());

    const DecodedReceipt receipt = decode_receipt(bus->received());
    QVERIFY2(receipt.error.isEmpty(), qPrintable(receipt.error));
    QCOMPARE(receipt.band_heights(), bands);
    QCOMPARE(receipt.parts.last().kind, ReceiptPart::Cut);
    const QImage dots = receipt.picture();
    QCOMPARE(dots.height(), printed.height());

    // What the printer should show: each canvas pixel a factor x factor block with hard
    // edges, smoothed to the paper's width, on white.
    QImage enlarged(before.width() * factor, before.height() * factor, QImage::Format_ARGB32);
    // Nearest-neighbour enlargement: each output pixel copies canvas pixel (x / factor, y /
    // factor).
    for (int y = 0; y < enlarged.height(); ++y) {
        for (int x = 0; x < enlarged.width(); ++x)
            enlarged.setPixel(x, y, before.pixel(x / factor, y / factor));
    }
    // The expected dots are the enlargement scaled smoothly into the print box, keeping its
    // aspect, then made one-bit by the encoder, as in the real path.
    const QImage expected = EscPosEncoder::to_one_bit(enlarged.scaled(
        receipt::print_box(enlarged.size()), Qt::KeepAspectRatio, Qt::SmoothTransformation));
    QCOMPARE(expected.size(), printed);
    // Only the first printed.width() columns of each row are compared.
    QCOMPARE(dot_rows(dots, printed.width()), dot_rows(expected));
    // Dots past the picture's right edge are paper.
    if (dots.width() > printed.width())
        QCOMPARE(
            black_share(dots,
                        QRect(printed.width(), 0, dots.width() - printed.width(), dots.height())),
            0.0);

    // The canvas itself is untouched.
    QCOMPARE(window->editor->image, before);
    // Printing must not push anything onto the undo stack.
    QCOMPARE(window->editor->undo_stack.size(), 0);
    expect_clean_end(output);
}

void PrintUsbTest::windowStaysUsableAfterAFailure()
{
    // One window and one bus serve all three presses, so each press runs after the earlier
    // failures.
    const auto window = make_window(QStringLiteral("16"), QStringLiteral("16"));
    Output output = capture([&window] { QTest::mouseClick(window->print_btn, Qt::LeftButton); });
    QCOMPARE(output.out, QList<QByteArray> {"No USB device found."});

    // The printer appears only after the first press failed. usbfs keeps the interface busy for
    // the second press.
    bus->add_printer();
    bus->set_bound_driver("usbfs");
    output = capture([&window] { QTest::mouseClick(window->print_btn, Qt::LeftButton); });
    QCOMPARE(output.out.last(), QByteArray("Could not claim interface 0: Resource busy"));

    // Unbinding the driver lets the third press claim the interface and print the whole job.
    bus->set_bound_driver(QByteArray());
    output = capture([&window] { QTest::mouseClick(window->print_btn, Qt::LeftButton); });
    QCOMPARE(output.out, (QList<QByteArray> {kFound, kPrinted}));
    QVERIFY(window->isEnabled());
    // Only the third press claimed the interface, so one release is expected across the whole
    // test.
    expect_clean_end(output);
}

// Builds the main function that runs every slot of PrintUsbTest with a QApplication, which the
// window tests need.
QTEST_MAIN(PrintUsbTest)
#include "test_print_usb.moc"
