/*
 * Drives the whole application through MainWindow and its modal dialogs. It checks the menus, that
 * New and Open replace the editor and destroy the old one, and that every control acts on the
 * newest editor. It also checks that colour, brush size and the checked tool carry over, and that
 * pictures of many file formats open as ARGB32 in the memory they were decoded into. ModalDriver
 * holds a queue of steps, each given the next modal widget that appears. Each queue is filled
 * before the action that shows a dialog is triggered, and done() then reports whether every step
 * ran. When built with the USB mock, Print goes to an emulated printer whose received bytes are
 * decoded and checked.
 */
#include "canvas/editor.h"
#include "file_dialogs.h"
#include "modal_driver.h"
#include "output_capture.h"
#include "window/mainwindow.h"
#ifdef PIXEL_EDITOR_USB_MOCK
#include "usb_mock/mock_printer.h"
#include "usb_mock/receipt_decoder.h"
#endif

#include <QAction>
#include <QBuffer>
#include <QColorSpace>
#include <QFile>
#include <QFileDialog>
#include <QGraphicsPixmapItem>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QToolBar>
#include <QtTest>

#include <memory>

namespace {

// Only a hang takes this long to show a window.
constexpr int kExposeMs = 60000;

bool new_canvas(MainWindow *window, const QString &width, const QString &height)
{
    // The step is queued before the trigger, because the trigger does not return until the dialog
    // it opens is closed.
    ModalDriver driver;
    driver.then(fill_new_canvas(width, height));
    window->new_action->trigger();
    return driver.done();
}

bool open_file(MainWindow *window, const QString &path)
{
    ModalDriver driver;
    driver.then(choose_file(&driver, path));
    window->open_action->trigger();
    return driver.done();
}

QPoint at_pixel(PixelArtEditor *editor, int x, int y)
{
    // The 0.5 offset aims at the centre of the canvas pixel, so the rounded screen point falls
    // inside its block at any zoom of 1 or more.
    return editor->mapFromScene(QPointF(x + 0.5, y + 0.5));
}

void click_canvas(PixelArtEditor *editor, int x, int y)
{
    const QPoint where = at_pixel(editor, x, y);
    // A full press and release, unlike a bare press, so any stroke the press starts is also
    // finished.
    QTest::mousePress(editor->viewport(), Qt::LeftButton, Qt::NoModifier, where);
    QTest::mouseRelease(editor->viewport(), Qt::LeftButton, Qt::NoModifier, where);
}

int pixels_unlike(const QImage &image, QRgb value)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            count += image.pixel(x, y) != value;
    }
    return count;
}

QPushButton *palette_button(MainWindow *window, const QString &colour_name)
{
    // Returns the first toolbar button whose style sheet mentions the colour, or nullptr if none
    // does.
    const auto buttons = window->toolbarLeft->findChildren<QPushButton *>();
    for (QPushButton *button : buttons) {
        if (button->styleSheet().contains(colour_name))
            return button;
    }
    return nullptr;
}

// The palette buttons whose sheet is not the plain one of an unpicked colour.
QList<QPushButton *> marked_swatches(MainWindow *window)
{
    QList<QPushButton *> marked;
    const auto buttons = window->toolbarLeft->findChildren<QPushButton *>();
    for (QPushButton *button : buttons) {
        const QString sheet = button->styleSheet();
        // "background-color: " is 18 characters, so mid(18, 7) takes the "#rrggbb" that follows.
        // For example, "background-color: #ff0000; border: 2px solid black" rebuilds to itself and
        // is not marked, while any other border or extra text makes the button count as marked.
        if (sheet.startsWith(QLatin1String("background-color: #"))
            && sheet
                != QStringLiteral("background-color: %1; border: 2px solid black")
                       .arg(sheet.mid(18, 7)))
            marked.append(button);
    }
    return marked;
}

