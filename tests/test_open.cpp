#include "canvas/editor.h"
#include "file_dialogs.h"
#include "modal_driver.h"
#include "window/mainwindow.h"

#include <QAction>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QGraphicsPixmapItem>
#include <QImageReader>
#include <QMessageBox>
#include <QPointer>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

struct BoxSeen
{
    QString title;
    QString text;
    QString details;
};

ModalDriver::Action read_box(ModalDriver *driver, BoxSeen *seen)
{
    return [driver, seen](QWidget *modal) {
        auto *box = driver->expect<QMessageBox>(modal, "a message box");
        if (!box)
            return;
        seen->title = box->windowTitle();
        seen->text = box->text();
        seen->details = box->informativeText();
        box->accept();
    };
}

QByteArray read_all(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool write_all(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

quint32 crc32(const QByteArray &bytes)
{
    quint32 crc = 0xffffffffu;
    for (const char byte : bytes) {
        crc ^= quint8(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

QByteArray be32(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

QByteArray png_chunk(const char *type, const QByteArray &data)
{
    const QByteArray typed = QByteArray(type) + data;
    return be32(quint32(data.size())) + typed + be32(crc32(typed));
}

// A few hundred bytes claiming a picture of the given size.
QByteArray png_bomb(quint32 width, quint32 height)
{
    QByteArray header = be32(width) + be32(height);
    header += QByteArray::fromHex("0806000000"); // 8 bits, RGBA, defaults
    const QByteArray few_rows = qCompress(QByteArray(4096, '\0')).mid(4); // zlib stream
    return QByteArray::fromHex("89504e470d0a1a0a") + png_chunk("IHDR", header)
        + png_chunk("IDAT", few_rows) + png_chunk("IEND", QByteArray());
}

QByteArray bmp_bomb(qint32 width, qint32 height)
{
    QByteArray info(40, '\0');
    qToLittleEndian<quint32>(40, info.data());
    qToLittleEndian<qint32>(width, info.data() + 4);
    qToLittleEndian<qint32>(height, info.data() + 8);
    qToLittleEndian<quint16>(1, info.data() + 12);
    qToLittleEndian<quint16>(24, info.data() + 14);
    QByteArray file_header(14, '\0');
    file_header[0] = 'B';
    file_header[1] = 'M';
    qToLittleEndian<quint32>(14 + 40 + 16, file_header.data() + 2);
    qToLittleEndian<quint32>(14 + 40, file_header.data() + 10);
    return file_header + info + QByteArray(16, '\0');
}

// A noisy picture, so that its PNG has plenty of compressed data to cut into.
QImage noisy_picture(int width, int height)
{
    QImage picture(width, height, QImage::Format_ARGB32);
    quint32 state = 12345;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            state = state * 1103515245u + 12345u;
            picture.setPixel(x, y, state | 0xff000000u);
        }
    }
    return picture;
}

// 1 x 1, one transparent palette entry.
const QByteArray kTransparentGif = QByteArray::fromHex(
    "47494638396101000100800000ffffff00000021f90401000000002c00000000010001000002024401003b");

} // namespace

class OpenTest : public QObject
{
    Q_OBJECT

public:
    static void initMain() { QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs); }

private Q_SLOTS:
    void init();
    void openingAPngAsAPersonWould();
    void cancelledDialogKeepsCanvas();
    void picturesBecomeFormatsTheToolsWorkOn_data();
    void picturesBecomeFormatsTheToolsWorkOn();
    void badFilesAreRefused_data();
    void badFilesAreRefused();

private:
    std::unique_ptr<QTemporaryDir> dir;
};

void OpenTest::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
}

void OpenTest::openingAPngAsAPersonWould()
{
    const auto window = make_window();
    window->editor->push_undo_snapshot();
    QPointer<PixelArtEditor> first = window->editor;
    QImage picture(16, 16, QImage::Format_ARGB32);
    picture.fill(Qt::transparent);
    for (int i = 0; i < 16; ++i)
        picture.setPixel(i, i, qRgba(255, 0, 0, 255));
    picture.setPixel(3, 0, qRgba(0, 0, 255, 128));
    const QString path = dir->filePath(QStringLiteral("diagonal.png"));
    QVERIFY(picture.save(path));

    FileDialogSeen seen;
    ModalDriver driver;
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
    QCOMPARE(window->dialog_counter, 2);
    QCOMPARE(opened->canvas_width, 16);
    QCOMPARE(opened->canvas_height, 16);
    QCOMPARE(opened->image, picture);
    QCOMPARE(opened->pixmap_item->pixmap().toImage().convertToFormat(QImage::Format_ARGB32),
             picture);
    QCOMPARE(opened->background_item->pixmap().size(), QSize(16, 16));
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
    settle(100);
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    QCOMPARE(window->editor, before);
    QCOMPARE(window->dialog_counter, 1);
}

void OpenTest::picturesBecomeFormatsTheToolsWorkOn_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("as_loaded"); // what Qt's reader gives: proves the fixture
    QTest::addColumn<int>("on_canvas");

    const auto encoded = [](const QImage &picture, const char *format) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, format);
        return bytes;
    };
    const QImage colours = noisy_picture(8, 6);
    QImage see_through = colours;
    see_through.setPixel(1, 1, qRgba(10, 20, 30, 0));
    see_through.setPixel(2, 1, qRgba(200, 100, 50, 128));
    QImage palette(8, 6, QImage::Format_Indexed8);
    palette.setColorTable({qRgb(255, 0, 0), qRgb(0, 128, 0), qRgb(0, 0, 255), qRgb(9, 9, 9)});
    for (int y = 0; y < palette.height(); ++y) {
        for (int x = 0; x < palette.width(); ++x)
            palette.setPixel(x, y, uint((x + y) % 4));
    }
    QImage palette_alpha = palette;
    palette_alpha.setColor(3, qRgba(0, 0, 0, 0));
    palette_alpha.setColor(2, qRgba(0, 0, 255, 100));
    const QImage mono = colours.convertToFormat(QImage::Format_Mono);
    const QImage grey8 = colours.convertToFormat(QImage::Format_Grayscale8);
    const QImage grey16 = colours.convertToFormat(QImage::Format_Grayscale16);
    const QImage rgba64 = see_through.convertToFormat(QImage::Format_RGBA64);
    const QImage rgb = colours.convertToFormat(QImage::Format_RGB32);

    QTest::newRow("png with alpha") << "a.png" << encoded(see_through, "PNG")
                                    << int(QImage::Format_ARGB32) << int(QImage::Format_ARGB32);
    QTest::newRow("png without alpha")
        << "b.png" << encoded(rgb, "PNG") << int(QImage::Format_RGB32) << int(QImage::Format_RGB32);
    QTest::newRow("palette png") << "c.png" << encoded(palette, "PNG")
                                 << int(QImage::Format_Indexed8) << int(QImage::Format_RGB32);
    QTest::newRow("palette png with transparency")
        << "d.png" << encoded(palette_alpha, "PNG") << int(QImage::Format_Indexed8)
        << int(QImage::Format_ARGB32);
    QTest::newRow("one-bit png") << "e.png" << encoded(mono, "PNG") << int(QImage::Format_Mono)
                                 << int(QImage::Format_RGB32);
    QTest::newRow("greyscale png") << "f.png" << encoded(grey8, "PNG")
                                   << int(QImage::Format_Grayscale8) << int(QImage::Format_RGB32);
    QTest::newRow("16-bit greyscale png")
        << "g.png" << encoded(grey16, "PNG") << int(QImage::Format_Grayscale16)
        << int(QImage::Format_RGB32);
    QTest::newRow("16-bit rgba png") << "h.png" << encoded(rgba64, "PNG")
                                     << int(QImage::Format_RGBA64) << int(QImage::Format_ARGB32);
    QTest::newRow("colour jpeg") << "i.jpg" << encoded(colours, "JPEG") << int(QImage::Format_RGB32)
                                 << int(QImage::Format_RGB32);
    QTest::newRow("greyscale jpeg") << "j.jpeg" << encoded(grey8, "JPEG")
                                    << int(QImage::Format_Grayscale8) << int(QImage::Format_RGB32);
    QTest::newRow("bmp") << "k.bmp" << encoded(colours, "BMP") << int(QImage::Format_RGB32)
                         << int(QImage::Format_RGB32);
    QTest::newRow("transparent gif")
        << "l.gif" << kTransparentGif << int(QImage::Format_ARGB32) << int(QImage::Format_ARGB32);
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
    plain.setDecideFormatFromContent(true);
    const QImage reference = plain.read();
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
    QImage probe = opened->image.copy();
    probe.setPixelColor(0, 0, paint);
    QCOMPARE(probe.pixelColor(0, 0), paint);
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
    QVERIFY(noisy_picture(64, 64).save(good_png));
    const QByteArray good = read_all(good_png);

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
        for (int i = 100; i < damaged.size() - 100; i += 7)
            damaged[i] = char(damaged[i] ^ 0x5a);
        QVERIFY(write_all(path, damaged));
    } else if (kind == QLatin1String("png header only")) {
        QVERIFY(write_all(path, good.left(33)));
    } else if (kind == QLatin1String("folder")) {
        QVERIFY(QDir(dir->path()).mkdir(QStringLiteral("bad.png")));
    } else if (kind == QLatin1String("broken link")) {
        QVERIFY(QFile::link(dir->filePath(QStringLiteral("gone.png")), path));
    } else if (kind == QLatin1String("looping link")) {
        QVERIFY(QFile::link(dir->filePath(QStringLiteral("other.png")), path));
        QVERIFY(QFile::link(path, dir->filePath(QStringLiteral("other.png"))));
    } else if (kind == QLatin1String("named pipe")) {
        QCOMPARE(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (kind == QLatin1String("link to a named pipe")) {
        const QString pipe = dir->filePath(QStringLiteral("pipe"));
        QCOMPARE(mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
        QVERIFY(QFile::link(pipe, path));
    } else if (kind == QLatin1String("device")) {
        path = QStringLiteral("/dev/zero"); // reading it would never end
    } else if (kind == QLatin1String("unreadable")) {
        if (geteuid() == 0)
            QSKIP("the superuser reads a file whatever its permissions");
        QVERIFY(good.size() > 0 && write_all(path, good));
        QVERIFY(QFile::setPermissions(path, QFileDevice::Permissions()));
    } else if (kind == QLatin1String("png bomb 100000")) {
        QVERIFY(write_all(path, png_bomb(100000, 100000)));
    } else if (kind == QLatin1String("png bomb 16000")) {
        QVERIFY(write_all(path, png_bomb(16000, 16000)));
    } else if (kind == QLatin1String("bmp bomb")) {
        path = dir->filePath(QStringLiteral("bad.bmp"));
        QVERIFY(write_all(path, bmp_bomb(30000, 30000)));
    } else {
        QFAIL("unknown kind of file");
    }

    const auto window = make_window();
    const QImage marked = noisy_picture(64, 64);
    window->editor->image = marked;
    window->editor->refresh_display();
    window->editor->push_undo_snapshot();
    PixelArtEditor *before = window->editor;

    BoxSeen box;
    ModalDriver driver;
    driver.then(choose_file(&driver, path, nullptr, PathCheck::None)).then(read_box(&driver, &box));
    window->open_action->trigger();
    QVERIFY2(driver.done(), qPrintable(driver.failures().join(u'\n')));

    QCOMPARE(box.title, QStringLiteral("Image Viewer"));
    QCOMPARE(box.text, QStringLiteral("Cannot load %1.").arg(path));
    QVERIFY(!box.details.isEmpty());
    if (!reason_has.isEmpty())
        QVERIFY2(box.details.contains(reason_has, Qt::CaseInsensitive), qPrintable(box.details));

    QCOMPARE(window->editor, before);
    QCOMPARE(window->scroll_area->widget(), before);
    QCOMPARE(window->dialog_counter, 1);
    QCOMPARE(before->image, marked);
    QCOMPARE(before->undo_stack.size(), 1);
}

QTEST_MAIN(OpenTest)
#include "test_open.moc"
