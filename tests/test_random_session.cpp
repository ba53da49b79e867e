// Seeded sessions of brush, eraser and fill strokes, double clicks, Clear and Undo fed
// through the editor's mouse handlers, checked after every operation against a plain
// model that keeps a whole copy of the picture at every press and every Clear. Then
// sessions of the whole window that press Print among the strokes, against an emulated
// printer that is ready, out of paper, slow, silent, cancelled or unplugged, checked after
// every print against what the printer took.
#include "canvas/editor.h"
#include "output_capture.h"

#include <QApplication>
#include <QGraphicsPixmapItem>
#include <QMouseEvent>
#include <QPainter>
#include <QRandomGenerator>
#include <QtTest>

#include <memory>
#include <vector>

#ifdef PIXEL_EDITOR_USB_MOCK
#include "core/scoped_tuning.h"
#include "dismissed_boxes.h"
#include "hang_limit.h"
#include "modal_driver.h"
#include "printing/escpos/escpos_encoder.h"
#include "printing/escpos/receipt.h"
#include "receipt_oracle.h"
#include "usb_mock/mock_printer.h"
#include "usb_mock/receipt_decoder.h"
#include "usb_mock/stream_capture.h"
#include "window/mainwindow.h"

#include <QAction>
#include <QGridLayout>
#include <QProgressDialog>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QToolBar>
#endif

namespace {

constexpr int kWidth = 70; // tiles of the history are cut at the right and bottom edges
constexpr int kHeight = 45;
constexpr int kOperations = 3000;
// Small enough that the oldest entries go every few strokes.
constexpr qint64 kBudget = 40000;

const QColor kColours[] = {QColor(0, 0, 0),     QColor(255, 255, 255), QColor(200, 30, 40),
                           QColor(20, 160, 60), QColor(30, 60, 220),   QColor(250, 220, 10)};
const int kBrushSizes[] = {1, 1, 1, 2, 3, 5, 8, 13, 20};

enum class Tool { Brush, Eraser, Fill };

// The picture and history as the editor's documentation describes them: a whole copy
// of the picture at every press and Clear, straightforward painting and a pixel-by-pixel
// fill.
struct Model
{
    struct Entry
    {
        QImage before;
        qint64 bytes = -1; // what the editor's history reports holding for it
    };

    QImage picture;
    std::vector<Entry> history;
    Tool tool = Tool::Brush;
    QColor colour = QColor(0, 0, 0);
    int brush = 1;

    void press() { history.push_back({picture.copy(), -1}); }

    void stamp(const QPoint &at)
    {
        if (tool == Tool::Fill) {
            fill(at);
            return;
        }
        if (picture.format() == QImage::Format_Indexed8)
            return; // the painter cannot draw on indexed pictures
        // The dot: the pixels of the brush x brush box from at - brush / 2 whose centres lie
        // within u^2 + v^2 <= brush^2 - 2, in coordinates doubled from the box's centre.
        QPainter painter(&picture);
        if (tool == Tool::Eraser)
            painter.setCompositionMode(QPainter::CompositionMode_Clear);
        const int n = brush;
        const qint64 limit = qMax<qint64>(qint64(n) * n - 2, 0);
        for (int row = 0; row < n; ++row) {
            for (int column = 0; column < n; ++column) {
                const qint64 u = 2 * column - (n - 1);
                const qint64 v = 2 * row - (n - 1);
                if (u * u + v * v <= limit)
                    painter.fillRect(QRect(at.x() - n / 2 + column, at.y() - n / 2 + row, 1, 1),
                                     tool == Tool::Eraser ? QColor(Qt::transparent) : colour);
            }
        }
    }

    void line(QPoint from, const QPoint &to)
    {
        const int dx = std::abs(to.x() - from.x());
        const int dy = std::abs(to.y() - from.y());
        const int sx = from.x() < to.x() ? 1 : -1;
        const int sy = from.y() < to.y() ? 1 : -1;
        int err = dx - dy;
        for (;;) {
            if (picture.rect().contains(from))
                stamp(from);
            if (from == to)
                break;
            const int e2 = 2 * err;
            if (e2 > -dy) {
                err -= dy;
                from.rx() += sx;
            }
            if (e2 < dx) {
                err += dx;
                from.ry() += sy;
            }
        }
    }