// A GIF of an indexed picture of at most four colours, which Qt does not write. Each
// pixel's code follows a clear code, so the codes stay three bits wide and need no table.
QByteArray gif_of(const QImage &indexed)
{
    QByteArray gif("GIF89a");
    const auto le16 = [&gif](int value) {
        gif.append(char(value & 0xff));
        gif.append(char(value >> 8));
    };
    // The GIF logical screen is the picture's size, written as 16-bit little-endian values.
    le16(indexed.width());
    le16(indexed.height());
    gif.append(char(0x91)); // a global table of four colours
    // Background colour index and aspect ratio, both zero.
    gif.append(2, '\0');
    for (int i = 0; i < 4; ++i) {
        // Precondition: the colour table has at least four entries, since exactly four are
        // written.
        const QRgb colour = indexed.color(i);
        gif.append(char(qRed(colour)));
        gif.append(char(qGreen(colour)));
        gif.append(char(qBlue(colour)));
    }
    // The image descriptor: placed at 0, 0, the picture's full size, with no local colour table
    // and no interlace.
    gif.append(char(0x2c));
    le16(0);
    le16(0);
    le16(indexed.width());
    le16(indexed.height());
    gif.append('\0');
    gif.append(char(2)); // the smallest code size
    QByteArray data;
    quint32 bits = 0;
    int held = 0;
    // Packs 3-bit codes least significant bit first. For example, clear (4) then index 1 gives
    // bits 0b001100 with 6 held. The next clear pushes held to 9, so byte 0x0c is written and one
    // bit is carried.
    const auto put = [&](uint code) {
        bits |= code << held;
        held += 3;
        while (held >= 8) {
            data.append(char(bits & 0xff));
            bits >>= 8;
            held -= 8;
        }
    };
    for (int y = 0; y < indexed.height(); ++y) {
        for (int x = 0; x < indexed.width(); ++x) {
            put(4); // clear
            put(uint(indexed.pixelIndex(x, y)));
        }
    }
    put(5); // end
    // Flushes the last partial byte, whose unused high bits stay zero.
    if (held > 0)
        data.append(char(bits & 0xff));
    // GIF image data goes in sub-blocks of at most 255 bytes, each preceded by its length. A
    // zero-length block ends the data and 0x3b ends the file.
    for (qsizetype at = 0; at < data.size(); at += 255) {
        const QByteArray block = data.mid(at, 255);
        gif.append(char(block.size()));
        gif.append(block);
    }
    gif.append('\0');
    gif.append(char(0x3b));
    return gif;
}

// The name of the memory mapping that holds the address, as the kernel lists it.
QString mapping_of(const void *address)
{
    // This file exists on Linux only; elsewhere the open fails and an empty name comes back.
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return QString();
    const auto at = quintptr(address);
    for (const QByteArray &line : maps.readAll().split('\n')) {
        // Each line reads "start-end perms offset device inode name", with hexadecimal addresses;
        // the name is field 5 onwards, joined so that names containing spaces survive.
        const QList<QByteArray> fields = line.simplified().split(' ');
        const QList<QByteArray> range = fields.value(0).split('-');
        // Lines without an address range, such as the empty one after the last newline, are
        // skipped.
        if (range.size() != 2)
            continue;
        if (at >= range[0].toULongLong(nullptr, 16) && at < range[1].toULongLong(nullptr, 16))
            return QString::fromUtf8(fields.mid(5).join(' '));
    }
    return QString();
}

QStringList texts_of(const QList<QAction *> &actions)
{
    QStringList texts;
    for (const QAction *action : actions)
        texts.append(action->text());
    return texts;
}

} // namespace

class CanvasReplacementTest : public QObject
{
    Q_OBJECT

public:
    // Runs before the application object is created. With native dialogs turned off, the file
    // dialogs are Qt widgets that ModalDriver can fill in and close.
    static void initMain() { QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs); }

private Q_SLOTS:
    void initTestCase();
    void menusAsAPersonSeesThem();
    void newReplacesCanvasAndCancelKeepsIt();
    void controlsFollowTheNewestCanvas_data();
    void controlsFollowTheNewestCanvas();
    void colourAndBrushSizeCarryOver_data();
    void colourAndBrushSizeCarryOver();
    void strokeAfterReplacementFollowsCheckedTool_data();
    void strokeAfterReplacementFollowsCheckedTool();
    void openedPicturesEraseToTransparency_data();
    void openedPicturesEraseToTransparency();

private:
    QTemporaryDir dir;
    // A 12 x 10 PNG written once for every Open step in the tests.
    QString picture_path;
#ifdef PIXEL_EDITOR_USB_MOCK
    // Print is pressed here too: it must reach this emulated printer, never a real one.
    std::unique_ptr<MockUsbBus> bus;
