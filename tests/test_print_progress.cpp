// The printer's own word and a print that takes its time, through the real Print button,
// the real libusb and the emulated printer: the status it reports before and after the job,
// a slow job that keeps the window served, and a cancel that leaves the printer in step.
#include "canvas/editor.h"
#include "core/scoped_tuning.h"
#include "interaction/long_work.h"
#include "long_work_watch.h"
#include "modal_driver.h"
#include "printing/escpos/escpos_encoder.h"
#include "printing/escpos/receipt.h"
#include "printing/usb/printer_status.h"
#include "printing/usb/usb_printer.h"
#include "receipt_oracle.h"
#include "usb_mock/mock_printer.h"
#include "usb_mock/receipt_decoder.h"
#include "usb_mock/stream_capture.h"
#include "window/mainwindow.h"

#include <QApplication>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>
#include <optional>

using Condition = MockUsbBus::Condition;
using Answers = MockUsbBus::Answers;
Q_DECLARE_METATYPE(MockUsbBus::Condition)
Q_DECLARE_METATYPE(MockUsbBus::Answers)

namespace {

using Output = PrintOutput;

const QByteArray kFound = "Device found: bus 002 device 001: ID 0416:5011";
const QByteArray kPrinted = "Printed successfully.";
const QByteArray kCanceled = "Print canceled.";
const QByteArray kRanOut = "The printer ran out of paper before the receipt was finished.";

// When a cancel comes, other than after a number of bytes the printer took.
constexpr int kWhileAsking = -1;
constexpr int kWhileComposing = -2;

Output press_print(MainWindow &window)
{
    return capture_print([&window] { QTest::mouseClick(window.print_btn, Qt::LeftButton); });
}

// Black, white and grey upright stripes: every raster row has dots and paper.
QImage stripes(int width, int height)
{
    QImage picture(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            picture.setPixel(x, y,
                             x < width / 3           ? qRgb(0, 0, 0)
                                 : x < 2 * width / 3 ? qRgb(255, 255, 255)
                                                     : qRgb(128, 128, 128));
    }
    return picture;
}

// A window whose canvas is picture; wide enough to print as it is. A picture taller than
// a new canvas may be goes in as the picture alone: Print reads nothing else.
std::unique_ptr<MainWindow> window_with(const QImage &picture)
{
    constexpr int kTallestCanvas = 16384;
    const int height = std::min(picture.height(), kTallestCanvas);
    auto window = make_window(QString::number(picture.width()), QString::number(height));
    window->editor->image = picture;
    if (height == picture.height())
        window->editor->refresh_display();
    return window;
}

// What the Print button sends for a picture of at least 200 pixels across.
receipt::Job job_for(const QImage &picture)
{
    return receipt_oracle::compose_job(receipt::through_png(receipt::scale_for_print(picture)));
}

} // namespace

class PrintProgressTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void statusBeforeTheJob_data();
    void statusBeforeTheJob();
    void statusAfterTheJob_data();
    void statusAfterTheJob();
    void slowPrintServesTheWindow();
    void cancelLeavesThePrinterInStep_data();
    void cancelLeavesThePrinterInStep();

private:
    std::unique_ptr<MockUsbBus> bus;
    std::optional<ScopedTuning> tuned;
};

void PrintProgressTest::initTestCase()
{
    bus = std::make_unique<MockUsbBus>();
    if (!MockUsbBus::emulation_active())
        QFAIL("libumockdev-preload.so.0 is not in LD_PRELOAD: the emulated printer is unseen");
    // One testbed at a time: the next one's devices would go with this one.
    bus.reset();
}

void PrintProgressTest::init()
{
    bus = std::make_unique<MockUsbBus>();
    // The slow printer takes seconds by design; a transfer may wait as long as only a hang
    // lasts, whatever else the machine runs.
    tuned.emplace([](Tuning &t) {
        t.print_transfer_base_ms = 120000;
        t.print_transfer_bytes_per_second = qint64(1) << 40;
    });
}

void PrintProgressTest::cleanup()
{
    bus.reset();
    tuned.reset();
}

