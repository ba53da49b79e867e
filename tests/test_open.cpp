/*
 * Tests the editor's Open command and the `load_canvas_image` function behind it, using picture
 * files written into `dir`: genuine ones, damaged ones, and hostile ones built byte by byte by the
 * helpers below. Some tests drive the open dialog and message box through `ModalDriver`, then
 * check the window's editor, its image and its undo history. Others call `load_canvas_image`
 * directly and check the picture it returns or the reason it gives. Guards such as `BudgetSetter`,
 * `ReaderLimitSetter`, `DecoderTimeLimits`, `ScopedTuning` and `HelperEnvironment` change settings
 * for the whole process and restore them when their scope ends, so no row's limits leak into the
 * next. Several tests make the decoding helper crash, stall, fail its confinement or send back
 * malformed replies, and check that the editor is left exactly as it was.
 */
#include "canvas/editor.h"
#include "core/canvas_limits.h"
#include "core/memory_budget.h"
#include "core/scoped_tuning.h"
#include "tuned_limits.h"
#include "decoder_suite.h"
#include "decoding/decoder_protocol.h"
#include "decoding/picture_metadata.h"
#include "file_bytes.h"
#include "file_dialogs.h"
#include "message_box_reader.h"
#include "modal_driver.h"
#include "noise.h"
#include "opening/confined_decoder.h"
#include "opening/image_loader.h"
#include "opening/spare_decoder.h"
#include "output_capture.h"
#include "window/mainwindow.h"

#include <QAction>
#include <QColorSpace>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileDialog>
#include <QGraphicsPixmapItem>
#include <QImageReader>
#include <QImageWriter>
#include <QMessageBox>
#include <QPointer>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Longer than any open here takes on the busiest machine: only a hang reaches it.
constexpr int hang_ms = 90000;

// Returns true only when the file opened and the byte count written equals the array's size. An
// empty array still creates an empty file and returns true, which the "empty" row relies on.
bool write_all(const QString &path, const QByteArray &bytes)
{
    // Opening WriteOnly truncates, so rewriting a path from an earlier row leaves none of its old
    // bytes.
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A few hundred bytes claiming a picture of the given size.
QByteArray png_bomb(quint32 width, quint32 height)
{
    // The header begins with the width and then the height, each from `be32`. The five bytes
    // appended after them are described by the existing comment.
    QByteArray header = be32(width) + be32(height);
    header += QByteArray::fromHex("0806000000"); // 8 bits, RGBA, defaults
    // `qCompress` puts a four-byte length before its zlib stream, and `mid(4)` drops it. For 16000
    // x 16000 RGBA, the rows expected are 16000 x (1 + 64000) bytes, about 1 GB, but the stream
    // holds only 4096 zero bytes, so an honest decoder runs out of data.
    const QByteArray few_rows = qCompress(QByteArray(4096, '\0')).mid(4); // zlib stream
    // Signature, header chunk, one data chunk and end chunk: the least a reader needs before it
    // announces a size.
    return QByteArray::fromHex("89504e470d0a1a0a") + png_chunk("IHDR", header)
        + png_chunk("IDAT", few_rows) + png_chunk("IEND", QByteArray());
}

// Builds a 24-bit BMP that declares width x height but carries only 16 bytes of pixels. For 30000
// x 30000, the rows alone would take 30000 x 90000 = 2.7 GB.
QByteArray bmp_bomb(qint32 width, qint32 height)
{
    // A 40-byte info header: its own size, then width at offset 4, height at 8, one plane at 12
    // and 24 bits a pixel at 14. The remaining fields stay zero.
    QByteArray info(40, '\0');
    qToLittleEndian<quint32>(40, info.data());
    qToLittleEndian<qint32>(width, info.data() + 4);
    qToLittleEndian<qint32>(height, info.data() + 8);
    qToLittleEndian<quint16>(1, info.data() + 12);
    qToLittleEndian<quint16>(24, info.data() + 14);
    QByteArray file_header(14, '\0');
    file_header[0] = 'B';
    file_header[1] = 'M';
    // Total file size: the 14-byte file header, the 40-byte info header and the 16 bytes of
    // pixels, so 70.
    qToLittleEndian<quint32>(14 + 40 + 16, file_header.data() + 2);
    // Offset of the pixels: right after both headers, at 54.
    qToLittleEndian<quint32>(14 + 40, file_header.data() + 10);
    return file_header + info + QByteArray(16, '\0');
}

// 1 x 1, one transparent palette entry.
const QByteArray kTransparentGif = QByteArray::fromHex(
    "47494638396101000100800000ffffff00000021f90401000000002c00000000010001000002024401003b");

// Failures go unchecked, so an unwritable picture yields an empty array. Progressive writing
// matters because `with_repeated_scans` needs a JPEG made of several scans.
QByteArray encoded_jpeg(const QImage &picture, bool progressive)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setProgressiveScanWrite(progressive);
    writer.write(picture);
    return bytes;
}

// The JPEG with its last scan repeated until it has `scans` more of them.
QByteArray with_repeated_scans(const QByteArray &jpeg, int scans)
{
    // Coded data stuffs every 0xff with a 0x00, so this is the last scan's header.
    const qsizetype last_scan = jpeg.lastIndexOf(QByteArray::fromHex("ffda"));
    // The last two bytes are the end marker. Everything up to them is kept, and the copies are
    // inserted before them.
    const qsizetype end = jpeg.size() - 2; // before the end-of-picture marker
    // The file is rebuilt as: head up to the marker, then `scans` copies of the span from the last
    // scan header to the marker, then the marker. The original last scan stays, so with 1000 the
    // file has 1000 scans more than before.
    return jpeg.left(end) + jpeg.mid(last_scan, end - last_scan).repeated(scans) + jpeg.mid(end);
}

// A 24-bit BMP whose rows are stored top row first (a negative height).
QByteArray top_down_bmp(const QImage &picture)
{
    // Rows are collected top first; the negative height written below tells the reader that order.
    QByteArray rows;
    for (int y = 0; y < picture.height(); ++y) {
        QByteArray row;
        for (int x = 0; x < picture.width(); ++x) {
            // BMP stores each pixel as blue, green, red, so the bytes are pushed in that order.
            const QRgb pixel = picture.pixel(x, y);
            row += char(qBlue(pixel));
            row += char(qGreen(pixel));
            row += char(qRed(pixel));
        }
        // Each row is padded to a multiple of four bytes. For a width of 5, the row is 15 bytes,
        // and (4 - 15 % 4) % 4 = 1 byte of padding makes it 16.
        rows += row + QByteArray((4 - row.size() % 4) % 4, '\0');
    }
    // Info header fields in order: size 40, width, negated height, one plane, 24 bits, compression
    // 0, the row bytes' size, two resolutions, and two zero colour counts.
    const QByteArray info = le32(40) + le32(quint32(picture.width()))
        + le32(quint32(-picture.height())) + le16(1) + le16(24) + le32(0)
        + le32(quint32(rows.size())) + le32(2835) + le32(2835) + le32(0) + le32(0);
    // The rows begin at 14 + 40 = 54. That is why a later row keeps `left(54)` to get the headers
    // without any pixels, and finds the width at 18 and the height at 22.
    return QByteArray("BM") + le32(quint32(14 + info.size() + rows.size())) + le32(0)
        + le32(quint32(14 + info.size())) + info + rows;
}

// An icon file whose directory announces 256 x 256 over a PNG that says 16000 x 16000.
QByteArray lying_icon()
{
    // The inner PNG is the 16000 x 16000 bomb, so the icon reader meets the larger size only when
    // it opens the PNG.
    const QByteArray inner = png_bomb(16000, 16000);
    // The offset 22 counts the bytes before `inner`: 6 + 8 + 4 + 4. The directory entry therefore
    // points straight at the PNG.
    return QByteArray::fromHex("000001000100") + QByteArray::fromHex("0000000001002000")
        + le32(quint32(inner.size())) + le32(22) + inner;
}

// An icon file whose directory announces 16 x 16 over a real PNG of 32 x 32.
QByteArray understating_icon()
{
    // The inner PNG is really 32 x 32, against the 16 x 16 that the directory entry announces; the
    // loader must notice the mismatch.
    QByteArray inner;
    QBuffer buffer(&inner);
    buffer.open(QIODevice::WriteOnly);
    // The pixels are left unfilled. The test only checks the refusal, never the colours.
    QImage(32, 32, QImage::Format_ARGB32).save(&buffer, "PNG");
    return QByteArray::fromHex("000001000100") + QByteArray::fromHex("1010000001002000")
        + le32(quint32(inner.size())) + le32(22) + inner;
}