#endif
};

void CanvasReplacementTest::initTestCase()
{
#ifdef PIXEL_EDITOR_USB_MOCK
    bus = std::make_unique<MockUsbBus>();
    // Refuses to run at all unless the emulation is in place, so a Print press can never reach a
    // real device.
    if (!MockUsbBus::emulation_active())
        QFAIL("libumockdev-preload.so.0 is not in LD_PRELOAD: Print would reach real printers");
    bus->add_printer();
#endif
    QVERIFY(dir.isValid());
    picture_path = dir.filePath(QStringLiteral("opened.png"));
    QImage picture(12, 10, QImage::Format_ARGB32);
    // Half-transparent blue, so the opened picture has both colour for the fill and alpha for the
    // eraser to remove.
    picture.fill(QColor(0, 0, 255, 128));
    QVERIFY(picture.save(picture_path));
}

void CanvasReplacementTest::menusAsAPersonSeesThem()
{
    const auto window = make_window();
    QCOMPARE(window->menu, window->menuBar());
    QCOMPARE(texts_of(window->menu->actions()),
             QStringList({QStringLiteral("&File"), QStringLiteral("&Edit")}));
    QCOMPARE(window->menu->actions().at(0)->menu(), window->file_menu);
    QCOMPARE(window->menu->actions().at(1)->menu(), window->edit_menu);
    QCOMPARE(window->file_menu->actions(),
             QList<QAction *>({window->open_action, window->new_action, window->export_action,
                               window->print_preview_action}));
    QCOMPARE(texts_of(window->file_menu->actions()),
             QStringList({QStringLiteral("Open"), QStringLiteral("New"), QStringLiteral("Export"),
                          QStringLiteral("Print Preview")}));
    QCOMPARE(window->edit_menu->actions(), QList<QAction *>({window->undo_btn}));
    QCOMPARE(window->undo_btn->text(), QStringLiteral("Undo"));
    for (const QAction *action : {window->open_action, window->new_action, window->export_action,
                                  window->print_preview_action, window->undo_btn})
        QVERIFY2(action->shortcuts().isEmpty(), qPrintable(action->text()));
}

void CanvasReplacementTest::newReplacesCanvasAndCancelKeepsIt()
{
    const auto window = make_window();
    // A QPointer becomes null when the editor it watches is deleted, which shows below that New
    // destroyed the old canvas.
    QPointer<PixelArtEditor> first = window->editor;
    first->image.setPixel(1, 1, qRgba(255, 0, 0, 255));

    ModalDriver cancel;
    cancel.then(reject_dialog());
    window->new_action->trigger();
    QVERIFY(cancel.done());
    // Cancelling keeps the same editor and its painted pixel, though the dialog is still counted.
    QCOMPARE(window->editor, first.data());
    QCOMPARE(window->dialog_counter, 1);
    QCOMPARE(first->image.pixel(1, 1), qRgba(255, 0, 0, 255));

    QVERIFY(new_canvas(window.get(), QStringLiteral("8"), QStringLiteral("4")));
    QVERIFY(first.isNull());
    QCOMPARE(window->scroll_area->widget(), window->editor);
    QCOMPARE(window->dialog_counter, 2);
    QCOMPARE(window->editor->image.size(), QSize(8, 4));
    // The new canvas is all transparent.
    QCOMPARE(pixels_unlike(window->editor->image, 0), 0);
}

void CanvasReplacementTest::controlsFollowTheNewestCanvas_data()
{
    QTest::addColumn<QString>("steps");
    // Each letter is one step: n is a New Canvas of the same 12 x 10 size, o is opening the
    // prepared PNG.
    QTest::newRow("new, new") << "nn";
    QTest::newRow("open, new") << "on";
    QTest::newRow("new, open") << "no";
    QTest::newRow("open, open") << "oo";
    QTest::newRow("five mixed") << "nonon";
}

