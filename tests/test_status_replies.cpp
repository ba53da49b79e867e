// How the printer's replies to the status questions come, through the real Print button,
// the real libusb and the emulated printer: in packets that hold older bytes before the
// answer, and tens or hundreds of milliseconds after the question. Each printer must be
// heard out, and its answer read as the newest byte of the packet.
#include "canvas/editor.h"
#include "core/scoped_tuning.h"
#include "dismissed_boxes.h"
#include "hang_limit.h"
#include "modal_driver.h"
#include "printing/escpos/receipt.h"
#include "receipt_oracle.h"
#include "usb_mock/mock_printer.h"
#include "usb_mock/stream_capture.h"
#include "window/mainwindow.h"

#include <QPushButton>
#include <QtTest>

#include <memory>
#include <optional>

using Condition = MockUsbBus::Condition;
Q_DECLARE_METATYPE(MockUsbBus::Condition)

namespace {

const QByteArray kFound = "Device found: bus 002 device 001: ID 0416:5011";
const QByteArray kPrinted = "Printed successfully.";

// Status bytes as a printer sends them: all well for every question, and paper out (for
// DLE EOT 2 and 4; an error too, for 2).
const QByteArray kAllWell = QByteArray::fromHex("12");
const QByteArray kPaperOut = QByteArray::fromHex("72");

QImage stripes(int width, int height)
{
    QImage picture(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            picture.setPixel(x, y, x < width / 2 ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
    }
    return picture;
}

} // namespace

class StatusRepliesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void eachPrinterIsHeardOut_data();
    void eachPrinterIsHeardOut();

private:
    std::unique_ptr<MockUsbBus> bus;
    std::optional<ScopedTuning> tuned;
};

void StatusRepliesTest::initTestCase()
{
    bus = std::make_unique<MockUsbBus>();
    if (!MockUsbBus::emulation_active())
        QFAIL("libumockdev-preload.so.0 is not in LD_PRELOAD: the emulated printer is unseen");
    bus.reset();
}

void StatusRepliesTest::init()
{
    bus = std::make_unique<MockUsbBus>();
    // However busy the machine, a reply a quarter of a second late is well within its
    // time-out, and so are the question and the transfer; the budget of all the questions
    // together is the program's own.
    tuned.emplace([](Tuning &t) {
        t.printer_status_question_ms = t.printer_status_reply_ms = kOnlyAHangMs;
        t.print_transfer_base_ms = kOnlyAHangMs;
        t.print_transfer_bytes_per_second = qint64(1) << 40;
    });
}

void StatusRepliesTest::cleanup()
{
    bus.reset();
    tuned.reset();
}

void StatusRepliesTest::eachPrinterIsHeardOut_data()
{
    QTest::addColumn<Condition>("condition");
    QTest::addColumn<bool>("runs_out_in_the_job");
    QTest::addColumn<QByteArray>("older"); // bytes before each answer in its packet
    QTest::addColumn<int>("reply_ms");
    QTest::addColumn<QByteArray>("said"); // the line between found and printed; empty: none
    QTest::addColumn<bool>("printed");

    const QByteArray cutter = "The printer reports an error: a cutter error.";
    const QByteArray out = "The printer is out of paper.";
    const QByteArray near = "The printer's paper is nearly out.";
    const QByteArray ran_out = "The printer ran out of paper before the receipt was finished.";
    QTest::newRow("ready, older bytes saying the paper is out")
        << Condition::Ready << false << kPaperOut + kPaperOut << 0 << QByteArray() << true;
    QTest::newRow("paper out, older bytes saying all is well")
        << Condition::PaperOut << false << kAllWell + kAllWell + kAllWell << 0 << out << false;
    QTest::newRow("a cutter error, answered after 50 ms")
        << Condition::CutterError << false << QByteArray() << 50 << cutter << false;
    QTest::newRow("a cutter error, answered after 250 ms")
        << Condition::CutterError << false << QByteArray() << 250 << cutter << false;
    // Only the last question tells it.
    QTest::newRow("paper nearly out, answered after 250 ms")
        << Condition::PaperNearEnd << false << QByteArray() << 250 << near << true;
    // Only the questions after the job tell it.
    QTest::newRow("paper runs out in the job, answered after 250 ms")
        << Condition::Ready << true << QByteArray() << 250 << ran_out << true;
    QTest::newRow("paper out, older bytes and answers after 50 ms")
        << Condition::PaperOut << false << kAllWell << 50 << out << false;
}

void StatusRepliesTest::eachPrinterIsHeardOut()
{
    QFETCH(Condition, condition);
    QFETCH(bool, runs_out_in_the_job);
    QFETCH(QByteArray, older);
    QFETCH(int, reply_ms);
    QFETCH(QByteArray, said);
    QFETCH(bool, printed);
    const QImage picture = stripes(576, 40);
    const receipt::Job job = receipt_oracle::job_for_canvas(picture);
    bus->add_printer();
    bus->set_condition(condition);
    if (runs_out_in_the_job)
        bus->set_condition_after(job.bytes.size(), Condition::PaperOut);
    bus->set_older_bytes_in_replies(older);
    bus->set_reply_delay(reply_ms);

    const auto window = make_window(QStringLiteral("576"), QStringLiteral("40"));
    window->editor->image = picture;
    window->editor->refresh_display();
    // A failed print may say so in a box as well as on standard output.
    const DismissedBoxes boxes(QStringLiteral("Print"));
    StreamCapture streams;
    QTest::mouseClick(window->print_btn, Qt::LeftButton);
    const QList<QByteArray> out = streams.out_lines();
    const QList<QByteArray> err = streams.err_lines();

    QList<QByteArray> expected {kFound};
    if (!said.isEmpty() && !runs_out_in_the_job)
        expected.append(said);
    if (printed)
        expected.append(runs_out_in_the_job ? said : kPrinted);
    QCOMPARE(out, expected);
    QCOMPARE(err, QList<QByteArray>());
    QCOMPARE(bus->received(), printed ? job.bytes : QByteArray());
    // Every question asked, before the job and after it: none was taken for unanswered.
    QList<int> asked;
    for (const MockUsbBus::Question &question : bus->questions())
        asked.append(question.n);
    QCOMPARE(asked, printed ? QList<int>({1, 2, 3, 4, 2, 4}) : QList<int>({1, 2, 3, 4}));
    QCOMPARE(bus->unexpected_requests(), QStringList());
}

QTEST_MAIN(StatusRepliesTest)
#include "test_status_replies.moc"
