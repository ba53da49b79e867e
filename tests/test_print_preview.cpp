// File > Print Preview through the real window and menu, against the emulated printer: the
// preview shows dot for dot what the printer then takes, its Print sends exactly what the
// Print button sends, Close sends nothing, and every print that needs the person says so
// in a box.
#include "canvas/editor.h"
#include "core/scoped_tuning.h"
#include "long_work_watch.h"
#include "modal_driver.h"
#include "printing/escpos/receipt.h"
#include "usb_mock/libusb_faults.h"
#include "usb_mock/mock_printer.h"
#include "usb_mock/receipt_decoder.h"
#include "usb_mock/stream_capture.h"
#include "window/mainwindow.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QProgressDialog>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QtTest>

#include <libusb.h>

#include <functional>
#include <memory>
#include <optional>

using Condition = MockUsbBus::Condition;
using SetUp = std::function<void(MockUsbBus &)>;
Q_DECLARE_METATYPE(SetUp)

namespace {

const QByteArray kPrinted = "Printed successfully.";
// The receipt around the picture, as this test lays it out: the frame and an empty line
// above it, an empty line, the frame and the thanks below, each line 30 dots; then 24
// dots of feed and a cut drawn 2 dots thick.
constexpr int kLine = 30;
constexpr int kAbovePicture = 2 * kLine;
constexpr int kBelowPicture = 3 * kLine + 24 + 2;

using Output = PrintOutput;

Output capture(const std::function<void()> &action)
{
    return capture_print(action);
}

// The canvas as the window holds it, and as a picture a new canvas of its size could not
// be: taller canvases go in as the picture alone, which is all printing reads.
std::unique_ptr<MainWindow> window_with(const QImage &picture)
{
    auto window = make_window(QString::number(picture.width()),
                              QString::number(std::min(picture.height(), 16384)));
    window->editor->image = picture;
    if (picture.height() <= 16384)
        window->editor->refresh_display();
    return window;
}

// Black dots as '1', paper as '0', anything else (a grey, a colour) as '?'.
QList<QByteArray> shown_rows(QWidget *paper)
{
    QList<QByteArray> rows;
    constexpr int kBand = 2048;
    for (int top = 0; top < paper->height(); top += kBand) {
        const QRect band(0, top, paper->width(), std::min(kBand, paper->height() - top));
        const QImage shown = paper->grab(band).toImage().convertToFormat(QImage::Format_RGB32);
        for (int y = 0; y < shown.height(); ++y) {
            QByteArray row(shown.width(), '?');
            const auto *pixels = reinterpret_cast<const QRgb *>(shown.constScanLine(y));
            for (int x = 0; x < shown.width(); ++x) {
                const QRgb pixel = pixels[x] & 0xffffff;
                if (pixel == 0x000000)
                    row[x] = '1';
                else if (pixel == 0xffffff)
                    row[x] = '0';
            }
            rows.append(row);
        }
    }
    return rows;
}

// What the preview showed when it came up.
struct Preview
{
    bool seen = false;
    QString title;
    QList<QByteArray> rows;
    QSize paper_size;
    QStringList labels;
};

// Looks at the preview, then presses the dialog's button with this text.
ModalDriver::Action look_and_press(Preview *preview, const QString &button_text)
{
    return [preview, button_text](QWidget *modal) {
        auto *dialog = qobject_cast<QDialog *>(modal);
        auto *view = modal->findChild<QScrollArea *>(QStringLiteral("receiptView"));
        if (!dialog || !view || !view->widget()) {
            modal->close();
            return;
        }
        preview->seen = true;
        preview->title = dialog->windowTitle();
        preview->paper_size = view->widget()->size();
        preview->rows = shown_rows(view->widget());
        for (const QLabel *label : dialog->findChildren<QLabel *>())
            preview->labels.append(label->text());
        for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
            if (button->text() == button_text) {
                button->click();
                return;
            }
        }
        dialog->reject();
    };
}

QImage filled(int width, int height, QRgb colour)
{
    QImage picture(width, height, QImage::Format_ARGB32);
    picture.fill(colour);
    return picture;
}