void PrintProgressTest::statusBeforeTheJob_data()
{
    QTest::addColumn<Condition>("condition");
    QTest::addColumn<Answers>("answers");
    QTest::addColumn<bool>("with_in");
    QTest::addColumn<QByteArray>("stale"); // a packet waiting before the questions
    QTest::addColumn<QByteArray>("line"); // beginning of the status line; empty: none
    QTest::addColumn<QByteArray>("names"); // what the line names
    QTest::addColumn<bool>("printed");

    const QByteArray error = "The printer reports an error";
    QTest::newRow("ready") << Condition::Ready << Answers::Status << true << QByteArray()
                           << QByteArray() << QByteArray() << true;
    QTest::newRow("paper out") << Condition::PaperOut << Answers::Status << true << QByteArray()
                               << QByteArray("The printer is out of paper.") << QByteArray()
                               << false;
    QTest::newRow("cover open") << Condition::CoverOpen << Answers::Status << true << QByteArray()
                                << QByteArray("The printer's cover is open.") << QByteArray()
                                << false;
    QTest::newRow("cutter error") << Condition::CutterError << Answers::Status << true
                                  << QByteArray() << error << QByteArray("cutter") << false;
    QTest::newRow("unrecoverable error")
        << Condition::UnrecoverableError << Answers::Status << true << QByteArray() << error
        << QByteArray("unrecoverable") << false;
    QTest::newRow("error that clears itself")
        << Condition::RecoversByItself << Answers::Status << true << QByteArray() << error
        << QByteArray("clears itself") << false;
    QTest::newRow("paper nearly out")
        << Condition::PaperNearEnd << Answers::Status << true << QByteArray()
        << QByteArray("The printer's paper is nearly out.") << QByteArray() << true;
    // Printers that say nothing of themselves print as they always did.
    QTest::newRow("no answer") << Condition::PaperOut << Answers::Nothing << true << QByteArray()
                               << QByteArray() << QByteArray() << true;
    QTest::newRow("not a status reply") << Condition::PaperOut << Answers::NotStatus << true
                                        << QByteArray() << QByteArray() << QByteArray() << true;
    QTest::newRow("no IN endpoint") << Condition::PaperOut << Answers::Status << false
                                    << QByteArray() << QByteArray() << QByteArray() << true;
    // An automatic status packet left from before: taken for the reply, it is no status
    // byte and the printer would pass for one that never answers.
    QTest::newRow("stale bytes dropped first")
        << Condition::PaperOut << Answers::Status << true << QByteArray("\x10\x00\x00\x0f", 4)
        << QByteArray("The printer is out of paper.") << QByteArray() << false;
}

void PrintProgressTest::statusBeforeTheJob()
{
    QFETCH(Condition, condition);
    QFETCH(Answers, answers);
    QFETCH(bool, with_in);
    QFETCH(QByteArray, stale);
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, names);
    QFETCH(bool, printed);
    bus->add_printer(2, 1, {0x03}, with_in);
    bus->set_condition(condition);
    bus->set_status_answers(answers);
    if (!stale.isEmpty())
        bus->add_unasked_reply(stale);

    const QImage picture = stripes(576, 40);
    const auto window = window_with(picture);
    const Output output = press_print(*window);
    QCOMPARE(output.err, QList<QByteArray>());

    QList<QByteArray> expected {kFound};
    if (!line.isEmpty()) {
        QCOMPARE(output.out.size(), printed ? 3 : 2);
        QVERIFY2(output.out.at(1).startsWith(line), output.out.at(1).constData());
        QVERIFY2(output.out.at(1).contains(names), output.out.at(1).constData());
        expected.append(output.out.at(1));
    }
    if (printed)
        expected.append(kPrinted);
    QCOMPARE(output.out, expected);

    const QList<MockUsbBus::Question> questions = bus->questions();
    if (!with_in)
        QCOMPARE(questions.size(), 0);
    else if (answers != Answers::Status)
        QCOMPARE(questions.size(), 1); // and never again, not after the job either
    else
        QVERIFY(!questions.isEmpty() && questions.first().job_bytes == 0);
    if (printed) {
        QCOMPARE(bus->received(), job_for(picture).bytes);
        // Every question before the job came before any byte of it.
        for (const MockUsbBus::Question &q : questions)
            QVERIFY(q.job_bytes == 0 || q.job_bytes == bus->received().size());
    } else {
        QCOMPARE(bus->received(), QByteArray());
        QCOMPARE(bus->urbs_submitted(), 0);
    }
    QCOMPARE(bus->releases(), 1);
    QCOMPARE(bus->unexpected_requests(), QStringList());
}