    void fill(const QPoint &seed)
    {
        if (!picture.rect().contains(seed))
            return;
        const QColor target = picture.pixelColor(seed);
        if (target == colour)
            return;
        if (picture.format() == QImage::Format_Indexed8)
            picture.convertTo(QImage::Format_ARGB32); // indexed pixels cannot take a colour
        std::vector<QPoint> stack {seed};
        while (!stack.empty()) {
            const QPoint p = stack.back();
            stack.pop_back();
            if (picture.pixelColor(p) != target)
                continue;
            picture.setPixelColor(p, colour);
            if (p.x() > 0)
                stack.emplace_back(p.x() - 1, p.y());
            if (p.x() < picture.width() - 1)
                stack.emplace_back(p.x() + 1, p.y());
            if (p.y() > 0)
                stack.emplace_back(p.x(), p.y() - 1);
            if (p.y() < picture.height() - 1)
                stack.emplace_back(p.x(), p.y() + 1);
        }
    }

    void clear()
    {
        history.push_back({picture.copy(), -1});
        picture = QImage(picture.size(), QImage::Format_ARGB32);
        picture.fill(Qt::transparent);
    }

    bool undo()
    {
        if (history.empty())
            return false;
        picture = history.back().before;
        history.pop_back();
        return true;
    }

    // The history's rule: the oldest go while the bytes held exceed the budget. The bytes
    // of an entry change only while it is the newest, so those of older ones are known.
    int expected_size(int reported, bool newest_may_be_gone) const
    {
        if (reported == 0 && newest_may_be_gone)
            return 0;
        qint64 held = 0;
        int kept = 0;
        for (auto entry = history.crbegin(); entry != history.crend(); ++entry) {
            held += entry->bytes;
            if (held > kBudget)
                break;
            ++kept;
        }
        return kept;
    }
};

QImage blocks(QImage::Format format)
{
    // Blocks of a few colours, so that fills have regions to find and walls to stop at.
    QImage picture(kWidth, kHeight, QImage::Format_RGB32);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            picture.setPixelColor(x, y, kColours[((x / 9) * 7 + (y / 6) * 3) % 3 + 2]);
    return format == QImage::Format_Indexed8
        ? picture.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither)
        : picture;
}

class Session
{
public:
    Session(quint32 seed, const QImage &start)
        : random(seed)
        , editor(std::make_unique<PixelArtEditor>(kWidth, kHeight))
    {
        if (!start.isNull()) {
            editor->image = start; // as the window opens a picture
            editor->refresh_display();
        }
        editor->undo_budget_bytes = kBudget;
        editor->resize(900, 700);
        editor->centerOn(kWidth / 2.0, kHeight / 2.0);
        model.picture = editor->image.copy();
    }

    // Runs one random operation; returns what it was, for the failure message.
    QString step()
    {
        const int kind = int(random.bounded(20));
        pushed = false;
        cleared = false;
        if (kind < 13)
            return stroke(kind < 7 ? Tool::Brush : kind < 10 ? Tool::Eraser : Tool::Fill);
        if (kind < 15)
            return double_click();
        if (kind < 16) {
            editor->clear_canvas();
            model.clear();
            cleared = true;
            return QStringLiteral("clear");
        }
        editor->undo();
        if (model.undo())
            ++undos;
        return QStringLiteral("undo");
    }

    // Empty when the editor agrees with the model.
    QString mismatch()
    {
        if (editor->image != model.picture)
            return QStringLiteral("picture differs");
        const QImage shown
            = editor->pixmap_item->pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
        if (shown != model.picture.convertToFormat(QImage::Format_ARGB32))
            return QStringLiteral("shown pixels differ");
        const int reported = editor->undo_stack.size();
        if (reported > int(model.history.size()))
            return QStringLiteral("history has %1 entries, more than %2")
                .arg(reported)
                .arg(model.history.size());
        const size_t first = model.history.size() - size_t(reported);
        for (int i = 0; i < reported; ++i)
            model.history[first + size_t(i)].bytes = editor->undo_stack.entry_bytes(i);
        const int expected = model.expected_size(reported, pushed || cleared);
        if (reported != expected)
            return QStringLiteral("history keeps %1 entries, the budget %2")
                .arg(reported)
                .arg(expected);
        model.history.erase(model.history.begin(), model.history.begin() + qsizetype(first));
        return QString();
    }

    int undos = 0;

private:
    QPoint random_position()
    {
        // Anywhere in the canvas and a few pixels around it, at any point of a pixel.
        const double x = random.bounded(kWidth + 12.0) - 6.0;
        const double y = random.bounded(kHeight + 12.0) - 6.0;
        return editor->mapFromScene(QPointF(x, y));
    }