void CanvasReplacementTest::controlsFollowTheNewestCanvas()
{
    QFETCH(QString, steps);
    const auto window = make_window(QStringLiteral("12"), QStringLiteral("10"));
    // Each button is reached through the window, so after replacements it must act on the newest
    // editor.
    QVERIFY(window->clear_btn && window->zoom_in_btn && window->print_btn && window->brush_btn);

#ifdef PIXEL_EDITOR_USB_MOCK
    // What one print of the first canvas says, to compare with later ones.
    QByteArray one_print;
    {
        OutputCapture out;
        window->print_btn->click();
        one_print = out.text();
    }
    // A print of the first canvas sets the expected output, so later prints can be compared with
    // it.
    QVERIFY2(one_print.endsWith("Printed successfully.\n"), one_print.constData());
#endif

    QList<QPointer<PixelArtEditor>> earlier;
    for (const QChar step : steps) {
        earlier.append(window->editor);
        if (step == u'n')
            QVERIFY(new_canvas(window.get(), QStringLiteral("12"), QStringLiteral("10")));
        else
            QVERIFY(open_file(window.get(), picture_path));
    }
    // The dialog counter grows by one per replacement.
    QCOMPARE(window->dialog_counter, 1 + steps.size());
    for (const auto &old : std::as_const(earlier))
        QVERIFY(old.isNull());
    PixelArtEditor *newest = window->editor;
    QCOMPARE(window->scroll_area->widget(), newest);

    // Clear
    newest->image.setPixel(2, 3, qRgba(1, 2, 3, 255));
    window->clear_btn->click();
    QCOMPARE(newest->image.format(), QImage::Format_ARGB32);
    QCOMPARE(pixels_unlike(newest->image, 0), 0);

    // Zoom, once a click
    window->zoom_in_btn->click();
    // Each click scales by 1.1 from the starting 10, giving 11; two zoom-outs then give 11 / 1.1 /
    // 1.1 = 10 / 1.1.
    QVERIFY(qFuzzyCompare(newest->transform().m11(), 11.0));
    window->zoom_out_btn->click();
    window->zoom_out_btn->click();
    QVERIFY(qFuzzyCompare(newest->transform().m11(), 10.0 / 1.1));

    // Undo, once a trigger
    newest->push_undo_snapshot();
    newest->image.setPixel(0, 0, qRgba(9, 9, 9, 255));
    {
        OutputCapture out;
        window->undo_btn->trigger();
        QCOMPARE(out.text(), QByteArray("you pressed undo\n"));
    }
    QCOMPARE(pixels_unlike(newest->image, 0), 0);
    // The snapshot pushed just above was used by the undo, leaving only the Clear's entry.
    QCOMPARE(newest->undo_stack.size(), 1); // the Clear's

    // Tools
    const QList<QPair<QPushButton *, QString>> tools = {
        {window->eraser_btn, QStringLiteral("eraser_mode_on")},
        {window->fill_btn, QStringLiteral("fill_mode_on")},
        {window->grab_btn, QStringLiteral("grab_mode_on")},
        {window->brush_btn, QStringLiteral("draw_mode_on")},
    };
    for (const auto &[button, state] : tools) {
        button->click();
        QCOMPARE(newest->state, state);
        // The tool buttons are exclusive: only the one just clicked is checked.
        for (QPushButton *other : std::as_const(window->tool_buttons))
            QCOMPARE(other->isChecked(), other == button);
    }

    // Brush size box
    window->brush_size->setValue(7);
    QCOMPARE(newest->brush_size, 7);

    // Export opens one dialog, over the newest canvas.
    QWidget *save_parent = nullptr;
    int dialogs = 0;
    ModalDriver driver;
    driver.then([&](QWidget *modal) {
        ++dialogs;
        save_parent = modal->parentWidget();
        modal->close();
    });
    window->export_action->trigger();
    // The save dialog is closed without a file, so nothing is written.
    QVERIFY(driver.done());
    QCOMPARE(dialogs, 1);
    QCOMPARE(save_parent, newest);
    // Lets any dialog that would open after the first one appear before checking that none is
    // left.
    settle(100);
    QCOMPARE(QApplication::activeModalWidget(), nullptr);

#ifdef PIXEL_EDITOR_USB_MOCK
    // Print runs once, as on the first canvas, and prints the newest canvas: its one black
    // pixel is the top left block of the receipt's picture.
    newest->image.setPixel(0, 0, qRgba(0, 0, 0, 255));
    const qsizetype printed_before = bus->received().size();
    {
        OutputCapture out;
        window->print_btn->click();
        QCOMPARE(out.text(), one_print);
    }
    const DecodedReceipt receipt = decode_receipt(bus->received().mid(printed_before));
    QVERIFY2(receipt.error.isEmpty(), qPrintable(receipt.error));
    int cuts = 0;
    for (const ReceiptPart &part : receipt.parts)
        cuts += part.kind == ReceiptPart::Cut;
    QCOMPARE(cuts, 1);
    const QImage dots = receipt.picture();
    // The 12 x 10 canvas prints at 48 dots per pixel: 576 = 12 * 48, 480 = 10 * 48. So pixel (0,
    // 0) covers dots 0 to 47, and the 40 x 40 box inside it must be all black.
    QCOMPARE(dots.size(), QSize(576, 480));
    QCOMPARE(black_share(dots, QRect(0, 0, 40, 40)), 1.0);
    // This box lies in pixels that are still transparent, which print no dots.
    QCOMPARE(black_share(dots, QRect(100, 100, 400, 300)), 0.0);
#endif
}