void PrintProgressTest::statusAfterTheJob_data()
{
    QTest::addColumn<int>("runs_out_before_end"); // bytes before the end; negative: never
    QTest::addColumn<QByteArray>("last_line");
    QTest::newRow("paper runs out mid-job") << 20000 << kRanOut;
    QTest::newRow("at the last byte") << 0 << kRanOut;
    QTest::newRow("one byte past the job") << -1 << kPrinted;
}

// The printer takes the whole job into its buffer whether or not it has paper for it.
void PrintProgressTest::statusAfterTheJob()
{
    QFETCH(int, runs_out_before_end);
    QFETCH(QByteArray, last_line);
    const QImage picture = stripes(576, 600);
    const qsizetype size = job_for(picture).bytes.size();
    bus->add_printer();
    bus->set_condition_after(size - runs_out_before_end, Condition::PaperOut);

    const auto window = window_with(picture);
    const Output output = press_print(*window);
    QCOMPARE(output.out, (QList<QByteArray> {kFound, last_line}));
    QCOMPARE(output.err, QList<QByteArray>());
    QCOMPARE(bus->received(), job_for(picture).bytes);
    // Asked again once the printer had the whole job.
    QCOMPARE(bus->questions().last().job_bytes, size);
}

// A printer that takes the job over seconds: the window is served after every unit of the
// print, while the printer takes the job too, and a modal progress dialog comes up and goes
// again.
void PrintProgressTest::slowPrintServesTheWindow()
{
    const QImage picture = stripes(576, 600);
    const qsizetype size = job_for(picture).bytes.size();
    bus->add_printer();
    // About three seconds for the job.
    bus->set_take_rate(size / 3);
    const ScopedTuning at_once([](Tuning &t) { t.long_work_dialog_delay_ms = 0; });
    const auto window = window_with(picture);

    int served_in_flight = 0;
    bool dialog_modal = false;
    QString dialog_label;
    LongWorkWatch watch;
    watch.on_serving = [&](const LongWorkWatch::Serving &) {
        if (bus->job_in_flight())
            ++served_in_flight;
        if (auto *shown = qobject_cast<QProgressDialog *>(QApplication::activeModalWidget())) {
            dialog_modal = shown->windowModality() == Qt::ApplicationModal;
            dialog_label = shown->labelText();
        }
    };
    const Output output = press_print(*window);
    watch.stop();

    QCOMPARE(output.out, (QList<QByteArray> {kFound, kPrinted}));
    QCOMPARE(bus->received(), job_for(picture).bytes);
    // Held for the whole transfer, the loop would not have run once while the printer
    // took the job.
    QCOMPARE(watch.unserved_units(), QString());
    QVERIFY2(served_in_flight >= 3, qPrintable(QString::number(served_in_flight)));
    QCOMPARE(watch.first_unit_with_progress(), 1);
    QCOMPARE(dialog_label, QStringLiteral("Printing\u2026"));
    QVERIFY(dialog_modal);
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
}

void PrintProgressTest::cancelLeavesThePrinterInStep_data()
{
    QTest::addColumn<bool>("by_button"); // else by closing the dialog
    QTest::addColumn<bool>("scatter_gather");
    QTest::addColumn<int>("cancel_after"); // bytes taken, or one of the stages before
    QTest::addColumn<int>("height");
    QTest::newRow("while asking the status") << true << true << kWhileAsking << 600;
    // The longest receipt takes some hundreds of raster blocks to compose.
    QTest::newRow("while composing") << false << true << kWhileComposing << receipt::max_print_rows;
    QTest::newRow("in the first block, Cancel") << true << true << 3000 << 600;
    QTest::newRow("in the second URB, closed") << false << false << 20000 << 600;
    QTest::newRow("in the last block, Cancel, 16 KiB URBs") << true << false << 38000 << 600;
}