// The nine palette colours in upright stripes over the top half, each over a transparent
// and a half-transparent band below.
QImage palette_stripes()
{
    const QList<QRgb> palette {qRgb(0, 0, 0),     qRgb(255, 255, 255), qRgb(160, 160, 164),
                               qRgb(255, 0, 0),   qRgb(0, 128, 0),     qRgb(0, 0, 255),
                               qRgb(255, 255, 0), qRgb(128, 0, 128),   qRgb(165, 42, 42)};
    QImage picture = filled(72, 64, qRgba(0, 0, 0, 0));
    for (int x = 0; x < picture.width(); ++x) {
        const QRgb colour = palette.at(x / 8);
        for (int y = 0; y < 32; ++y)
            picture.setPixel(x, y, colour);
        for (int y = 48; y < 64; ++y)
            picture.setPixel(x, y, qRgba(qRed(colour), qGreen(colour), qBlue(colour), 128));
    }
    return picture;
}

QImage diagonal(int width, int height)
{
    QImage picture = filled(width, height, qRgb(255, 255, 255));
    for (int y = 0; y < height; ++y)
        picture.setPixel(int(qint64(y) * width / height), y, qRgb(0, 0, 0));
    return picture;
}

} // namespace

class PrintPreviewTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void previewShowsWhatIsPrinted_data();
    void previewShowsWhatIsPrinted();
    void closeSendsNothing_data();
    void closeSendsNothing();
    void tallPreviewServesAndCancels_data();
    void tallPreviewServesAndCancels();
    void outcomeInTheWindow_data();
    void outcomeInTheWindow();

private:
    std::unique_ptr<MockUsbBus> bus;
};

void PrintPreviewTest::initTestCase()
{
    bus = std::make_unique<MockUsbBus>();
    if (!MockUsbBus::emulation_active())
        QFAIL("libumockdev-preload.so.0 is not in LD_PRELOAD: the emulated printer is unseen");
    bus.reset();
}

void PrintPreviewTest::init()
{
    bus = std::make_unique<MockUsbBus>();
}

void PrintPreviewTest::cleanup()
{
    bus.reset();
    libusb_faults::set_open_error(0);
}

void PrintPreviewTest::previewShowsWhatIsPrinted_data()
{
    QTest::addColumn<QImage>("canvas");
    QTest::addColumn<int>("picture_rows"); // as the printer prints it
    QTest::newRow("palette with transparency") << palette_stripes() << 512;
    QTest::newRow("200 x 100") << diagonal(200, 100) << 288;
    QTest::newRow("300 x 7") << diagonal(300, 7) << 13;
    // Enlarged 20 times, 160 x 3600, then scaled to the paper.
    QTest::newRow("narrow and tall") << diagonal(8, 180) << 12960;
    QTest::newRow("empty") << filled(64, 64, qRgba(0, 0, 0, 0)) << 576;
}

void PrintPreviewTest::previewShowsWhatIsPrinted()
{
    QFETCH(QImage, canvas);
    QFETCH(int, picture_rows);
    bus->add_printer();
    const auto window = window_with(canvas);
    const QImage before = window->editor->image;
    const qsizetype history = window->editor->undo_stack.size();

    Preview preview;
    ModalDriver driver;
    driver.then(look_and_press(&preview, QStringLiteral("Print")));
    const Output output = capture([&] { window->print_preview_action->trigger(); });
    VERIFY_DIALOGS_DONE(driver);
    QVERIFY(preview.seen);
    QCOMPARE(preview.title, QStringLiteral("Print Preview"));
    QCOMPARE(output.out.last(), kPrinted);
    QCOMPARE(output.boxes, QStringList());

    const int height = kAbovePicture + picture_rows + kBelowPicture;
    QCOMPARE(preview.paper_size, QSize(576, height));
    QCOMPARE(preview.rows.size(), height);
    QVERIFY(preview.labels.contains(QStringLiteral("72 \u00d7 %1 mm").arg(qRound(height / 8.0))));

    // The picture's rows, dot for dot as the printer took them.
    const QByteArray printed = bus->received();
    const DecodedReceipt receipt = decode_receipt(printed);
    QVERIFY2(receipt.error.isEmpty(), qPrintable(receipt.error));
    const QList<QByteArray> raster = dot_rows(receipt.picture(), 576);
    QCOMPARE(raster.size(), picture_rows);
    QCOMPARE(preview.rows.mid(kAbovePicture, picture_rows), raster);
    // Text above and below, nothing but black and white anywhere.
    for (const QByteArray &row : std::as_const(preview.rows))
        QVERIFY(!row.contains('?'));
    QVERIFY(preview.rows.mid(0, kLine).join().contains('1'));
    QVERIFY(preview.rows.mid(height - kBelowPicture, 2 * kLine).join().contains('1'));
    // The cut, dashed across the paper's last rows.
    const QByteArray cut = preview.rows.last();
    QVERIFY(cut.contains("1111") && cut.contains("0000"));

    // The Print button sends the same bytes; neither changed the canvas.
    const Output again = capture([&] { QTest::mouseClick(window->print_btn, Qt::LeftButton); });
    QCOMPARE(again.out.last(), kPrinted);
    QCOMPARE(bus->received().mid(printed.size()), printed);
    QCOMPARE(window->editor->image, before);
    QCOMPARE(window->editor->undo_stack.size(), history);
}