void CanvasReplacementTest::colourAndBrushSizeCarryOver_data()
{
    QTest::addColumn<QString>("steps");
    QTest::newRow("new") << "n";
    QTest::newRow("open") << "o";
    QTest::newRow("open, then new") << "on";
}

void CanvasReplacementTest::colourAndBrushSizeCarryOver()
{
    QFETCH(QString, steps);
    const auto window = make_window(QStringLiteral("40"), QStringLiteral("40"));
    window->show();
    // The painting checks below need the editor on screen, so the test waits for the window to be
    // exposed.
    QVERIFY(QTest::qWaitForWindowExposed(window.get(), kExposeMs));
    QPushButton *red = palette_button(window.get(), QStringLiteral("#ff0000"));
    QVERIFY(red);
    red->click();
    window->brush_size->setValue(5);

    for (const QChar step : steps) {
        if (step == u'n')
            QVERIFY(new_canvas(window.get(), QStringLiteral("40"), QStringLiteral("40")));
        else
            QVERIFY(open_file(window.get(), picture_path));
    }

    // The controls still show what was picked, and the canvas paints with it.
    QCOMPARE(window->brush_size->value(), 5);
    // The red swatch is still the only one marked as picked.
    QCOMPARE(marked_swatches(window.get()), QList<QPushButton *>({red}));
    QCOMPARE(window->editor->brush_size, 5);
    QCOMPARE(window->editor->current_color, QColor(255, 0, 0));
    // Cleared so that only the click's pixels are red, whatever the opened picture held.
    window->editor->image.fill(Qt::transparent);
    window->editor->refresh_display();
    click_canvas(window->editor, 6, 6);
    const QImage &painted = window->editor->image;
    QCOMPARE(painted.pixel(6, 6), qRgba(255, 0, 0, 255));
    // An aliased dot of width 5 is about that wide: Qt gives 4 to 5 pixels.
    int across = 0;
    for (int x = 0; x < painted.width(); ++x)
        across += painted.pixel(x, 6) == qRgba(255, 0, 0, 255);
    // The dot's width is counted along row 6, through its centre.
    QVERIFY2(across >= 4 && across <= 5, qPrintable(QString::number(across)));
}

void CanvasReplacementTest::strokeAfterReplacementFollowsCheckedTool_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<bool>("open");
    // Each tool is tried after both kinds of replacement, 8 rows in all.
    for (const char *tool : {"brush", "eraser", "fill", "grab"}) {
        QTest::addRow("%s, new", tool) << QString::fromLatin1(tool) << false;
        QTest::addRow("%s, open", tool) << QString::fromLatin1(tool) << true;
    }
}