    QPoint pixel_of(const QPoint &pos) const
    {
        const QPointF scene = editor->mapToScene(pos);
        return QPoint(int(scene.x()), int(scene.y()));
    }

    void choose(Tool tool)
    {
        model.tool = tool;
        model.colour = kColours[random.bounded(int(std::size(kColours)))];
        model.brush = kBrushSizes[random.bounded(int(std::size(kBrushSizes)))];
        if (tool == Tool::Brush)
            editor->draw_switch();
        else if (tool == Tool::Eraser)
            editor->eraser_switch();
        else
            editor->fill_switch();
        editor->current_color = model.colour;
        editor->set_brush_size(model.brush);
    }

    void press(const QPoint &at)
    {
        send(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
        model.press();
        pushed = true;
        model.stamp(pixel_of(at));
        last = at;
    }

    void drag(int moves)
    {
        for (int i = 0; i < moves; ++i) {
            const QPoint to = random_position();
            send(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
            if (model.tool == Tool::Fill)
                model.stamp(pixel_of(to));
            else
                model.line(pixel_of(last), pixel_of(to));
            last = to;
        }
    }

    QString stroke(Tool tool)
    {
        choose(tool);
        press(random_position());
        drag(int(random.bounded(tool == Tool::Fill ? 3 : 5)));
        send(QEvent::MouseButtonRelease, last, Qt::LeftButton, Qt::NoButton);
        return QStringLiteral("%1 stroke, size %2")
            .arg(tool == Tool::Brush        ? "brush"
                     : tool == Tool::Eraser ? "eraser"
                                            : "fill")
            .arg(model.brush);
    }

    QString double_click()
    {
        choose(random.bounded(2) ? Tool::Brush : Tool::Fill);
        const QPoint at = random_position();
        press(at);
        send(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
        // The second press of a double click reaches only the view's default handling.
        send(QEvent::MouseButtonDblClick, at, Qt::LeftButton, Qt::LeftButton);
        drag(int(random.bounded(3)));
        send(QEvent::MouseButtonRelease, last, Qt::LeftButton, Qt::NoButton);
        return QStringLiteral("double click");
    }

    void send(QEvent::Type type, const QPoint &pos, Qt::MouseButton button,
              Qt::MouseButtons buttons)
    {
        QMouseEvent event(type, QPointF(pos), QPointF(editor->viewport()->mapToGlobal(pos)), button,
                          buttons, Qt::NoModifier);
        QApplication::sendEvent(editor->viewport(), &event);
    }

    QRandomGenerator random;
    std::unique_ptr<PixelArtEditor> editor;
    Model model;
    QPoint last;
    bool pushed = false;
    bool cleared = false;
};

#ifdef PIXEL_EDITOR_USB_MOCK

constexpr int kWindowOperations = 60;
const QByteArray kPrinted = "Printed successfully.";
const QByteArray kCanceled = "Print canceled.";
const QByteArray kOutOfPaper = "The printer is out of paper.";
const QByteArray kRanOut = "The printer ran out of paper before the receipt was finished.";
const QByteArray kDetached = "Kernel driver detached.";
const QByteArray kStopped = "Print failed: the transfer to the printer stopped after ";
const QByteArray kSwitchOffAndOn = "switch the printer off and on before printing again.";

// What the printer is like when Print is pressed.
enum class Printer {
    Ready,
    PaperOut, // before the job
    RunsOut, // in the middle of the job, which it takes into its buffer all the same
    Slow, // takes the job at a fraction of its size a second, answers late
    Silent, // never answers a status question
    Cancelled, // stops taking the job somewhere; the person cancels the print
    Unplugged, // goes away somewhere in the job
};
constexpr int kPrinters = 7;

const char *name_of(Printer printer)
{
    switch (printer) {
    case Printer::Ready:
        return "ready";
    case Printer::PaperOut:
        return "out of paper";
    case Printer::RunsOut:
        return "running out of paper";
    case Printer::Slow:
        return "slow";
    case Printer::Silent:
        return "silent";
    case Printer::Cancelled:
        return "cancelled";
    case Printer::Unplugged:
        return "unplugged";
    }
    return "";
}

// The dots a whole receipt of the canvas shows: each pixel of a canvas narrower than 200 a
// block of 20 x 20 with hard edges, smoothed to the paper's width, down to one bit.
QList<QByteArray> dots_for(const QImage &canvas)
{
    const int factor = canvas.width() < 200 ? 20 : 1;
    QImage enlarged(canvas.width() * factor, canvas.height() * factor, QImage::Format_ARGB32);
    for (int y = 0; y < enlarged.height(); ++y) {
        for (int x = 0; x < enlarged.width(); ++x)
            enlarged.setPixel(x, y, canvas.pixel(x / factor, y / factor));
    }
    const QImage printed = enlarged.scaled(receipt::print_box(enlarged.size()), Qt::KeepAspectRatio,
                                           Qt::SmoothTransformation);
    return dot_rows(EscPosEncoder::to_one_bit(printed));
}

// The whole window with its controls: strokes through the canvas's mouse handlers, tools,
// colours and sizes through their buttons and box, Clear, Undo, and Print, each print
// against a printer chosen at random. What the printer took is kept as the stretches
// between the times it was switched off and on, each of which must read as whole commands
// and whole raster blocks.
class WindowSession
{
public:
    WindowSession(quint32 seed, MockUsbBus *bus)
        : random(seed)
        , bus(bus)
        , window(make_window())
    {
        for (QPushButton *button : window->toolbarLeft->findChildren<QPushButton *>()) {
            if (qobject_cast<QGridLayout *>(button->parentWidget()->layout()))
                palette.append(button);
        }
    }

    int prints = 0;
    QList<qsizetype> switched_off_at; // where the printer's stream starts afresh

    // Runs one random operation; returns what it was. Sets `wrong` when a print went
    // wrong.
    QString step()
    {
        const int kind = int(random.bounded(12));
        if (kind < 7)
            return stroke();
        if (kind == 7) {
            window->clear_btn->click();
            return QStringLiteral("clear");
        }
        if (kind == 8) {
            window->undo_btn->trigger();
            return QStringLiteral("undo");
        }
        return print(Printer(random.bounded(kPrinters)));
    }

    QString wrong;

    // Every stretch of the stream reads whole; only the last block of one the person
    // switched the printer off after may be cut short, and must be.
    QString stream_out_of_step() const
    {
        const QByteArray stream = bus->received();
        qsizetype from = 0;
        for (int i = 0; i <= switched_off_at.size(); ++i) {
            const qsizetype to = i < switched_off_at.size() ? switched_off_at.at(i) : stream.size();
            const DecodedReceipt read = decode_receipt(stream.mid(from, to - from));
            const bool cut_short = read.error.contains(QLatin1String(" announces "));
            if (i < switched_off_at.size() ? !cut_short : !read.error.isEmpty())
                return QStringLiteral("bytes %1 to %2: %3")
                    .arg(from)
                    .arg(to)
                    .arg(read.error.isEmpty() ? QStringLiteral("in step, yet switched off")
                                              : read.error);
            from = to;
        }
        return QString();
    }

private:
    QPoint random_position()
    {
        const QImage &picture = window->editor->image;
        const double x = random.bounded(picture.width() + 8.0) - 4.0;
        const double y = random.bounded(picture.height() + 8.0) - 4.0;
        return window->editor->mapFromScene(QPointF(x, y));
    }

    void send(QEvent::Type type, const QPoint &pos, Qt::MouseButton button,
              Qt::MouseButtons buttons)
    {
        QWidget *viewport = window->editor->viewport();
        QMouseEvent event(type, QPointF(pos), QPointF(viewport->mapToGlobal(pos)), button, buttons,
                          Qt::NoModifier);
        QApplication::sendEvent(viewport, &event);
    }

    QString stroke()
    {
        QPushButton *tools[] = {window->brush_btn, window->eraser_btn, window->fill_btn};
        tools[random.bounded(3)]->click();
        palette.at(int(random.bounded(int(palette.size()))))->click();
        window->brush_size->setValue(kBrushSizes[random.bounded(int(std::size(kBrushSizes)))]);
        QPoint at = random_position();
        send(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
        for (int moves = int(random.bounded(4)); moves > 0; --moves) {
            at = random_position();
            send(QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton);
        }
        send(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
        return QStringLiteral("stroke");
    }

    QString print(Printer printer)
    {
        const QString what
            = QStringLiteral("print, printer %1").arg(QLatin1String(name_of(printer)));
        const QImage canvas = window->editor->image.copy();
        const int history = window->editor->undo_stack.size();
        // Only where the job's bytes lie matters here, to choose a point inside it.
        const qsizetype job_size = receipt_oracle::job_for_canvas(canvas).bytes.size();
        const qint64 point = qint64(random.bounded(quint32(job_size)));
        const qsizetype start = bus->received().size();
        const bool detach = bus->bound_driver() == "usblp";
        ++prints;
        // A printer that answers is waited for as long as only a hang lasts, whatever else
        // the machine runs; one that never answers costs the program's own time-out.
        const ScopedTuning questions([printer](Tuning &t) {
            if (printer != Printer::Silent)
                t.printer_status_question_ms = t.printer_status_reply_ms = kOnlyAHangMs;
        });

        bus->set_condition(printer == Printer::PaperOut ? MockUsbBus::Condition::PaperOut
                                                        : MockUsbBus::Condition::Ready);
        bus->set_condition_after(printer == Printer::RunsOut ? start + 1 + point : -1,
                                 MockUsbBus::Condition::PaperOut);
        bus->set_status_answers(printer == Printer::Silent ? MockUsbBus::Answers::Nothing
                                                           : MockUsbBus::Answers::Status);
        bus->set_reply_delay(printer == Printer::Slow ? 50 : 0);
        bus->set_take_rate(printer == Printer::Slow ? job_size * 2 : 0);
        if (printer == Printer::Cancelled)
            bus->set_fault(MockUsbBus::Fault::StopTaking, bus->bytes_offered() + point);
        else if (printer == Printer::Unplugged)
            bus->set_fault(MockUsbBus::Fault::Unplug, bus->bytes_offered() + point);
        else
            bus->set_fault(MockUsbBus::Fault::None);

        // The person cancels once the printer has taken all it will: the printer takes
        // data again once the cancel has stopped the transfer it held.
        bool cancelled = false;
        QTimer canceller;
        canceller.setInterval(5);
        QObject::connect(&canceller, &QTimer::timeout, [&] {
            auto *dialog = qobject_cast<QProgressDialog *>(QApplication::activeModalWidget());
            if (cancelled || !dialog || bus->bytes_taken() < start + point)
                return;
            cancelled = true;
            bus->set_fault(MockUsbBus::Fault::None);
            for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
                if (button->text() == QStringLiteral("Cancel"))
                    button->click();
            }
        });
        if (printer == Printer::Cancelled)
            canceller.start();
        StreamCapture streams;
        window->print_btn->click();
        const QList<QByteArray> out = streams.out_lines();
        const QList<QByteArray> err = streams.err_lines();
        canceller.stop();
        const QByteArray taken = bus->received().mid(start);

        QList<QByteArray> said {"Device found: bus 002 device 001: ID 0416:5011"};
        if (detach)
            said.append(kDetached);
        switch (printer) {
        case Printer::Ready:
        case Printer::Slow:
        case Printer::Silent:
            said.append(kPrinted);
            break;
        case Printer::PaperOut:
            said.append(kOutOfPaper);
            break;
        case Printer::RunsOut:
            said.append(kRanOut);
            break;
        case Printer::Cancelled:
            said.append(kCanceled);
            break;
        case Printer::Unplugged:
            break;
        }
        if (out != said)
            return wrong = what + QStringLiteral(": said ") + QString::fromUtf8(out.join(" | "));
        const bool failed = printer == Printer::Unplugged;
        if (failed ? err.size() != 1 || !err.first().startsWith(kStopped) : !err.isEmpty())
            return wrong = what + QStringLiteral(": errors ") + QString::fromUtf8(err.join(" | "));
        if (window->editor->image != canvas || window->editor->undo_stack.size() != history)
            return wrong = what + QStringLiteral(": the canvas changed");

        // What it took reads whole, but for a job cut short by the unplug.
        const DecodedReceipt read = decode_receipt(taken);
        if (printer == Printer::Unplugged) {
            // The person switches the printer off and on where the program says so, and
            // only there is it out of step.
            const bool advised = err.first().endsWith(kSwitchOffAndOn);
            const bool cut_short = read.error.contains(QLatin1String(" announces "));
            if (advised != cut_short || (!cut_short && !read.error.isEmpty()))
                return wrong = what
                    + QStringLiteral(" after %1 bytes: %2; %3")
                          .arg(point)
                          .arg(read.error.isEmpty() ? QStringLiteral("in step") : read.error,
                               QString::fromUtf8(err.first()));
            if (advised)
                switched_off_at.append(bus->received().size());
            bus->plug_in_again();
            return what;
        }
        if (!read.error.isEmpty())
            return wrong = what + QStringLiteral(": ") + read.error;
        if (printer == Printer::PaperOut) {
            if (!taken.isEmpty())
                return wrong = what + QStringLiteral(": sent to a printer out of paper");
            return what;
        }
        if (read.parts.isEmpty() ? printer != Printer::Cancelled
                                 : read.parts.last().kind != ReceiptPart::Cut)
            return wrong = what + QStringLiteral(": no cut at the end");
        if (printer != Printer::Cancelled
            && dot_rows(read.picture(), receipt::printer_width) != dots_for(canvas))
            return wrong = what + QStringLiteral(": the receipt is not the canvas");
        return what;
    }

    QRandomGenerator random;
    MockUsbBus *bus;
    std::unique_ptr<MainWindow> window;
    QList<QPushButton *> palette;
};

#endif

} // namespace

class RandomSessionTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sessionMatchesModel_data();
    void sessionMatchesModel();
    void windowSessionKeepsThePrinterInStep_data();
    void windowSessionKeepsThePrinterInStep();
};

void RandomSessionTest::sessionMatchesModel_data()
{
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<QImage>("start");

    const QList<std::pair<const char *, QImage>> starts = {
        {"fresh canvas", QImage()},
        {"opened RGB32", blocks(QImage::Format_RGB32)},
        {"opened Indexed8", blocks(QImage::Format_Indexed8)},
    };
    for (quint32 seed : {1u, 2u}) {
        for (const auto &[name, start] : starts)
            QTest::addRow("%s, seed %u", name, seed) << seed << start;
    }
}

void RandomSessionTest::sessionMatchesModel()
{
    QFETCH(quint32, seed);
    QFETCH(QImage, start);
    QVERIFY(start.isNull() || start.size() == QSize(kWidth, kHeight));

    Session session(seed, start);
    OutputCapture out;
    QStringList recent;
    for (int i = 0; i < kOperations; ++i) {
        recent.append(session.step());
        if (recent.size() > 5)
            recent.removeFirst();
        const QString wrong = session.mismatch();
        if (!wrong.isEmpty()) {
            out.text();
            QFAIL(qPrintable(QStringLiteral("seed %1, operation %2: %3 after %4")
                                 .arg(seed)
                                 .arg(i)
                                 .arg(wrong, recent.join(QStringLiteral(", ")))));
        }
    }
    QCOMPARE(out.text(), QByteArray("you pressed undo\n").repeated(session.undos));
}

void RandomSessionTest::windowSessionKeepsThePrinterInStep_data()
{
    QTest::addColumn<quint32>("seed");
    for (quint32 seed : {1u, 2u, 3u})
        QTest::addRow("seed %u", seed) << seed;
}

void RandomSessionTest::windowSessionKeepsThePrinterInStep()
{
#ifndef PIXEL_EDITOR_USB_MOCK
    QSKIP("Built without umockdev: no printer to print on.");
#else
    QFETCH(quint32, seed);
    MockUsbBus bus;
    if (!MockUsbBus::emulation_active())
        QFAIL("libumockdev-preload.so.0 is not in LD_PRELOAD: the emulated printer is unseen");
    bus.add_printer();
    // Each print shows its progress at once, so that it can be cancelled at any point; a
    // transfer may take as long as only a hang does.
    const ScopedTuning tuned([](Tuning &t) {
        t.long_work_dialog_delay_ms = 0;
        t.print_transfer_base_ms = kOnlyAHangMs;
        t.print_transfer_bytes_per_second = qint64(1) << 40;
    });
    // A print that fails may say so in a box as well.
    const DismissedBoxes boxes(QStringLiteral("Print"));
    WindowSession session(seed, &bus);
    // Undo says it was pressed; each print's lines are read by the print itself.
    OutputCapture out;
    QStringList recent;
    for (int i = 0; i < kWindowOperations; ++i) {
        recent.append(session.step());
        if (recent.size() > 5)
            recent.removeFirst();
        if (!session.wrong.isEmpty()) {
            out.text();
            QFAIL(qPrintable(QStringLiteral("seed %1, operation %2: %3 after %4")
                                 .arg(seed)
                                 .arg(i)
                                 .arg(session.wrong, recent.join(QStringLiteral(", ")))));
        }
    }
    out.text();
    QVERIFY(session.prints > 0);
    const QString out_of_step = session.stream_out_of_step();
    QVERIFY2(out_of_step.isEmpty(), qPrintable(out_of_step));
    QCOMPARE(bus.unexpected_requests(), QStringList());
#endif
}

QTEST_MAIN(RandomSessionTest)
#include "test_random_session.moc"