void PrintPreviewTest::closeSendsNothing_data()
{
    QTest::addColumn<bool>("printer");
    QTest::newRow("printer attached") << true;
    QTest::newRow("no printer") << false;
}

void PrintPreviewTest::closeSendsNothing()
{
    QFETCH(bool, printer);
    if (printer)
        bus->add_printer();
    const auto window = window_with(diagonal(64, 64));
    const QImage before = window->editor->image;

    Preview preview;
    ModalDriver driver;
    driver.then(look_and_press(&preview, QStringLiteral("Close")));
    const Output output = capture([&] { window->print_preview_action->trigger(); });
    VERIFY_DIALOGS_DONE(driver);
    QVERIFY(preview.seen);
    QCOMPARE(preview.paper_size, QSize(576, kAbovePicture + 576 + kBelowPicture));
    // No device was even looked for.
    QCOMPARE(output.out, QList<QByteArray>());
    QCOMPARE(output.err, QList<QByteArray>());
    QCOMPARE(output.boxes, QStringList());
    QCOMPARE(bus->claims(), 0);
    QCOMPARE(bus->urbs_submitted(), 0);
    QCOMPARE(bus->questions().size(), 0);
    QCOMPARE(window->editor->image, before);
    QCOMPARE(window->editor->undo_stack.size(), 0);
}

void PrintPreviewTest::tallPreviewServesAndCancels_data()
{
    QTest::addColumn<bool>("cancel");
    QTest::newRow("shown") << false;
    QTest::newRow("cancelled") << true;
}

// The tallest receipt: 10 x 1137 enlarged 20 times is scaled to 576 x 65491 dots. Made in
// units, each followed by a serving of the window, with its progress up from the first.
void PrintPreviewTest::tallPreviewServesAndCancels()
{
    QFETCH(bool, cancel);
    bus->add_printer();
    const QImage canvas = diagonal(10, 1137);
    const auto window = window_with(canvas);
    const ScopedTuning at_once([](Tuning &t) { t.long_work_dialog_delay_ms = 0; });

    QString progress_label;
    int preview_height = 0;
    qint64 cancelled_after = 0;
    LongWorkWatch watch;
    watch.on_serving = [&](const LongWorkWatch::Serving &serving) {
        QWidget *modal = QApplication::activeModalWidget();
        auto *progress = qobject_cast<QProgressDialog *>(modal);
        if (!progress)
            return;
        progress_label = progress->labelText();
        // Well into the work: the job composed, its receipt being drawn.
        if (cancel && serving.unit == 300 && !cancelled_after) {
            cancelled_after = serving.unit;
            progress->cancel();
        }
    };
    QTimer closer;
    closer.setInterval(0);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal || qobject_cast<QProgressDialog *>(modal))
            return;
        if (auto *view = modal->findChild<QScrollArea *>(QStringLiteral("receiptView")))
            preview_height = view->widget()->height();
        modal->close();
    });
    closer.start();
    const Output output = capture([&] { window->print_preview_action->trigger(); });
    closer.stop();
    watch.stop();

    QCOMPARE(progress_label, QStringLiteral("Preparing the preview\u2026"));
    QCOMPARE(watch.unserved_units(), QString());
    QCOMPARE(watch.first_unit_with_progress(), 1);
    if (cancel) {
        QCOMPARE(cancelled_after, 300);
        QCOMPARE(watch.units(), 300);
        QCOMPARE(preview_height, 0);
    } else {
        // At least a unit for each of the 257 raster blocks, composed and drawn.
        QVERIFY2(watch.units() > 2 * 257, qPrintable(QString::number(watch.units())));
        QCOMPARE(preview_height, kAbovePicture + 65491 + kBelowPicture);
    }
    QCOMPARE(output.out, QList<QByteArray>());
    QCOMPARE(output.boxes, QStringList());
    QCOMPARE(bus->claims(), 0);
    QCOMPARE(window->editor->image, canvas);
}