void CanvasReplacementTest::strokeAfterReplacementFollowsCheckedTool()
{
    QFETCH(QString, tool);
    QFETCH(bool, open);
    const auto window = make_window(QStringLiteral("12"), QStringLiteral("10"));
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get(), kExposeMs));
    const QMap<QString, QPushButton *> buttons = {
        {QStringLiteral("brush"), window->brush_btn},
        {QStringLiteral("eraser"), window->eraser_btn},
        {QStringLiteral("fill"), window->fill_btn},
        {QStringLiteral("grab"), window->grab_btn},
    };
    QPushButton *checked = buttons.value(tool);
    QPushButton *green = palette_button(window.get(), QStringLiteral("#008000"));
    QVERIFY(checked && green);
    // The colour is picked first and the tool second, before the canvas is replaced; both must
    // still apply afterwards.
    green->click();
    checked->click();

    if (open) {
        QVERIFY(open_file(window.get(), picture_path));
    } else {
        QVERIFY(new_canvas(window.get(), QStringLiteral("12"), QStringLiteral("10")));
        // Something for the eraser to take away and a region for the fill.
        window->editor->image.fill(QColor(0, 0, 255, 128));
        window->editor->refresh_display();
    }
    for (QPushButton *button : std::as_const(window->tool_buttons))
        QCOMPARE(button->isChecked(), button == checked);
    PixelArtEditor *editor = window->editor;
    const QRgb ground = qRgba(0, 0, 255, 128);
    QCOMPARE(editor->image.pixel(3, 3), ground);
    // Zoomed in, so that the picture is larger than the view and the hand can move it.
    for (int i = 0; i < 10; ++i)
        window->zoom_in_btn->click();
    QScrollBar *across = editor->horizontalScrollBar();
    const int scrolled = across->value();

    const QPoint from = at_pixel(editor, 3, 3);
    const QPoint to = from + QPoint(40, 0);
    // A press, a move with the left button held 40 screen pixels to the right, then a release, so
    // each tool sees a drag.
    QTest::mousePress(editor->viewport(), Qt::LeftButton, Qt::NoModifier, from);
    QMouseEvent move(QEvent::MouseMove, QPointF(to), QPointF(editor->viewport()->mapToGlobal(to)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(editor->viewport(), &move);
    QTest::mouseRelease(editor->viewport(), Qt::LeftButton, Qt::NoModifier, to);

    const QRgb green_pixel = qRgba(0, 128, 0, 255);
    const QRgb far_corner = editor->image.pixel(11, 9);
    const QRgb pressed = editor->image.pixel(3, 3);
    if (tool == u"brush") {
        QCOMPARE(pressed, green_pixel);
        QCOMPARE(far_corner, ground);
    } else if (tool == u"eraser") {
        QCOMPARE(qAlpha(pressed), 0);
        QCOMPARE(far_corner, ground);
    } else if (tool == u"fill") {
        QCOMPARE(pressed, green_pixel);
        // The ground is one uniform region, so the fill reaches the far corner (11, 9) too.
        QCOMPARE(far_corner, green_pixel);
    } else {
        QCOMPARE(pressed, ground);
        QCOMPARE(pixels_unlike(editor->image, ground), 0);
        // The hand moves the picture with the pointer, so dragging 40 pixels right scrolls 40
        // back.
        QCOMPARE(across->value(), scrolled - 40);
    }
    if (tool != u"grab")
        QCOMPARE(across->value(), scrolled);
}

void CanvasReplacementTest::openedPicturesEraseToTransparency_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");

    QImage colours(12, 10, QImage::Format_RGB32);
    for (int y = 0; y < colours.height(); ++y) {
        for (int x = 0; x < colours.width(); ++x)
            colours.setPixel(x, y, qRgb(20 * x + 5, 25 * y + 3, (x * y * 7) % 256));
    }
    colours.setDotsPerMeterX(11811); // 300 dpi
    colours.setDotsPerMeterY(5906);
    QImage see_through = colours.convertToFormat(QImage::Format_ARGB32);
    // One fully transparent pixel and one half-transparent pixel, for the PNG row that keeps
    // alpha.
    see_through.setPixel(7, 1, qRgba(10, 20, 30, 0));
    see_through.setPixel(8, 1, qRgba(200, 100, 50, 128));
    QImage palette(12, 10, QImage::Format_Indexed8);
    palette.setColorTable({qRgb(255, 0, 0), qRgb(0, 128, 0), qRgb(0, 0, 255), qRgb(9, 9, 9)});
    for (int y = 0; y < palette.height(); ++y) {
        for (int x = 0; x < palette.width(); ++x)
            palette.setPixel(x, y, uint((x + y) % 4));
    }
    palette.setDotsPerMeterX(colours.dotsPerMeterX());
    palette.setDotsPerMeterY(colours.dotsPerMeterY());
    const auto encoded = [](QImage picture, const char *format, const QColorSpace &space) {
        // An invalid colour space means the file is written without one.
        if (space.isValid())
            picture.setColorSpace(space);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, format);
        return bytes;
    };
    const QColorSpace p3(QColorSpace::DisplayP3);
    const QColorSpace none;
    QTest::newRow("png with alpha") << "a.png" << encoded(see_through, "PNG", p3);
    QTest::newRow("png without alpha") << "b.png" << encoded(colours, "PNG", p3);
    QTest::newRow("palette png") << "c.png" << encoded(palette, "PNG", none);
    QTest::newRow("greyscale png")
        << "d.png" << encoded(colours.convertToFormat(QImage::Format_Grayscale8), "PNG", p3);
    QTest::newRow("one-bit png") << "e.png"
                                 << encoded(colours.convertToFormat(QImage::Format_Mono), "PNG",
                                            none);
    QTest::newRow("colour jpeg") << "f.jpg" << encoded(colours, "JPEG", p3);
    QTest::newRow("greyscale jpeg")
        << "g.jpg" << encoded(colours.convertToFormat(QImage::Format_Grayscale8), "JPEG", none);
    QTest::newRow("bmp") << "h.bmp" << encoded(colours, "BMP", none);
    // Qt does not write GIF, so this row's bytes come from gif_of.
    QTest::newRow("gif") << "i.gif" << gif_of(palette);
}