// Returns 24 bytes: eight RGB entries whose byte i is first + i * step. With (0, 10), entry k is
// (30k, 30k + 10, 30k + 20); with (240, -10), it is (240 - 30k, 230 - 30k, 220 - 30k).
QByteArray gif_palette(int first, int step)
{
    QByteArray palette;
    for (int i = 0; i < 24; ++i)
        palette += char(first + i * step);
    return palette;
}

// A GIF with a palette of 8 and one picture of the given size at (left, top), with a
// palette of its own or not; its pixels are palette entries (x + y) % 8, coded with a
// clear code whenever the code width would grow.
QByteArray gif_picture(int screen_width, int screen_height, int width, int height, int left = 0,
                       int top = 0, bool own_palette = false)
{
    // LZW codes are packed least significant bit first into `codes`. Each code takes 4 bits,
    // matching the minimum code size of 3 written below.
    QByteArray codes;
    quint32 buffer = 0;
    int held = 0;
    // `put` appends a code above the `held` bits already waiting and moves out every whole byte.
    // Two codes therefore make one byte, with the first code in its low nibble.
    const auto put = [&](quint32 code) {
        buffer |= code << held;
        for (held += 4; held >= 8; held -= 8) {
            codes += char(buffer & 0xff);
            buffer >>= 8;
        }
    };
    // Code 8 is the clear code and 9 the end code, because the eight literals 0 to 7 come first.
    put(8); // clear
    int since_clear = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // After each clear, at most five pixel codes follow before the next clear. That keeps
            // the decoder's table small enough that codes stay 4 bits wide, as `put` assumes.
            // `since_clear` restarts at 1 because the current pixel follows the new clear.
            if (since_clear++ == 5) {
                put(8);
                since_clear = 1;
            }
            put(quint32((x + y) % 8));
        }
    }
    put(9); // end
    // Flushes a trailing half byte, which happens when the total number of codes is odd.
    if (held)
        codes += char(buffer & 0xff);
    // Image data is the minimum code size, followed by sub-blocks of at most 255 bytes, each
    // prefixed by its length.
    QByteArray data(1, char(3)); // minimum code size
    for (qsizetype at = 0; at < codes.size(); at += 255) {
        const QByteArray block = codes.mid(at, 255);
        data += char(block.size()) + block;
    }
    // A zero-length block ends the image data.
    data += '\0';
    // Left, top, width and height, then a flags byte. With `own_palette`, the flags byte announces
    // a local palette and the reversed palette follows; otherwise it is zero.
    const QByteArray descriptor = char(0x2c) + le16(quint32(left)) + le16(quint32(top))
        + le16(quint32(width)) + le16(quint32(height))
        + (own_palette ? char(0x82) + gif_palette(240, -10) : QByteArray(1, '\0'));
    // `GIF89a`, then the screen size, screen flags, the global palette of eight entries, the one
    // picture, and the `;` trailer.
    return QByteArray("GIF89a") + le16(quint32(screen_width)) + le16(quint32(screen_height))
        + QByteArray::fromHex("f20000") + gif_palette(0, 10) + descriptor + data + ';';
}

// What gif_picture shows on a screen of this size when the picture covers it.
QImage gif_pixels(int width, int height)
{
    // Applies the global palette of `gif_picture` to the entries (x + y) % 8. A 40 x 30 picture
    // cropped to a 4 x 3 screen therefore gives `gif_pixels(4, 3)`.
    QImage picture(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int i = (x + y) % 8;
            picture.setPixel(x, y, qRgb(i * 30, i * 30 + 10, i * 30 + 20));
        }
    }
    return picture;
}

// Sets `QImageReader`'s process-wide allocation limit, in megabytes, for one scope, and puts back
// the value it found on destruction.
class ReaderLimitSetter
{
public:
    explicit ReaderLimitSetter(int mb)
        : saved_(QImageReader::allocationLimit())
    {
        // Saved first in the initialiser list, so the previous limit is kept before it is
        // overwritten.
        QImageReader::setAllocationLimit(mb);
    }
    ~ReaderLimitSetter() { QImageReader::setAllocationLimit(saved_); }

private:
    int saved_;
};

// A window whose canvas shows `picture` and has one entry of history, for showing that a
// refused file leaves both as they were.
std::unique_ptr<MainWindow> window_with_history(const QImage &picture)
{
    auto window = make_window();
    window->editor->image = picture;
    window->editor->refresh_display();
    // Gives the canvas exactly one undo entry, so a refused open can be checked with
    // `undo_stack.size() == 1`.
    window->editor->push_undo_snapshot();
    return window;
}

} // namespace

// Each slot is one test; the `_data` slot of the same name fills the rows that its partner fetches
// with `QFETCH`.
class OpenTest : public DecoderSuite
{
    Q_OBJECT

public:
    // `QTEST_MAIN` calls `initMain` before it builds the application, which is when this attribute
    // must be set. With it set, `QFileDialog` is a Qt widget that `ModalDriver` can type into.
    static void initMain() { QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs); }

private Q_SLOTS:
    void openingAPngAsAPersonWould();
    void cancelledDialogKeepsCanvas();
    void picturesBecomeFormatsTheToolsWorkOn_data();
    void picturesBecomeFormatsTheToolsWorkOn();
    void badFilesAreRefused_data();
    void badFilesAreRefused();
    void hostileFilesAreRefusedOrOpenedCorrectly_data();
    void hostileFilesAreRefusedOrOpenedCorrectly();
    void theBudgetCountsTheFileItself_data();
    void theBudgetCountsTheFileItself();
    void readerLimitIsRestored_data();
    void readerLimitIsRestored();
    void savedFuzzFindingsAreHandled_data();
    void savedFuzzFindingsAreHandled();
    void everyFormatQtReadsOpens_data();
    void everyFormatQtReadsOpens();
    void decoderFaultsLeaveTheEditorAsItWas_data();
    void decoderFaultsLeaveTheEditorAsItWas();
    void withoutTheHelperTheEditorDecodes();
    void aDecoderThatCannotBeConfinedReadsNothing_data();
    void aDecoderThatCannotBeConfinedReadsNothing();
    void helpersWaitingWithOtherLimitsAreNotUsed();
    void repliesAreCheckedFieldByField_data();
    void repliesAreCheckedFieldByField();
};

void OpenTest::openingAPngAsAPersonWould()
{
    const auto window = make_window();
    // Leaves one entry of history on the old canvas, so the check that the opened canvas has an
    // empty undo stack shows that history does not carry over.
    window->editor->push_undo_snapshot();
    // A `QPointer` becomes null when its object is deleted, which is how the test sees that the
    // old editor is gone.
    QPointer<PixelArtEditor> first = window->editor;
    QImage picture(16, 16, QImage::Format_ARGB32);
    picture.fill(Qt::transparent);
    for (int i = 0; i < 16; ++i)
        picture.setPixel(i, i, qRgba(255, 0, 0, 255));
    // One half-transparent pixel checks that alpha survives without being premultiplied or
    // dropped.
    picture.setPixel(3, 0, qRgba(0, 0, 255, 128));
    const QString path = dir->filePath(QStringLiteral("diagonal.png"));
    QVERIFY(picture.save(path));

    FileDialogSeen seen;
    ModalDriver driver;
    // `choose_file` records the dialog's title, parent and filters in `seen`, then picks `path`.
    driver.then(choose_file(&driver, path, &seen));
    window->open_action->trigger();
    QVERIFY2(driver.done(), qPrintable(driver.failures().join(u'\n')));

    QCOMPARE(seen.title, QStringLiteral("Open Image"));
    QCOMPARE(seen.parent, window.get());
    QCOMPARE(seen.filters,
             QStringList({QStringLiteral("Image Files (*.png *.jpg *.jpeg *.bmp *.gif)"),
                          QStringLiteral("All Files (*)")}));

    PixelArtEditor *opened = window->editor;
    QVERIFY(first.isNull()); // the old canvas went with its replacement
    QCOMPARE(window->scroll_area->widget(), opened);
    // After a successful open this is 2. The cancelled and refused tests see it stay at 1.
    QCOMPARE(window->dialog_counter, 2);
    QCOMPARE(opened->canvas_width, 16);
    QCOMPARE(opened->canvas_height, 16);
    QCOMPARE(opened->image, picture);
    QCOMPARE(opened->pixmap_item->pixmap().toImage().convertToFormat(QImage::Format_ARGB32),
             picture);
    QCOMPARE(opened->background_item->pixmap().size(), QSize(16, 16));
    // The new canvas is shown at ten times its size, and the drawing state starts from the
    // defaults checked below.
    QCOMPARE(opened->transform(), QTransform::fromScale(10, 10));
    QVERIFY(opened->undo_stack.isEmpty());
    QVERIFY(opened->last_directory.isEmpty());
    QCOMPARE(opened->state, QStringLiteral("draw_mode_on"));
    QCOMPARE(opened->current_color, QColor(0, 0, 0));
    QCOMPARE(opened->brush_size, 1);
}