void PrintPreviewTest::outcomeInTheWindow_data()
{
    QTest::addColumn<bool>("from_preview");
    QTest::addColumn<SetUp>("set_up");
    QTest::addColumn<QImage>("canvas");
    QTest::addColumn<QByteArray>("line"); // that the box begins with; empty: no box
    QTest::addColumn<QByteArray>("advice"); // a word the box's advice holds

    const QImage canvas = diagonal(200, 20);
    const auto printer = [](Condition condition) {
        return SetUp([condition](MockUsbBus &bus) {
            bus.add_printer();
            bus.set_condition(condition);
        });
    };
    struct Row
    {
        const char *name;
        SetUp set_up;
        QImage canvas;
        QByteArray line;
        QByteArray advice;
    };
    const QList<Row> rows {
        {"printed", printer(Condition::Ready), canvas, QByteArray(), QByteArray()},
        {"no printer", [](MockUsbBus &) {}, canvas, "No USB device found.", "0416:5011"},
        {"paper out", printer(Condition::PaperOut), canvas, "The printer is out of paper.", "roll"},
        {"cover open", printer(Condition::CoverOpen), canvas, "The printer's cover is open.",
         "Close"},
        {"cutter error", printer(Condition::CutterError), canvas,
         "The printer reports an error: a cutter error.", "switch it off"},
        {"paper nearly out", printer(Condition::PaperNearEnd), canvas,
         "The printer's paper is nearly out.", "was printed"},
        {"ran out before the end",
         [](MockUsbBus &bus) {
             bus.add_printer();
             bus.set_condition_after(100, Condition::PaperOut);
         },
         canvas, "The printer ran out of paper before the receipt was finished.", "roll"},
        {"interface busy",
         [](MockUsbBus &bus) {
             bus.add_printer();
             bus.set_bound_driver("usbfs");
         },
         canvas, "Could not claim interface 0: ", "Another program"},
        {"cannot be printed", [](MockUsbBus &bus) { bus.add_printer(); }, filled(600, 1, 0),
         "Cannot print: a 600 x 1 picture is less than one dot high at 576 dots wide.", "size"},
        {"access denied",
         [](MockUsbBus &bus) {
             bus.add_printer();
             libusb_faults::set_open_error(LIBUSB_ERROR_ACCESS);
         },
         canvas, "Print failed: could not open", "Letting a normal user reach the printer"},
        {"transfer failed",
         [](MockUsbBus &bus) {
             bus.add_printer();
             bus.set_fault(MockUsbBus::Fault::Stall, 200);
         },
         canvas, "Print failed: the transfer to the printer stopped after", "cable"},
    };
    for (const bool from_preview : {false, true}) {
        for (const Row &row : rows)
            QTest::addRow("%s, %s", row.name, from_preview ? "from the preview" : "Print button")
                << from_preview << row.set_up << row.canvas << row.line << row.advice;
    }
}

void PrintPreviewTest::outcomeInTheWindow()
{
    QFETCH(bool, from_preview);
    QFETCH(SetUp, set_up);
    QFETCH(QImage, canvas);
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, advice);
    set_up(*bus);
    const auto window = window_with(canvas);
    // An unprintable canvas is refused before any preview.
    const bool previewed = from_preview && !line.startsWith("Cannot print");

    Preview preview;
    ModalDriver driver;
    if (previewed)
        driver.then(look_and_press(&preview, QStringLiteral("Print")));
    const Output output = capture([&] {
        if (from_preview)
            window->print_preview_action->trigger();
        else
            QTest::mouseClick(window->print_btn, Qt::LeftButton);
    });
    VERIFY_DIALOGS_DONE(driver);
    QCOMPARE(preview.seen, previewed);

    if (line.isEmpty()) {
        QCOMPARE(output.out.last(), kPrinted);
        QCOMPARE(output.boxes, QStringList());
        return;
    }
    QCOMPARE(output.boxes.size(), 1);
    const QString box = output.boxes.first();
    // The line as the streams have it, whole, then what to do.
    const QList<QByteArray> lines = output.out + output.err;
    const auto said = std::find_if(lines.cbegin(), lines.cend(),
                                   [&](const QByteArray &l) { return l.startsWith(line); });
    QVERIFY2(said != lines.cend(), qPrintable(box));
    QVERIFY2(box.startsWith(QString::fromUtf8(*said) + u'\n'), qPrintable(box));
    QVERIFY2(box.mid(said->size()).contains(QString::fromUtf8(advice)), qPrintable(box));
}

QTEST_MAIN(PrintPreviewTest)
#include "test_print_preview.moc"