// Whatever the file holds, the canvas is 32-bit ARGB with the file's pixels, resolution and
// colour space, in the memory the picture was decoded into; the eraser leaves transparency
// and Undo brings the picture back exactly.
void CanvasReplacementTest::openedPicturesEraseToTransparency()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    const QString path = dir.filePath(name);
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), bytes.size());
    }
    // The expected result is what Qt itself decodes from the file.
    const QImage reference = QImage(path);
    QVERIFY(!reference.isNull());

    const auto window = make_window();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get(), kExposeMs));
    QVERIFY(open_file(window.get(), path));
    PixelArtEditor *editor = window->editor;
    QCOMPARE(editor->image.format(), QImage::Format_ARGB32);
    QCOMPARE(editor->image, reference.convertToFormat(QImage::Format_ARGB32));
    QCOMPARE(editor->image.dotsPerMeterX(), reference.dotsPerMeterX());
    QCOMPARE(editor->image.dotsPerMeterY(), reference.dotsPerMeterY());
    QCOMPARE(editor->image.colorSpace(), reference.colorSpace());
    // Taken over from the decoding, not copied.
    QVERIFY2(mapping_of(editor->image.constBits()).contains(QLatin1String("marvek-picture")),
             qPrintable(mapping_of(editor->image.constBits())));
    const QImage opened = editor->image.copy();

    window->brush_size->setValue(3);
    window->eraser_btn->click();
    click_canvas(editor, 5, 4);
    // An aliased dot of width 3 at (5, 4) covers this plus shape of five pixels, each erased to 0.
    const QList<QPoint> dot = {{5, 3}, {4, 4}, {5, 4}, {6, 4}, {5, 5}};
    for (int y = 0; y < opened.height(); ++y) {
        for (int x = 0; x < opened.width(); ++x)
            QCOMPARE(editor->image.pixel(x, y),
                     dot.contains(QPoint(x, y)) ? 0u : opened.pixel(x, y));
    }
    // The pixmap shows the erased pixel as well.
    QCOMPARE(editor->pixmap_item->pixmap().toImage().pixel(5, 4), 0u);

    OutputCapture out;
    window->undo_btn->trigger();
    QCOMPARE(editor->image.format(), QImage::Format_ARGB32);
    // Undo brings back the exact pixels, format, resolution and colour space that were opened.
    QCOMPARE(editor->image, opened);
    QCOMPARE(editor->image.dotsPerMeterX(), reference.dotsPerMeterX());
    QCOMPARE(editor->image.colorSpace(), reference.colorSpace());
    // What the pixmap shows, against the picture's own conversion; a pixmap has no colour
    // space.
    QImage plain = opened;
    // Without a colour space on either side, the pixmap is compared against the conversion Qt
    // makes of the same pixels.
    plain.setColorSpace(QColorSpace());
    QCOMPARE(editor->pixmap_item->pixmap().toImage().convertToFormat(QImage::Format_ARGB32),
             QPixmap::fromImage(plain).toImage().convertToFormat(QImage::Format_ARGB32));
}

QTEST_MAIN(CanvasReplacementTest)
#include "test_canvas_replacement.moc"