void OpenTest::cancelledDialogKeepsCanvas()
{
    const auto window = make_window();
    PixelArtEditor *before = window->editor;
    ModalDriver driver;
    driver.then(reject_dialog());
    window->open_action->trigger();
    QVERIFY2(driver.done(), qPrintable(driver.failures().join(u'\n')));
    // Lets pending events run, so a dialog that reopened late would still be caught as the active
    // modal widget.
    settle(100);
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    QCOMPARE(window->editor, before);
    QCOMPARE(window->dialog_counter, 1);
}

void OpenTest::picturesBecomeFormatsTheToolsWorkOn_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    // Every row's `on_canvas` is ARGB32. `as_loaded` is the format Qt's reader gives, which varies
    // by row.
    QTest::addColumn<int>("as_loaded"); // what Qt's reader gives: proves the fixture
    QTest::addColumn<int>("on_canvas");

    const auto encoded = [](const QImage &picture, const char *format) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, format);
        return bytes;
    };
    const QImage colours = noise(8, 6);
    QImage see_through = colours;
    see_through.setPixel(1, 1, qRgba(10, 20, 30, 0));
    see_through.setPixel(2, 1, qRgba(200, 100, 50, 128));
    // A four-entry palette picture whose pixel (x, y) is entry (x + y) % 4, so every entry
    // appears.
    QImage palette(8, 6, QImage::Format_Indexed8);
    palette.setColorTable({qRgb(255, 0, 0), qRgb(0, 128, 0), qRgb(0, 0, 255), qRgb(9, 9, 9)});
    for (int y = 0; y < palette.height(); ++y) {
        for (int x = 0; x < palette.width(); ++x)
            palette.setPixel(x, y, uint((x + y) % 4));
    }
    QImage palette_alpha = palette;
    // Making entry 3 clear and entry 2 partly clear makes the PNG writer keep transparency in the
    // palette; Qt still reads it back as `Indexed8`.
    palette_alpha.setColor(3, qRgba(0, 0, 0, 0));
    palette_alpha.setColor(2, qRgba(0, 0, 255, 100));
    const QImage mono = colours.convertToFormat(QImage::Format_Mono);
    const QImage grey8 = colours.convertToFormat(QImage::Format_Grayscale8);
    const QImage grey16 = colours.convertToFormat(QImage::Format_Grayscale16);
    const QImage rgba64 = see_through.convertToFormat(QImage::Format_RGBA64);
    const QImage rgb = colours.convertToFormat(QImage::Format_RGB32);

    QTest::newRow("png with alpha") << "a.png" << encoded(see_through, "PNG")
                                    << int(QImage::Format_ARGB32) << int(QImage::Format_ARGB32);
    QTest::newRow("png without alpha") << "b.png" << encoded(rgb, "PNG")
                                       << int(QImage::Format_RGB32) << int(QImage::Format_ARGB32);
    QTest::newRow("palette png") << "c.png" << encoded(palette, "PNG")
                                 << int(QImage::Format_Indexed8) << int(QImage::Format_ARGB32);
    QTest::newRow("palette png with transparency")
        << "d.png" << encoded(palette_alpha, "PNG") << int(QImage::Format_Indexed8)
        << int(QImage::Format_ARGB32);
    QTest::newRow("one-bit png") << "e.png" << encoded(mono, "PNG") << int(QImage::Format_Mono)
                                 << int(QImage::Format_ARGB32);
    QTest::newRow("greyscale png") << "f.png" << encoded(grey8, "PNG")
                                   << int(QImage::Format_Grayscale8) << int(QImage::Format_ARGB32);
    QTest::newRow("16-bit greyscale png")
        << "g.png" << encoded(grey16, "PNG") << int(QImage::Format_Grayscale16)
        << int(QImage::Format_ARGB32);
    QTest::newRow("16-bit rgba png") << "h.png" << encoded(rgba64, "PNG")
                                     << int(QImage::Format_RGBA64) << int(QImage::Format_ARGB32);
    QTest::newRow("colour jpeg") << "i.jpg" << encoded(colours, "JPEG") << int(QImage::Format_RGB32)
                                 << int(QImage::Format_ARGB32);
    QTest::newRow("greyscale jpeg") << "j.jpeg" << encoded(grey8, "JPEG")
                                    << int(QImage::Format_Grayscale8) << int(QImage::Format_ARGB32);
    QTest::newRow("bmp") << "k.bmp" << encoded(colours, "BMP") << int(QImage::Format_RGB32)
                         << int(QImage::Format_ARGB32);
    QTest::newRow("transparent gif")
        << "l.gif" << kTransparentGif << int(QImage::Format_ARGB32) << int(QImage::Format_ARGB32);
    // PNG bytes behind a `.jpg` name, so the loader must decide the format from the content and
    // not from the extension.
    QTest::newRow("png named .jpg") << "m.jpg" << encoded(see_through, "PNG")
                                    << int(QImage::Format_ARGB32) << int(QImage::Format_ARGB32);
}

void OpenTest::picturesBecomeFormatsTheToolsWorkOn()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(int, as_loaded);
    QFETCH(int, on_canvas);
    const QString path = dir->filePath(name);
    QVERIFY(write_all(path, bytes));
    QImageReader plain(path);
    // Without this, the reference read of the `.jpg`-named PNG would try the JPEG reader.
    plain.setDecideFormatFromContent(true);
    const QImage reference = plain.read();
    // Fails if a fixture did not produce the input format its row is about.
    QCOMPARE(int(reference.format()), as_loaded);

    const auto window = make_window();
    ModalDriver driver;
    driver.then(choose_file(&driver, path));
    window->open_action->trigger();
    QVERIFY2(driver.done(), qPrintable(driver.failures().join(u'\n')));

    PixelArtEditor *opened = window->editor;
    QCOMPARE(window->dialog_counter, 2);
    QCOMPARE(int(opened->image.format()), on_canvas);
    QCOMPARE(opened->image.size(), reference.size());
    QCOMPARE(QSize(opened->canvas_width, opened->canvas_height), reference.size());
    // The conversion keeps every colour the file has.
    QCOMPARE(opened->image.convertToFormat(QImage::Format_ARGB32),
             reference.convertToFormat(QImage::Format_ARGB32));

    // A colour written into the picture reads back as itself, so a fill ends and covers
    // its region.
    const QColor paint(12, 200, 99);
    // In a palette or greyscale format, `setPixelColor` would round the colour to what the format
    // can hold. Reading it back unchanged shows that the canvas format holds any colour.
    QImage probe = opened->image.copy();
    probe.setPixelColor(0, 0, paint);
    QCOMPARE(probe.pixelColor(0, 0), paint);
    // The fill starts on a uniform grey region. It must cover it all, down to the opposite corner,
    // which needs each painted pixel to read back as `paint`.
    QImage uniform = opened->image.copy();
    uniform.fill(QColor(50, 50, 50));
    opened->image = uniform;
    opened->flood_fill(0, 0, paint);
    QCOMPARE(opened->image.pixelColor(0, 0), paint);
    QCOMPARE(opened->image.pixelColor(opened->image.width() - 1, opened->image.height() - 1),
             paint);
}