void PrintProgressTest::cancelLeavesThePrinterInStep()
{
    QFETCH(bool, by_button);
    QFETCH(bool, scatter_gather);
    QFETCH(int, cancel_after);
    QFETCH(int, height);
    const QImage picture = stripes(576, height);
    const receipt::Job job = job_for(picture);
    bus->add_printer();
    bus->set_scatter_gather(scatter_gather);
    bus->set_take_rate(job.bytes.size() / 3);
    if (cancel_after == kWhileAsking) {
        // A printer that never answers, waited for as long as only a hang lasts.
        bus->set_status_answers(Answers::Nothing);
    }
    // The dialog comes up at the first serving, so that it can be cancelled at any point.
    const ScopedTuning at_once([&](Tuning &t) {
        t.long_work_dialog_delay_ms = 0;
        if (cancel_after == kWhileAsking) {
            t.printer_status_reply_ms = 120000;
            t.printer_status_budget_ms = 120000;
        }
    });
    const auto window = window_with(picture);

    bool cancelled = false;
    qint64 taken_at_cancel = -1;
    QTimer canceller;
    canceller.setInterval(5);
    QObject::connect(&canceller, &QTimer::timeout, [&] {
        auto *dialog = qobject_cast<QProgressDialog *>(QApplication::activeModalWidget());
        if (cancelled || !dialog)
            return;
        // Composing: every question answered, no byte of the job sent.
        const bool composing = bus->questions().size() >= 4 && bus->urbs_submitted() == 0;
        if (cancel_after == kWhileComposing ? !composing
                                            : bus->bytes_taken() < std::max(cancel_after, 0))
            return;
        cancelled = true;
        taken_at_cancel = bus->bytes_taken();
        if (!by_button) {
            dialog->close();
            return;
        }
        for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
            if (button->text() == QStringLiteral("Cancel"))
                button->click();
        }
    });
    canceller.start();
    const Output output = press_print(*window);
    canceller.stop();
    QVERIFY(cancelled);
    QCOMPARE(output.out, (QList<QByteArray> {kFound, kCanceled}));
    QCOMPARE(output.err, QList<QByteArray>());
    QCOMPARE(QApplication::activeModalWidget(), nullptr);

    const QByteArray stream = bus->received();
    if (cancel_after < 0) {
        QCOMPARE(stream, QByteArray());
        QCOMPARE(bus->urbs_submitted(), 0);
    } else {
        // Stopped well before the end, at or after the point of the cancel.
        QVERIFY2(stream.size() < job.bytes.size() - 4, qPrintable(QString::number(stream.size())));
        // The job as far as the printer took it, the rest of that raster block as paper,
        // then the job's own cut: every block complete, and only the cut after them.
        qsizetype same = 0;
        while (same < stream.size() && same < job.bytes.size()
               && stream.at(same) == job.bytes.at(same))
            ++same;
        QVERIFY2(same >= taken_at_cancel, qPrintable(QString::number(same)));
        qsizetype block_end = 0;
        for (const auto &[first, end] : job.raster_blocks) {
            if (same > first + 8 && same < end)
                block_end = end;
        }
        QVERIFY2(block_end > 0, "the cancel did not fall inside a raster block");
        QCOMPARE(stream,
                 job.bytes.left(same) + QByteArray(block_end - same, '\0') + job.bytes.right(4));
        const DecodedReceipt receipt = decode_receipt(stream);
        QVERIFY2(receipt.error.isEmpty(), qPrintable(receipt.error));
        QCOMPARE(receipt.parts.last().kind, ReceiptPart::Cut);
        QCOMPARE(receipt.parts.at(receipt.parts.size() - 2).kind, ReceiptPart::Raster);
    }
    QCOMPARE(bus->releases(), 1);

    // The next job prints whole, as if nothing had happened.
    bus->set_take_rate(0);
    bus->set_status_answers(Answers::Status);
    const Output again = press_print(*window);
    QCOMPARE(again.out, (QList<QByteArray> {kFound, kPrinted}));
    QCOMPARE(again.err, QList<QByteArray>());
    const QByteArray second = bus->received().mid(stream.size());
    QCOMPARE(second, job.bytes);
    const DecodedReceipt receipt = decode_receipt(second);
    QVERIFY2(receipt.error.isEmpty(), qPrintable(receipt.error));
    QCOMPARE(dot_rows(receipt.picture()), dot_rows(EscPosEncoder::to_one_bit(picture)));
    QCOMPARE(bus->releases(), 2);
    QCOMPARE(bus->unexpected_requests(), QStringList());
}

QTEST_MAIN(PrintProgressTest)
#include "test_print_progress.moc"