void OpenTest::badFilesAreRefused_data()
{
    QTest::addColumn<QString>("kind");
    // When the reason is empty, the row only needs some reason shown, not particular words.
    QTest::addColumn<QString>("reason_has");
    QTest::newRow("missing") << "missing"
                             << "does not exist";
    QTest::newRow("empty") << "empty"
                           << "";
    QTest::newRow("text") << "text"
                          << "";
    QTest::newRow("truncated png") << "truncated png"
                                   << "";
    QTest::newRow("damaged png") << "damaged png"
                                 << "";
    QTest::newRow("png header only") << "png header only"
                                     << "";
    QTest::newRow("folder") << "folder"
                            << "folder";
    QTest::newRow("broken link") << "broken link"
                                 << "link";
    QTest::newRow("looping link") << "looping link"
                                  << "link";
    QTest::newRow("named pipe") << "named pipe"
                                << "not a regular file";
    QTest::newRow("link to a named pipe") << "link to a named pipe"
                                          << "not a regular file";
    QTest::newRow("device") << "device"
                            << "not a regular file";
    QTest::newRow("unreadable") << "unreadable"
                                << "";
    QTest::newRow("png bomb beyond a canvas side") << "png bomb 100000"
                                                   << "too large";
    QTest::newRow("png bomb beyond the reader") << "png bomb 16000"
                                                << "";
    // The BMP reader announces no size: its allocation limit refuses this one.
    QTest::newRow("bmp bomb") << "bmp bomb"
                              << "";
}

void OpenTest::badFilesAreRefused()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason_has);
    const QString good_png = dir->filePath(QStringLiteral("good.png"));
    // A 64 x 64 noise PNG is the source that the truncated, damaged and header-only rows are cut
    // from.
    QVERIFY(noise(64, 64).save(good_png));
    const QByteArray good = file_bytes(good_png);

    QString path = dir->filePath(QStringLiteral("bad.png"));
    if (kind == QLatin1String("missing")) {
        // nothing made
    } else if (kind == QLatin1String("empty")) {
        QVERIFY(write_all(path, QByteArray()));
    } else if (kind == QLatin1String("text")) {
        path = dir->filePath(QStringLiteral("notes.txt"));
        QVERIFY(write_all(path, "These are notes, not a picture.\n"));
    } else if (kind == QLatin1String("truncated png")) {
        QVERIFY(write_all(path, good.left(good.size() / 2)));
    } else if (kind == QLatin1String("damaged png")) {
        QByteArray damaged = good;
        // Flips bits in every seventh byte from 100 up to 100 bytes before the end. The signature
        // and header survive, so the damage is found only while decoding.
        for (int i = 100; i < damaged.size() - 100; i += 7)
            damaged[i] = char(damaged[i] ^ 0x5a);
        QVERIFY(write_all(path, damaged));
    } else if (kind == QLatin1String("png header only")) {
        // 33 bytes are the 8-byte signature and the 25-byte header chunk: a file that names a size
        // but holds no pixels.
        QVERIFY(write_all(path, good.left(33)));
    } else if (kind == QLatin1String("folder")) {
        QVERIFY(QDir(dir->path()).mkdir(QStringLiteral("bad.png")));
    } else if (kind == QLatin1String("broken link")) {
        // A link whose target is never created.
        QVERIFY(QFile::link(dir->filePath(QStringLiteral("gone.png")), path));
    } else if (kind == QLatin1String("looping link")) {
        // `bad.png` points to `other.png`, and `other.png` then points back to `bad.png`, so
        // following either never reaches a file.
        QVERIFY(QFile::link(dir->filePath(QStringLiteral("other.png")), path));
        QVERIFY(QFile::link(path, dir->filePath(QStringLiteral("other.png"))));
    } else if (kind == QLatin1String("named pipe")) {
        // Opening a FIFO for reading blocks until a writer appears. A loader that opened it would
        // hang until the driver's `hang_ms` ran out.
        QCOMPARE(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (kind == QLatin1String("link to a named pipe")) {
        const QString pipe = dir->filePath(QStringLiteral("pipe"));
        QCOMPARE(mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
        QVERIFY(QFile::link(pipe, path));
    } else if (kind == QLatin1String("device")) {
        path = QStringLiteral("/dev/zero"); // reading it would never end
    } else if (kind == QLatin1String("unreadable")) {
        // The superuser can read a file whatever its permissions, so the "unreadable" row could
        // not be refused there.
        if (geteuid() == 0)
            QSKIP("the superuser reads a file whatever its permissions");
        QVERIFY(good.size() > 0 && write_all(path, good));
        // Clears every permission bit, including the owner's read bit.
        QVERIFY(QFile::setPermissions(path, QFileDevice::Permissions()));
    } else if (kind == QLatin1String("png bomb 100000")) {
        // 100000 is beyond a canvas side, so the size alone refuses it with "too large".
        QVERIFY(write_all(path, png_bomb(100000, 100000)));
    } else if (kind == QLatin1String("png bomb 16000")) {
        // 16000 is within a side, so this file reaches the reader and is refused later, with no
        // particular wording required.
        QVERIFY(write_all(path, png_bomb(16000, 16000)));
    } else if (kind == QLatin1String("bmp bomb")) {
        path = dir->filePath(QStringLiteral("bad.bmp"));
        QVERIFY(write_all(path, bmp_bomb(30000, 30000)));
    } else {
        QFAIL("unknown kind of file");
    }

    const QImage marked = noise(64, 64);
    // The window starts with a known image and one undo entry, so the checks at the end can prove
    // that the refusal changed neither.
    const auto window = window_with_history(marked);
    PixelArtEditor *before = window->editor;

    BoxSeen box;
    ModalDriver driver(hang_ms);
    // The dialog takes the path, and then the "Cannot load" message box that follows is read into
    // `box` and closed.
    driver.then(choose_file(&driver, path, nullptr, PathCheck::None)).then(read_box(&driver, &box));
    window->open_action->trigger();
    QVERIFY2(driver.done(), qPrintable(driver.failures().join(u'\n')));

    QCOMPARE(box.title, QStringLiteral("Image Viewer"));
    QCOMPARE(box.text, QStringLiteral("Cannot load %1.").arg(path));
    QVERIFY(!box.informative.isEmpty());
    if (!reason_has.isEmpty())
        QVERIFY2(box.informative.contains(reason_has, Qt::CaseInsensitive),
                 qPrintable(box.informative));

    // The same editor object is still the scroll area's widget, with its image and history
    // untouched.
    QCOMPARE(window->editor, before);
    QCOMPARE(window->scroll_area->widget(), before);
    QCOMPARE(window->dialog_counter, 1);
    QCOMPARE(before->image, marked);
    QCOMPARE(before->undo_stack.size(), 1);
}

void OpenTest::hostileFilesAreRefusedOrOpenedCorrectly_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // Zero means 4096 MiB, as the test slot shows.
    QTest::addColumn<int>("budget_mb"); // 0: 4 GiB, a machine of 16 GiB's, here on any machine
    QTest::addColumn<QImage>("expected"); // null: refused
    QTest::addColumn<QString>("reason_has");

    const QImage colours = noise(5, 3).convertToFormat(QImage::Format_RGB32);
    const QByteArray progressive = encoded_jpeg(noise(64, 48), true);
    QByteArray two_frames = encoded_jpeg(noise(16, 16), false);
    // The first frame header. Its two length bytes are big-endian and count themselves but not the
    // two marker bytes, hence the `+ 2` below.
    const qsizetype frame = two_frames.indexOf(QByteArray::fromHex("ffc0"));
    const qsizetype frame_length
        = quint8(two_frames[frame + 2]) * 256 + quint8(two_frames[frame + 3]);
    // A copy of the whole frame segment, marker included; only its height byte is then changed.
    QByteArray larger_frame = two_frames.mid(frame, frame_length + 2);
    larger_frame[5] = char(0x10); // 4096 rows
    // The copy is inserted right after the original, so the file declares two frames of different
    // heights.
    two_frames.insert(frame + frame_length + 2, larger_frame);

    // The icon reader trusts the inner PNG's header: the helper allocates, then fails.
    QTest::newRow("icon whose directory lies") << lying_icon() << 0 << QImage() << "";
    QTest::newRow("icon whose directory understates its picture")
        << understating_icon() << 0 << QImage() << "not the 16 x 16 its header says";
    QImage one_pixel(1, 1, QImage::Format_RGB32);
    one_pixel.setPixel(0, 0, qRgb(1, 2, 3));
    QTest::newRow("ppm") << QByteArray("P6\n1 1\n255\n\x01\x02\x03") << 0 << one_pixel << "";
    // 20000 is beyond the side limit; 16384, used by the next row and by "the widest side", is at
    // it.
    QTest::newRow("ppm beyond a side")
        << QByteArray("P6\n20000 1\n255\n\x01\x02\x03") << 0 << QImage() << "too large";
    // 16384 x 1 pixels at 3 bytes each need 49152 bytes, but only 3 follow the header.
    QTest::newRow("ppm at a side, short of data")
        << QByteArray("P6\n16384 1\n255\n\x01\x02\x03") << 0 << QImage() << "";
    // After a valid 1 x 1 header comes a text chunk whose length field claims 1,500,000,000 bytes
    // while only 200 follow.
    QTest::newRow("png chunk running past the end") << QByteArray::fromHex("89504e470d0a1a0a")
            + png_chunk("IHDR", be32(1) + be32(1) + QByteArray::fromHex("0806000000"))
            + be32(1500000000) + QByteArray("tEXt")
            + QByteArray(200, 'a') << 0 << QImage() << "runs past its end";
    // The 5 x 3 picture's rows are each 15 bytes padded to 16, so the decoded picture must equal
    // `colours` with the top row first.
    QTest::newRow("top-down bmp") << top_down_bmp(colours) << 0 << colours << "";
    QTest::newRow("top-down bmp without its rows")
        << top_down_bmp(colours).left(54) << 0 << QImage() << "less picture data";
    // Offsets 18 and 22 are 14 + 4 and 14 + 8: the width and height in the info header. The file
    // keeps only the 48 bytes of rows meant for 5 x 3 while now claiming 16000 x 16000.
    QByteArray top_down_bomb = top_down_bmp(colours);
    qToLittleEndian<qint32>(16000, top_down_bomb.data() + 18);
    qToLittleEndian<qint32>(-16000, top_down_bomb.data() + 22);
    QTest::newRow("top-down bmp bomb") << top_down_bomb << 0 << QImage() << "less picture data";
    QByteArray top_down_huge = top_down_bomb;
    // A height of 20000 is beyond a side, so this is refused for its size before the missing data
    // matters.
    qToLittleEndian<qint32>(-20000, top_down_huge.data() + 22);
    QTest::newRow("top-down bmp beyond a side") << top_down_huge << 0 << QImage() << "too large";
    QTest::newRow("progressive jpeg")
        << progressive << 0 << QImage::fromData(progressive).convertToFormat(QImage::Format_RGB32)
        << "";
    // The same progressive JPEG, but with 1000 extra copies of its last scan.
    QTest::newRow("progressive jpeg with 1,000 scans")
        << with_repeated_scans(progressive, 1000) << 0 << QImage() << "too many scans";
    // 2048 x 2048: decoding it (the picture, room for a conversion and the coefficients
    // that all scans fill in) and the editor for it each need more than 32 MB.
    QTest::newRow("progressive jpeg beyond the budget")
        << encoded_jpeg(QImage(2048, 2048, QImage::Format_RGB32), true) << 32 << QImage()
        << "too large";
    QTest::newRow("jpeg with a second, larger frame") << two_frames << 0 << QImage() << "frame";
    // A 40 x 30 picture on a 4 x 3 screen: the result is the screen, holding the picture's
    // top-left corner.
    QTest::newRow("gif picture larger than its screen")
        << gif_picture(4, 3, 40, 30) << 0 << gif_pixels(4, 3) << "";
    // Qt's reader leaves the screen around such a picture as it found the memory.
    QImage around(6, 5, QImage::Format_RGB32);
    around.fill(qRgb(0, 10, 20)); // the background: entry 0 of the file's palette
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) {
            const int i = (x + y) % 8;
            around.setPixel(2 + x, 1 + y, qRgb(240 - i * 30, 230 - i * 30, 220 - i * 30));
        }
    }
    QTest::newRow("gif picture with its own palette inside its screen")
        << gif_picture(6, 5, 3, 2, 2, 1, true) << 0 << around << "";
    // A 0 x 0 screen gives the picture's own 4 x 3.
    QTest::newRow("gif screen of 0 x 0") << gif_picture(0, 0, 4, 3) << 0 << gif_pixels(4, 3) << "";
    // The background is palette entry 0, and the 4 x 3 picture sits at the top-left corner of the
    // 2000 x 2000 screen.
    QImage sprite_screen(2000, 2000, QImage::Format_RGB32);
    sprite_screen.fill(qRgb(0, 10, 20));
    QPainter(&sprite_screen).drawImage(0, 0, gif_pixels(4, 3));
    QTest::newRow("gif screen of megapixels around a small picture")
        << gif_picture(2000, 2000, 4, 3) << 0 << sprite_screen << "";
    // A 16000 x 16000 screen fits within a side but is refused because its 4 x 3 picture leaves
    // most of it without data.
    QTest::newRow("gif screen far beyond its picture")
        << gif_picture(16000, 16000, 4, 3) << 0 << QImage() << "less picture data";
    QTest::newRow("gif screen beyond a side")
        << gif_picture(20000, 2, 4, 2) << 0 << QImage() << "too large";
    QTest::newRow("png bomb within a side")
        << png_bomb(16000, 16000) << 0 << QImage() << "less picture data";
}

void OpenTest::hostileFilesAreRefusedOrOpenedCorrectly()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, budget_mb);
    QFETCH(QImage, expected);
    QFETCH(QString, reason_has);
    // The budget is given in bytes: megabytes shifted left by 20, so 4096 gives 4 GiB.
    const BudgetSetter budget(qint64(budget_mb ? budget_mb : 4096) << 20);
    const QString path = dir->filePath(QStringLiteral("hostile.png"));
    QVERIFY(write_all(path, bytes));

    QString reason;
    // Called directly, with no window. `reason` is filled only when the picture comes back null.
    const QImage picture = load_canvas_image(path, &reason);
    if (expected.isNull()) {
        QVERIFY(picture.isNull());
        QVERIFY2(reason.contains(reason_has, Qt::CaseInsensitive), qPrintable(reason));
    } else {
        QVERIFY2(!picture.isNull(), qPrintable(reason));
        // The expected pictures are RGB32, so the result is converted before comparing, whatever
        // canvas format it has.
        QCOMPARE(picture.convertToFormat(QImage::Format_RGB32), expected);
    }
}

void OpenTest::theBudgetCountsTheFileItself_data()
{
    // 0 gives exactly the bytes decoding needs; -1 gives one byte fewer.
    QTest::addColumn<int>("beyond"); // bytes of budget beyond what decoding it needs
    QTest::newRow("just inside") << 0;
    QTest::newRow("just outside") << -1;
}

// Decoding holds the file's bytes, the picture and its converted copy; for a file that
// does not compress, that is more than the editor for the picture needs.
void OpenTest::theBudgetCountsTheFileItself()
{
    QFETCH(int, beyond);
    const QImage noisy = noise(256, 256);
    const QString path = dir->filePath(QStringLiteral("noise.png"));
    QVERIFY(noisy.save(path));
    const qint64 file_bytes = QFileInfo(path).size();
    const qint64 pixels = qint64(noisy.width()) * noisy.height();
    // File bytes plus the picture and its converted copy at 4 bytes a pixel each: 65536 x 8 =
    // 524288 bytes, plus the file.
    const qint64 decoding = file_bytes + pixels * (4 + 4);
    // This holds only when the file exceeds 4 bytes a pixel, here 262144 bytes. Then the file's
    // bytes, not the editor's needs, decide which of the two rows opens.
    QVERIFY(decoding > pixels * 12); // more than the picture, its pixmap and checkerboard
    const BudgetSetter budget(decoding + beyond);
    QString reason;
    const QImage picture = load_canvas_image(path, &reason);
    if (beyond >= 0) {
        QVERIFY2(!picture.isNull(), qPrintable(reason));
        QCOMPARE(picture, noisy);
    } else {
        QVERIFY(picture.isNull());
        QCOMPARE(reason, QStringLiteral("The picture is 256 x 256 pixels, too large to open."));
    }
}

// The reader's allocation limit is the process's: Open raises it while it reads and must
// give back what it found, whatever the outcome.
void OpenTest::readerLimitIsRestored_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("opens");
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    noise(64, 64).save(&buffer, "PNG");
    QTest::newRow("opened") << png << true;
    QTest::newRow("refused by the reader") << png.left(png.size() - 200) << false;
    // With a width of 100000, this file is refused on its size before the reader is touched.
    QTest::newRow("refused before reading") << png_bomb(100000, 10) << false;
}

void OpenTest::readerLimitIsRestored()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, opens);
    const QString path = dir->filePath(QStringLiteral("limit.png"));
    QVERIFY(write_all(path, bytes));
    // Tries the limit found at start and also 77 MB. A restore to any one fixed value would fail
    // one of the two.
    for (const int mb : {QImageReader::allocationLimit(), 77}) {
        // The setter restores the outer value at the end of each pass, so the second pass starts
        // from the original.
        const ReaderLimitSetter limit(mb);
        QCOMPARE(!load_canvas_image(path).isNull(), opens);
        QCOMPARE(QImageReader::allocationLimit(), mb);
    }
}

// Inputs the fuzzers once found troublesome: each is refused with a reason or becomes a
// canvas picture within the limits.
void OpenTest::savedFuzzFindingsAreHandled_data()
{
    QTest::addColumn<QString>("path");
    // `OPEN_REGRESSIONS_DIR` is a path fixed at build time. Every file in it except the `.md`
    // notes becomes a row named after the file.
    QDirIterator files(QStringLiteral(OPEN_REGRESSIONS_DIR), QDir::Files);
    while (files.hasNext()) {
        const QString path = files.next();
        if (!path.endsWith(QLatin1String(".md")))
            QTest::newRow(qPrintable(files.fileName())) << path;
    }
}

void OpenTest::savedFuzzFindingsAreHandled()
{
    QFETCH(QString, path);
    // 512 MiB. With 12 bytes a pixel, it allows about 44.7 million pixels, far fewer than a full
    // 16384 x 16384 canvas, so the budget check is the tighter one for large results.
    const qint64 budget = qint64(512) << 20;
    const BudgetSetter budget_setter(budget);
    QString reason;
    const QImage picture = load_canvas_image(path, &reason);
    if (picture.isNull()) {
        QVERIFY(!reason.isEmpty());
        return;
    }
    // A picture that opens is always in one of the two canvas formats.
    QVERIFY(picture.format() == QImage::Format_ARGB32 || picture.format() == QImage::Format_RGB32);
    QVERIFY(picture.width() >= 1 && picture.width() <= max_canvas_side);
    QVERIFY(picture.height() >= 1 && picture.height() <= max_canvas_side);
    // The picture, its pixmap and the checkerboard, 4 bytes a pixel each.
    QVERIFY(qint64(picture.width()) * picture.height() * 12 <= budget);
}

// Pictures in the formats beyond the four checked ones, written by Qt's own writers or,
// for the text forms Qt does not write, by hand.
void OpenTest::everyFormatQtReadsOpens_data()
{
    QTest::addColumn<QByteArray>("bytes");
    const QImage colours = noise(7, 5);
    QImage see_through = colours;
    see_through.setPixel(1, 1, qRgba(10, 20, 30, 0));
    see_through.setPixel(2, 3, qRgba(200, 100, 50, 128));
    const auto written = [](const QImage &picture, const char *format) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, format);
        // A failed write gives an empty array, which the test slot's first check rejects.
        return writer.write(picture) ? bytes : QByteArray();
    };
    // Only formats this Qt build can write become rows, so a missing plugin skips its row instead
    // of failing it.
    const QList<QByteArray> writable = QImageWriter::supportedImageFormats();
    const struct
    {
        const char *format;
        const QImage picture;
    } cases[] = {
        {"ico", see_through},
        {"cur", see_through},
        {"pbm", colours.convertToFormat(QImage::Format_Mono)},
        {"pgm", colours.convertToFormat(QImage::Format_Grayscale8)},
        {"ppm", colours},
        {"xbm", colours.convertToFormat(QImage::Format_Mono)},
        {"xpm", see_through},
        {"tiff", see_through},
        {"webp", see_through},
        {"wbmp", colours.convertToFormat(QImage::Format_Mono)},
        {"icns", see_through.scaled(16, 16)},
    };
    for (const auto &row : cases) {
        if (writable.contains(row.format))
            QTest::newRow(row.format) << written(row.picture, row.format);
    }
    // The text forms of PBM, PGM and PPM, written by hand; the PBM one includes a comment line.
    QTest::newRow("pbm text") << QByteArray("P1\n# a comment\n3 2\n1 0 1\n0 1 0\n");
    QTest::newRow("pgm text") << QByteArray("P2\n3 2\n255\n0 128 255\n7 77 177\n");
    QTest::newRow("ppm text") << QByteArray("P3\n2 1\n255\n255 0 0 1 2 3\n");
}

void OpenTest::everyFormatQtReadsOpens()
{
    QFETCH(QByteArray, bytes);
    QVERIFY(!bytes.isEmpty());
    // No extension, so both the reference reader and the loader must recognise the format from its
    // bytes.
    const QString path = dir->filePath(QStringLiteral("picture"));
    QVERIFY(write_all(path, bytes));
    QImageReader plain(path);
    plain.setDecideFormatFromContent(true);
    const QImage reference = plain.read();
    QVERIFY2(!reference.isNull(), qPrintable(plain.errorString()));

    QString reason;
    const QImage picture = load_canvas_image(path, &reason);
    QVERIFY2(!picture.isNull(), qPrintable(reason));
    // Loaded and reference pictures are both converted to ARGB32 before comparing, so only colours
    // matter, not the canvas format chosen.
    QVERIFY(picture.format() == QImage::Format_ARGB32 || picture.format() == QImage::Format_RGB32);
    QCOMPARE(picture.convertToFormat(QImage::Format_ARGB32),
             reference.convertToFormat(QImage::Format_ARGB32));
}

namespace {

// Reads the process's peak resident memory in KiB from the `VmHWM` line of `/proc/self/status`. It
// returns -1 where that file or line is missing.
qint64 peak_memory_kib()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // A line looks like "VmHWM:    12345 kB". Dropping the six-character label, trimming and
    // taking the first word leaves the number.
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// Writing "5" to `/proc/self/clear_refs` makes Linux reset the peak to the current resident size.
// It returns false where that cannot be written.
bool reset_peak_memory()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

} // namespace

void OpenTest::decoderFaultsLeaveTheEditorAsItWas_data()
{
    // Each row sets a processor-time limit and a wall-clock deadline for the helper, in seconds
    // and milliseconds.
    QTest::addColumn<QByteArray>("fault");
    QTest::addColumn<int>("cpu_seconds");
    QTest::addColumn<int>("wall_ms");
    QTest::addColumn<QString>("reason_has");
    // Only the limit a row is about can act first, however busy the machine: the others are
    // out of reach.
    // AddressSanitizer reports these itself and ends the helper with a status instead.
    QTest::newRow("crash") << QByteArray("crash") << 20 << hang_ms << "failed on it";
    QTest::newRow("abort") << QByteArray("abort") << 20 << hang_ms << "failed on it";
    // Ended by its processor-time limit.
    QTest::newRow("spin") << QByteArray("spin") << 1 << hang_ms
                          << "more than 1 second of processor time";
    // Sleeps: only the editor's deadline ends it.
    QTest::newRow("stall") << QByteArray("stall") << 20 << 1000 << "did not finish within 1 second";
    // Refused by the address-space limit (the budget below keeps it far under 8 GiB on any
    // machine) or, under AddressSanitizer, by its allocation limit: either way the decoder
    // writes through a null pointer.
    QTest::newRow("huge allocation") << QByteArray("allocate") << 20 << hang_ms << "failed on it";
}

void OpenTest::decoderFaultsLeaveTheEditorAsItWas()
{
    QFETCH(QByteArray, fault);
    QFETCH(int, cpu_seconds);
    QFETCH(int, wall_ms);
    QFETCH(QString, reason_has);
    // Sets the helper's processor-time and wall-clock limits for this row only.
    const DecoderTimeLimits limits(cpu_seconds, wall_ms);
    const BudgetSetter budget(qint64(256) << 20);
    const QString path = dir->filePath(QStringLiteral("fault.img"));
    // The file is not a picture: its text names the fault this row wants from the helper.
    QVERIFY(write_all(path, "MARVEK-FAULT " + fault + "\n"));

    const QImage marked = noise(64, 64);
    const auto window = window_with_history(marked);
    PixelArtEditor *before = window->editor;
    // The peak is reset just before the open, so the check at the end measures only this open. If
    // the reset fails, that check is skipped.
    const bool peak_known = reset_peak_memory();
    const qint64 peak_before = peak_memory_kib();

    BoxSeen box;
    ModalDriver driver(hang_ms);
    driver.then(choose_file(&driver, path)).then(read_box(&driver, &box));
    window->open_action->trigger();
    QVERIFY2(driver.done(), qPrintable(driver.failures().join(u'\n')));

    QCOMPARE(box.text, QStringLiteral("Cannot load %1.").arg(path));
    QVERIFY2(box.informative.contains(reason_has, Qt::CaseInsensitive),
             qPrintable(box.informative));
    QCOMPARE(window->editor, before);
    QCOMPARE(window->dialog_counter, 1);
    QCOMPARE(before->image, marked);
    QCOMPARE(before->undo_stack.size(), 1);
    // The editor's own peak rose by less than 64 MiB during the open, so a row's large allocation
    // did not land in this process.
    if (peak_known)
        QVERIFY2(peak_memory_kib() - peak_before < qint64(64) * 1024,
                 qPrintable(QStringLiteral("%1 KiB").arg(peak_memory_kib() - peak_before)));
}

// A copy of the editor without its helper still opens pictures, with the same checks,
// and says so once.
void OpenTest::withoutTheHelperTheEditorDecodes()
{
    const QString good = dir->filePath(QStringLiteral("good.png"));
    QVERIFY(noise(9, 4).save(good));
    const QString bomb = dir->filePath(QStringLiteral("bomb.png"));
    QVERIFY(write_all(bomb, png_bomb(16000, 16000)));

    // The bomb is refused for its missing data, not for a small machine's budget.
    const BudgetSetter budget(qint64(4) << 30);
    // Points the decoder at a program that does not exist, for this scope only.
    const ScopedTuning no_helper(
        [this](Tuning &t) { t.decoder_program = dir->filePath(QStringLiteral("no-such-helper")); });
    // Captures what is written to standard error, file descriptor 2, until `text()` is read.
    OutputCapture errors(2);
    QString reason;
    const QImage first = load_canvas_image(good, &reason);
    // `reason` now holds the bomb's reason, which overwrites anything from the first load.
    const QImage refused = load_canvas_image(bomb, &reason);
    // No reason pointer here: the third load only has to succeed.
    const QImage again = load_canvas_image(good);
    const QByteArray said = errors.text();

    QCOMPARE(first, noise(9, 4));
    QCOMPARE(again, first);
    QVERIFY(refused.isNull());
    QVERIFY2(reason.contains(QLatin1String("less picture data")), qPrintable(reason));
    // Three loads without a helper, but the warning appears once.
    QCOMPARE(said.count("not confined"), 1);
    QVERIFY2(said.contains("no-such-helper"), said.constData());
}

// Puts a variable into the environment the helpers started meanwhile inherit, and gives
// back what was there before when it goes.
class HelperEnvironment
{
public:
    // `had_` separates an unset variable from one set to empty, since `qgetenv` returns an empty
    // array for both.
    HelperEnvironment(const char *name, const QByteArray &value)
        : name_(name)
        , had_(qEnvironmentVariableIsSet(name))
        , saved_(qgetenv(name))
    {
        // Overwrites the variable only after the old state is saved in the initialiser list.
        qputenv(name, value);
    }
    ~HelperEnvironment()
    {
        // Restores the previous value, or removes the variable if there was none.
        if (had_)
            qputenv(name_, saved_);
        else
            qunsetenv(name_);
    }
    // Copying is deleted, so exactly one object restores the variable.
    HelperEnvironment(const HelperEnvironment &) = delete;
    HelperEnvironment &operator=(const HelperEnvironment &) = delete;

private:
    // Stored as a pointer, not a copy, so the name passed in must outlive the object; every call
    // here passes a string literal.
    const char *name_;
    bool had_;
    QByteArray saved_;
};

void OpenTest::aDecoderThatCannotBeConfinedReadsNothing_data()
{
    // The rule name is also the value of the variable that picks which rule gets refused.
    QTest::addColumn<QByteArray>("refused_rule"); // empty: the kernel refuses the filter
    QTest::addColumn<QString>("why");
    // The plugin has the kernel answer EACCES; the stand-in for libseccomp refuses a rule
    // with EINVAL, as libseccomp refuses a call it does not know.
    QTest::newRow("the kernel refuses the filter")
        << QByteArray()
        << QStringLiteral("the kernel refused the system-call filter (%1)")
               .arg(QString::fromLocal8Bit(std::strerror(EACCES)));
    // The `%1` takes the call's name and `%2` the text for `EINVAL`.
    const QString rule = QStringLiteral("the system-call filter could not take its rule for "
                                        "%1 (%2)");
    const QString invalid = QString::fromLocal8Bit(std::strerror(EINVAL));
    // The first of the plain rules, and each kind of the rules after them: on arguments,
    // with an error for an answer, and the last.
    for (const char *call : {"read", "clone", "clone3", "prlimit64", "tgkill"})
        QTest::addRow("the rule for %s refused", call)
            << QByteArray(call) << rule.arg(QLatin1String(call), invalid);
}

// Where the helper cannot have its whole system-call filter, because the kernel refuses it
// or libseccomp one of its rules, it reads nothing and the editor says why, though the
// picture would have opened.
void OpenTest::aDecoderThatCannotBeConfinedReadsNothing()
{
    QFETCH(QByteArray, refused_rule);
    QFETCH(QString, why);
    const QString path = dir->filePath(QStringLiteral("honest.png"));
    QVERIFY(noise(9, 4).save(path));
    const QImage marked = noise(64, 64);
    const auto window = window_with_history(marked);
    PixelArtEditor *before = window->editor;

    BoxSeen box;
    ModalDriver driver(hang_ms);
    driver.then(choose_file(&driver, path)).then(read_box(&driver, &box));
    OutputCapture errors(2);
    {
        // Only this open's helper loads the reader that makes the kernel refuse the filter,
        // or has libseccomp's rule adding stood in for; AddressSanitizer would object to a
        // library preloaded ahead of it.
        std::optional<HelperEnvironment> plugins, preload, sanitizer, refused;
        // Only one set of variables is put in place: the plugin path for the kernel's refusal, or
        // the preload, sanitizer option and refused rule for a refused rule.
        if (refused_rule.isEmpty()) {
            plugins.emplace("QT_PLUGIN_PATH", UNCONFINABLE_PLUGIN_PATH);
        } else {
            preload.emplace("LD_PRELOAD", REFUSED_RULE_PRELOAD);
            // Appends to whatever sanitizer options are already set, so the options already in
            // force stay in effect.
            sanitizer.emplace("ASAN_OPTIONS",
                              qgetenv("ASAN_OPTIONS") + ":verify_asan_link_order=0");
            refused.emplace("MARVEK_REFUSED_RULE", refused_rule);
        }
        // The variables go back as soon as the block ends, so only helpers started during this
        // open inherit them.
        window->open_action->trigger();
    }
    // Read after the block, so the helper's warning from this open is captured in full.
    const QByteArray said = errors.text();
    QVERIFY2(driver.done(), qPrintable(driver.failures().join(u'\n')));

    QCOMPARE(box.title, QStringLiteral("Image Viewer"));
    QCOMPARE(box.text, QStringLiteral("Cannot load %1.").arg(path));
    QCOMPARE(box.informative,
             QStringLiteral("The decoder could not be confined, so it did not read the file: %1.")
                 .arg(why));
    // Standard error gets exactly one line, carrying the same reason the box gives.
    QCOMPARE(said, "Decoding nothing without a system-call filter: " + why.toUtf8() + '\n');
    QCOMPARE(window->editor, before);
    QCOMPARE(before->image, marked);
    QCOMPARE(before->undo_stack.size(), 1);
}

// Each open leaves a helper waiting for the next, with the limits of its time.
void OpenTest::helpersWaitingWithOtherLimitsAreNotUsed()
{
    const QString path = dir->filePath(QStringLiteral("two-megapixels.png"));
    QVERIFY(noise(2000, 1000).save(path));
    // A `SpareDecoder` is kept for the whole test.
    const SpareDecoder spare;
    QString reason;
    {
        // 16 MiB is less than the 2000 x 1000 x 12 = 24,000,000 bytes the picture and the editor
        // need, so both loads in this block are refused as too large.
        const BudgetSetter budget(qint64(16) << 20);
        QVERIFY(load_canvas_image(path, &reason).isNull());
        QVERIFY2(reason.contains(QLatin1String("too large")), qPrintable(reason));
        // A second refusal shows that the first one left no state that lets the picture through.
        QVERIFY(load_canvas_image(path).isNull());
    }
    // With the budget back, the same file opens. The load does not reuse anything prepared under
    // the 16 MiB limit, which would have refused it.
    QCOMPARE(load_canvas_image(path, &reason).size(), QSize(2000, 1000));
    {
        // Different time limits must not stop the picture opening, either while they hold or after
        // they are restored.
        const DecoderTimeLimits other_time(20, hang_ms);
        QCOMPARE(load_canvas_image(path, &reason).size(), QSize(2000, 1000));
    }
    QCOMPARE(load_canvas_image(path, &reason).size(), QSize(2000, 1000));
}

void OpenTest::repliesAreCheckedFieldByField_data()
{
    // Each `lie` is written into the request file for the lying decoder, which answers with the
    // matching reply.
    QTest::addColumn<QByteArray>("lie");
    QTest::addColumn<QString>("reason_has"); // empty: opens
    QTest::addColumn<bool>("whole"); // the reason is exactly reason_has
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("format");
    // Zero means the dots per metre that a new `QImage` has, read in the test slot.
    QTest::addColumn<int>("dots_x"); // 0: the default of a new picture here
    QTest::addColumn<int>("dots_y");
    QTest::addColumn<QColorSpace>("space");
    const QString no_picture = QStringLiteral("not a picture");
    const QString no_sense = QStringLiteral("makes no sense");
    // Adds a row that must open, with the size, format, resolution and colour space expected; by
    // default that is 4 x 3 ARGB32 with the defaults.
    const auto opens = [](const char *name, const char *lie, QSize size = QSize(4, 3),
                          QImage::Format format = QImage::Format_ARGB32, int dots_x = 0,
                          int dots_y = 0, const QColorSpace &space = QColorSpace()) {
        QTest::newRow(name) << QByteArray(lie) << QString() << false << size << int(format)
                            << dots_x << dots_y << space;
    };
    // Adds a row that must be refused. With `whole` set, the reason must equal the text exactly;
    // otherwise it only has to contain it.
    const auto refused
        = [](const char *name, const char *lie, const QString &reason, bool whole = false) {
              QTest::newRow(name) << QByteArray(lie) << reason << whole << QSize() << 0 << 0 << 0
                                  << QColorSpace();
          };
    opens("honest", "honest");
    opens("without alpha", "without alpha", QSize(4, 3), QImage::Format_RGB32);
    opens("the widest side", "widest", QSize(16384, 1));
    refused("a side beyond the limit", "too wide", no_picture);
    refused("a height beyond the limit", "too tall", no_picture);
    refused("negative sides", "negative sides", no_picture);
    refused("no pixels", "no pixels", no_picture);
    refused("a format the tools cannot use", "other format", no_picture);
    refused("premultiplied alpha", "premultiplied", no_picture);
    refused("no such format", "no such format", no_picture);
    refused("a byte count smaller than the size", "byte count", no_picture);
    refused("a byte count larger than the size", "larger byte count", no_picture);
    refused("less memory than the picture", "short memory", no_picture);
    refused("more memory than the picture", "long memory", no_picture);
    refused("memory sealed against the editor", "sealed against the editor", no_picture);
    refused("memory sealed against writing", "sealed against writing", no_picture);
    refused("not a reply", "bad magic", no_sense);
    // A reason of exactly `max_reason_bytes` is passed on whole. One byte more makes the reply
    // make no sense.
    refused("a reason at its limit", "reason at its limit", QString(max_reason_bytes, u'x'), true);
    refused("a reason past its limit", "long reason", no_sense);
    refused("a negative reason length", "negative reason", no_sense);
    refused("a reason longer than sent", "reason longer than sent", no_sense);
    refused("refused neither yes nor no", "refused neither yes nor no", no_sense);
    refused("a picture with a reason", "picture with a reason", no_sense);
    refused("bytes after the reply", "trailing bytes", no_sense);
    // A reply cut off halfway is reported with the helper's exit status, here 0.
    refused("half a reply", "half a reply", "exit status 0");
    // Control characters in a reason become U+FFFD, so the escape sequence reaches the box as
    // plain text.
    refused("a reason with control characters", "reason with controls",
            QStringLiteral(u"Bad\uFFFD[31m red\uFFFD and more\uFFFD!"), true);
    refused("a reason in UTF-8", "reason in utf-8",
            QStringLiteral(u"L\u00e9gende \u00e0 \u00bd \u753b\u50cf \U0001D504 \U0001F5BC."),
            true);
    // Bytes that are not valid UTF-8 each become U+FFFD, and the rest of the text is kept.
    refused("a reason not in UTF-8", "reason not utf-8",
            QStringLiteral(u"Bad \uFFFD\uFFFD byte \uFFFD("), true);
    opens("a resolution", "resolution", QSize(4, 3), QImage::Format_ARGB32, 5000, 6000);
    opens("the finest resolution", "finest resolution", QSize(4, 3), QImage::Format_ARGB32,
          max_dots_per_meter, max_dots_per_meter);
    refused("a resolution past the finest", "absurd resolution", no_picture);
    refused("a negative resolution", "negative resolution", no_picture);
    opens("a colour profile", "colour profile", QSize(4, 3), QImage::Format_ARGB32, 0, 0,
          QColorSpace(QColorSpace::SRgb));
    refused("a profile longer than sent", "profile longer than sent", no_sense);
    opens("a profile at its bound", "profile at its bound", QSize(4, 3), QImage::Format_ARGB32, 0,
          0, QColorSpace(QColorSpace::SRgb));
    refused("a profile past its bound", "profile past its bound", no_sense);
    refused("a malformed profile", "malformed profile", no_picture);
    refused("a profile of garbage", "garbage profile", no_picture);
    refused("a refusal with a profile", "refusal with a profile", no_sense);
}

void OpenTest::repliesAreCheckedFieldByField()
{
    QFETCH(QByteArray, lie);
    QFETCH(QString, reason_has);
    QFETCH(bool, whole);
    const QString path = dir->filePath(QStringLiteral("request"));
    QVERIFY(write_all(path, lie));
    // For this test only, the decoder program is the lying decoder set at build time.
    const ScopedTuning lying([](Tuning &t) { t.decoder_program = QStringLiteral(LYING_DECODER); });
    QString reason;
    const QImage picture = load_canvas_image(path, &reason);
    if (reason_has.isEmpty()) {
        QFETCH(QSize, size);
        QFETCH(int, format);
        QFETCH(int, dots_x);
        QFETCH(int, dots_y);
        QFETCH(QColorSpace, space);
        // The resolution a new picture has by default, for the rows that send none.
        const int unknown = QImage(1, 1, QImage::Format_ARGB32).dotsPerMeterX();
        QVERIFY2(!picture.isNull(), qPrintable(reason));
        QCOMPARE(picture.size(), size);
        QCOMPARE(int(picture.format()), format);
        // The memory file starts out zeroed.
        QCOMPARE(picture.pixel(size.width() - 1, size.height() - 1) & 0xffffffu, 0u);
        // A zero in the row means no resolution was sent, so the picture keeps the default.
        QCOMPARE(picture.dotsPerMeterX(), dots_x ? dots_x : unknown);
        QCOMPARE(picture.dotsPerMeterY(), dots_y ? dots_y : unknown);
        QCOMPARE(picture.colorSpace(), space);
        return;
    }
    QVERIFY(picture.isNull());
    // With `whole`, the reason must match exactly; otherwise only the given text has to appear in
    // it.
    if (whole)
        QCOMPARE(reason, reason_has);
    else
        QVERIFY2(reason.contains(reason_has), qPrintable(reason));
}

// Builds the application after calling `OpenTest::initMain`, then runs every slot.
QTEST_MAIN(OpenTest)
#include "test_open.moc"
