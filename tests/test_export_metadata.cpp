/*
 * Checks that the editor's PNG and JPEG exports carry the canvas's resolution and colour profile,
 * and that an opened picture keeps both through editing. png_says and jpeg_says parse a file's
 * chunks or header segments into a summary plus an error text; png_mismatch and
 * jpeg_profile_mismatch compare such a summary with a QImage. toolkit_file writes the same
 * enlargement with QImageWriter, so the chunk order, profile name, JFIF segment and marker list
 * can be compared with the editor's file. The rows from add_canvases feed both export tests, and
 * the last test drives the main window through its dialogs with ModalDriver; init gives each test
 * run a fresh temporary directory.
 */
#include "canvas/editor.h"
#include "core/scoped_tuning.h"
#include "file_bytes.h"
#include "file_dialogs.h"
#include "file_structure.h"
#include "modal_driver.h"
#include "noise.h"
#include "opening/confined_decoder.h"
#include "window/mainwindow.h"

#include <QAction>
#include <QBuffer>
#include <QColorSpace>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QInputDialog>
#include <QPainter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

namespace {

// Profile bytes in one APP2 marker: its 65535 bytes less the length and the 14 bytes
// that name the profile and number the marker.
constexpr qsizetype kIccMarkerBytes = 65535 - 2 - 14;
// Starts the data of each APP2 segment that holds a profile piece: 12 bytes with the terminating
// zero, followed at offsets 12 and 13 by the piece's 1-based sequence number and the marker count.
const QByteArray kIccSignature("ICC_PROFILE\0", 12);

// What a PNG file says besides its pixels, once its structure has been checked.
struct PngSays
{
    QString error;
    QList<QByteArray> order; // chunk types, a run of IDAT as one
    // Density and unit stay -1 unless a 9-byte pHYs chunk is read, and png_mismatch then fails
    // because it requires unit 1.
    int dots_x = -1;
    int dots_y = -1;
    int unit = -1;
    bool has_profile = false;
    QByteArray profile_name;
    QByteArray profile;
};

// Keeps reading after a problem, so every chunk still lands in order; a later problem overwrites
// an earlier error, leaving the last one found.
PngSays png_says(const QByteArray &file)
{
    PngSays says;
    const QList<PngChunk> chunks = png_chunks(file, &says.error);
    // png_chunks may return nothing without saying why; an empty file is still a failure.
    if (chunks.isEmpty() && says.error.isEmpty())
        says.error = QStringLiteral("no chunks");
    for (const PngChunk &chunk : chunks) {
        if (!chunk.crc_holds)
            says.error = QStringLiteral("the CRC of a %1 chunk").arg(QLatin1String(chunk.type));
        // Collapses runs of IDAT, so IHDR, IDAT, IDAT, IDAT, IEND becomes IHDR, IDAT, IEND;
        // value() on an empty list yields an empty array, so the first chunk is always appended.
        if (chunk.type != "IDAT" || says.order.value(says.order.size() - 1) != "IDAT")
            says.order.append(chunk.type);
        if (chunk.type == "pHYs") {
            if (chunk.data.size() != 9) {
                says.error = QStringLiteral("pHYs of %1 bytes").arg(chunk.data.size());
                continue;
            }
            // pHYs is 4 bytes of big-endian x density, 4 of y, then a unit byte where 1 means per
            // metre.
            says.dots_x = int(qFromBigEndian<quint32>(chunk.data.constData()));
            says.dots_y = int(qFromBigEndian<quint32>(chunk.data.constData() + 4));
            says.unit = uchar(chunk.data.at(8));
        } else if (chunk.type == "iCCP") {
            says.has_profile = true;
            // indexOf gives -1 when there is no zero byte, which the end < 1 test below rejects.
            const qsizetype end = chunk.data.indexOf('\0');
            // A name of 1 to 79 bytes, its end, then the compression method: 0, deflate.
            if (end < 1 || end > 79 || chunk.data.size() < end + 2 || chunk.data.at(end + 1) != 0) {
                says.error = QStringLiteral("a malformed iCCP chunk");
                continue;
            }
            says.profile_name = chunk.data.left(end);
            says.profile = inflated(chunk.data.mid(end + 2));
            if (says.profile.isEmpty())
                says.error = QStringLiteral("an iCCP profile that does not inflate");
        }
    }
    return says;
}

// What a JPEG file says besides its pixels, once its header has been checked.
struct JpegSays
{
    QString error;
    QList<int> markers; // up to SOS
    QByteArray jfif; // the APP0 segment's data
    int unit = -1;
    int dots_x = -1;
    int dots_y = -1;
    int icc_markers = 0;
    QByteArray profile; // reassembled from the APP2 markers in their numbered order
};

// Reads the segments before SOS: an APP0 segment beginning with the JFIF identifier gives the
// density, and APP2 segments with the ICC signature give profile pieces, which must arrive
// numbered 1, 2, 3 and all report the same count.
JpegSays jpeg_says(const QByteArray &file)
{
    JpegSays says;
    const QList<JpegSegment> segments = jpeg_header_segments(file, &says.error);
    QList<QByteArray> pieces;
    int count = 0;
    for (const JpegSegment &segment : segments) {
        says.markers.append(segment.marker);
        // After the 5-byte identifier come 2 version bytes, the unit at offset 7 and 16-bit x and
        // y densities at 8 and 10, hence at least 12 bytes.
        if (segment.marker == 0xe0 && segment.data.startsWith(QByteArray("JFIF\0", 5))) {
            if (segment.data.size() < 12) {
                says.error = QStringLiteral("a short JFIF segment");
                continue;
            }
            says.jfif = segment.data;
            says.unit = uchar(segment.data.at(7));
            says.dots_x = qFromBigEndian<quint16>(segment.data.constData() + 8);
            says.dots_y = qFromBigEndian<quint16>(segment.data.constData() + 10);
        } else if (segment.marker == 0xe2 && segment.data.startsWith(kIccSignature)) {
            // Skips the 12-byte signature and the sequence and count bytes, 14 in all.
            const QByteArray piece = segment.data.mid(kIccSignature.size() + 2);
            // Both bytes exist only when the data exceeds 13 bytes; otherwise -1 fails the
            // sequence test below.
            const int sequence = segment.data.size() > 13 ? uchar(segment.data.at(12)) : -1;
            const int of = segment.data.size() > 13 ? uchar(segment.data.at(13)) : -1;
            // The first marker sets the count every later one must repeat: a profile one byte
            // larger than kIccMarkerBytes comes as marker 1 of 2 with 65519 bytes, then 2 of 2
            // with 1.
            if (count == 0)
                count = of;
            if (sequence != pieces.size() + 1 || of != count || piece.size() > kIccMarkerBytes)
                says.error = QStringLiteral("ICC marker %1 of %2 after %3 with %4 bytes")
                                 .arg(sequence)
                                 .arg(of)
                                 .arg(pieces.size())
                                 .arg(piece.size());
            // Appended even when out of line, so the count check and the reassembled size still
            // reflect what the file holds.
            pieces.append(piece);
        }
    }
    says.icc_markers = int(pieces.size());
    // A file without ICC markers leaves both at 0 and passes with an empty profile, which is what
    // a canvas without a colour space expects.
    if (count != pieces.size())
        says.error = QStringLiteral("%1 ICC markers of %2").arg(pieces.size()).arg(count);
    for (const QByteArray &piece : std::as_const(pieces))
        says.profile += piece;
    return says;
}

// Display P3 padded with zeros to the given size: a valid profile that fills markers.
QByteArray padded_profile(qsizetype size)
{
    // The size must be at least this profile's own size, since only zeros are appended.
    QByteArray profile = QColorSpace(QColorSpace::DisplayP3).iccProfile();
    profile.append(QByteArray(size - profile.size(), '\0'));
    // Rewrites the first 4 bytes, the ICC header's size field, so the padded profile still
    // declares its own length.
    qToBigEndian(quint32(size), profile.data());
    return profile;
}

// The toolkit's writer's file of the enlargement, for the header it writes.
QByteArray toolkit_file(const QImage &canvas, int factor, const QByteArray &format)
{
    // Enlarged by the same factor the export is given, so the two files describe the same picture.
    QImage source = canvas.scaled(canvas.size() * factor);
    // JPEG holds no alpha, so the picture is laid over white in RGB32; flat is a new image, so the
    // canvas's colour space and density are set on it explicitly.
    if (format == "jpeg") {
        QImage flat(source.size(), QImage::Format_RGB32);
        flat.fill(Qt::white);
        // The temporary QPainter ends its painting when it is destroyed at the end of the
        // statement.
        QPainter(&flat).drawImage(0, 0, source);
        flat.setColorSpace(canvas.colorSpace());
        flat.setDotsPerMeterX(canvas.dotsPerMeterX());
        flat.setDotsPerMeterY(canvas.dotsPerMeterY());
        source = flat;
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, format).write(source);
    return bytes;
}

// Empty when the PNG file says what the canvas says: its resolution in pHYs, its profile
// in iCCP, in chunks whose CRCs hold.
QString png_mismatch(const QByteArray &file, const QImage &canvas)
{
    const PngSays says = png_says(file);
    if (!says.error.isEmpty())
        return says.error;
    // Unit 1 is metres, so pHYs must hold the canvas's dots per metre exactly, for example 11811
    // and 5906.
    if (says.unit != 1 || says.dots_x != canvas.dotsPerMeterX()
        || says.dots_y != canvas.dotsPerMeterY())
        return QStringLiteral("pHYs says %1 x %2 in unit %3")
            .arg(says.dots_x)
            .arg(says.dots_y)
            .arg(says.unit);
    // A canvas without a colour space gives an empty profile, matching a file with no iCCP chunk.
    if (says.profile != canvas.colorSpace().iccProfile())
        return QStringLiteral("iCCP holds %1 bytes").arg(says.profile.size());
    return QString();
}

// Compares only the profile: JFIF density is stored in whole dots per inch or per centimetre, so
// it cannot match dots per metre exactly.
QString jpeg_profile_mismatch(const QByteArray &file, const QImage &canvas)
{
    const JpegSays says = jpeg_says(file);
    if (!says.error.isEmpty())
        return says.error;
    if (says.profile != canvas.colorSpace().iccProfile())
        return QStringLiteral("the ICC markers hold %1 bytes").arg(says.profile.size());
    return QString();
}

// Gives the driver an action that enters the factor in the scale dialog and accepts it; nothing is
// done when expect yields no dialog.
ModalDriver::Action choose_scale(ModalDriver *driver, int factor)
{
    return [driver, factor](QWidget *modal) {
        if (auto *dialog = driver->expect<QInputDialog>(modal, "the scale dialog")) {
            dialog->setIntValue(factor);
            dialog->accept();
        }
    };
}

void click_canvas(PixelArtEditor *editor, QPoint pixel)
{
    // Adding half a pixel aims at the pixel's centre in the scene, so the mapped viewport point
    // lands inside it.
    const QPoint at = editor->mapFromScene(QPointF(pixel) + QPointF(0.5, 0.5));
    QTest::mousePress(editor->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseRelease(editor->viewport(), Qt::LeftButton, Qt::NoModifier, at);
}

} // namespace

class ExportMetadataTest : public QObject
{
    Q_OBJECT

public:
    // QTest runs initMain before the application is made; the attribute keeps dialogs as Qt
    // widgets the driver can fill.
    static void initMain() { QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs); }

private Q_SLOTS:
    void init();
    void pngSaysWhatTheCanvasSays_data();
    void pngSaysWhatTheCanvasSays();
    void jpegSaysWhatTheCanvasSays_data();
    void jpegSaysWhatTheCanvasSays();
    void anOpenedPicturesMetadataSurvives_data();
    void anOpenedPicturesMetadataSurvives();

private:
    static void add_canvases();
    std::unique_ptr<QTemporaryDir> dir;
};

void ExportMetadataTest::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
}

// Canvases with the JFIF density the toolkit's writer gives each, worked out by hand: dots
// per inch unless dots per centimetre come out rounder.
void ExportMetadataTest::add_canvases()
{
    QTest::addColumn<int>("dots_x");
    QTest::addColumn<int>("dots_y");
    QTest::addColumn<QByteArray>("profile");
    QTest::addColumn<int>("jfif_unit");
    QTest::addColumn<int>("jfif_x");
    QTest::addColumn<int>("jfif_y");
    const QByteArray p3 = QColorSpace(QColorSpace::DisplayP3).iccProfile();
    const QByteArray adobe = QColorSpace(QColorSpace::AdobeRgb).iccProfile();
    // 0.0254 m an inch: 11811 and 5906 dots a metre are 300.0 and 150.0 dots an inch.
    QTest::newRow("300 x 150 dpi, Display P3") << 11811 << 5906 << p3 << 1 << 300 << 150;
    // 393.7 dots an inch, exactly 100 a centimetre.
    QTest::newRow("100 dots per cm, Adobe RGB") << 10000 << 10000 << adobe << 2 << 100 << 100;
    // What a new canvas has: the toolkit's 96 dpi and no colour space.
    const QImage fresh(1, 1, QImage::Format_ARGB32);
    // Values from a fresh QImage, so the row follows whatever default density the toolkit gives.
    QTest::newRow("a new canvas's")
        << fresh.dotsPerMeterX() << fresh.dotsPerMeterY() << QByteArray() << 1 << 96 << 96;
    // 72.009 dots an inch.
    QTest::newRow("profile filling one ICC marker")
        << 2835 << 2835 << padded_profile(kIccMarkerBytes) << 1 << 72 << 72;
    // Needs two ICC markers, the second holding a single byte.
    QTest::newRow("profile one byte beyond one ICC marker")
        << 2835 << 2835 << padded_profile(kIccMarkerBytes + 1) << 1 << 72 << 72;
}

void ExportMetadataTest::pngSaysWhatTheCanvasSays_data()
{
    add_canvases();
}

void ExportMetadataTest::pngSaysWhatTheCanvasSays()
{
    QFETCH(int, dots_x);
    QFETCH(int, dots_y);
    QFETCH(QByteArray, profile);
    QImage canvas = noise(7, 5);
    canvas.setDotsPerMeterX(dots_x);
    canvas.setDotsPerMeterY(dots_y);
    // An empty profile leaves the canvas without a colour space, the case of a new canvas.
    if (!profile.isEmpty()) {
        canvas.setColorSpace(QColorSpace::fromIccProfile(profile));
        // Guards that every row's profile, the padded ones included, parses into a colour space.
        QVERIFY(canvas.colorSpace().isValid());
    }
    PixelArtEditor editor(7, 5);
    editor.image = canvas;
    const QString path = dir->filePath(QStringLiteral("says.png"));
    editor.export_canvas(path, 3);

    const QByteArray ours = file_bytes(path);
    const QString mismatch = png_mismatch(ours, canvas);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    // The chunks and the profile's name are those of the toolkit's writer: no gAMA, sRGB
    // or cHRM beside the profile.
    const PngSays theirs = png_says(toolkit_file(canvas, 3, "png"));
    QVERIFY2(theirs.error.isEmpty(), qPrintable(theirs.error));
    const PngSays said = png_says(ours);
    QCOMPARE(said.order, theirs.order);
    // An iCCP chunk appears exactly when the row gives a profile.
    QCOMPARE(said.has_profile, !profile.isEmpty());
    QCOMPARE(said.profile_name, theirs.profile_name);

    // A reader finds them too.
    const QImage read = QImage(path);
    QCOMPARE(read.dotsPerMeterX(), dots_x);
    QCOMPARE(read.dotsPerMeterY(), dots_y);
    QCOMPARE(read.colorSpace(), canvas.colorSpace());
}

void ExportMetadataTest::jpegSaysWhatTheCanvasSays_data()
{
    add_canvases();
}

void ExportMetadataTest::jpegSaysWhatTheCanvasSays()
{
    QFETCH(int, dots_x);
    QFETCH(int, dots_y);
    QFETCH(QByteArray, profile);
    QFETCH(int, jfif_unit);
    QFETCH(int, jfif_x);
    QFETCH(int, jfif_y);
    QImage canvas = noise(7, 5);
    canvas.setDotsPerMeterX(dots_x);
    canvas.setDotsPerMeterY(dots_y);
    // No validity check here; the PNG test already makes sure every row's profile parses.
    if (!profile.isEmpty())
        canvas.setColorSpace(QColorSpace::fromIccProfile(profile));
    PixelArtEditor editor(7, 5);
    editor.image = canvas;
    const QString path = dir->filePath(QStringLiteral("says.jpg"));
    editor.export_canvas(path, 3);

    const QByteArray ours = file_bytes(path);
    const JpegSays said = jpeg_says(ours);
    QVERIFY2(said.error.isEmpty(), qPrintable(said.error));
    QCOMPARE(said.unit, jfif_unit);
    QCOMPARE(said.dots_x, jfif_x);
    QCOMPARE(said.dots_y, jfif_y);
    QCOMPARE(said.profile, profile);
    // Ceiling division: a profile of kIccMarkerBytes needs 1 marker, one byte more needs 2, and no
    // profile needs 0.
    QCOMPARE(said.icc_markers, int((profile.size() + kIccMarkerBytes - 1) / kIccMarkerBytes));

    // The header is the toolkit's writer's: the same JFIF segment, the profile's markers
    // right after it.
    const JpegSays theirs = jpeg_says(toolkit_file(canvas, 3, "jpeg"));
    QVERIFY2(theirs.error.isEmpty(), qPrintable(theirs.error));
    // Compared as hex so a failure prints the differing bytes readably.
    QCOMPARE(said.jfif.toHex(), theirs.jfif.toHex());
    QCOMPARE(said.markers, theirs.markers);

    // The toolkit's reader makes of it what it makes of its writer's file.
    QCOMPARE(QImage(path).colorSpace(),
             QImage::fromData(toolkit_file(canvas, 3, "jpeg")).colorSpace());
}

void ExportMetadataTest::anOpenedPicturesMetadataSurvives_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("dots_x");
    QTest::addColumn<int>("dots_y");
    QTest::addColumn<QColorSpace>("space");
    QTest::addColumn<bool>("in_helper");
    // Each file is opened once in each way, giving four rows.
    for (const bool in_helper : {true, false}) {
        const char *where = in_helper ? "decoded in the helper" : "decoded in the editor";
        QTest::addRow("png, 300 x 150 dpi, Display P3, %s", where)
            << "opened.png" << 11811 << 5906 << QColorSpace(QColorSpace::DisplayP3) << in_helper;
        QTest::addRow("jpeg, 100 dots per cm, Adobe RGB, %s", where)
            << "opened.jpg" << 10000 << 10000 << QColorSpace(QColorSpace::AdobeRgb) << in_helper;
    }
}

// Through the window: opened, painted, undone, cleared and exported, the canvas keeps the
// file's resolution and colour space; a new canvas has none of them. The helper's reply
// carries them as the editor's own decode keeps them.
void ExportMetadataTest::anOpenedPicturesMetadataSurvives()
{
    QFETCH(QString, name);
    QFETCH(int, dots_x);
    QFETCH(int, dots_y);
    QFETCH(QColorSpace, space);
    QFETCH(bool, in_helper);
    QImage original = noise(12, 9).convertToFormat(QImage::Format_RGB32);
    original.setDotsPerMeterX(dots_x);
    original.setDotsPerMeterY(dots_y);
    original.setColorSpace(space);
    const QString opened = dir->filePath(name);
    QVERIFY(original.save(opened));
    // For editor rows the helper program is a path that does not exist in the temporary directory;
    // the tuning lasts to the end of the test.
    const ScopedTuning helper([&](Tuning &t) {
        if (!in_helper)
            t.decoder_program = dir->filePath(QStringLiteral("no-such-helper"));
    });

    const auto window = make_window();
    ModalDriver open;
    open.then(choose_file(&open, opened));
    window->open_action->trigger();
    QVERIFY2(open.done(), qPrintable(open.failures().join(u'\n')));
    PixelArtEditor *editor = window->editor;
    // The size proves the opened file, not a default canvas, is in the editor.
    QCOMPARE(editor->image.size(), QSize(12, 9));
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get(), kOnlyAHangMs));
    // Centring on the picture keeps the clicked pixels inside the viewport.
    editor->centerOn(6, 4.5);

    // Returns an empty text when the canvas keeps the file's density and colour space, otherwise
    // what it has instead, labelled by the step.
    const auto keeps = [&](const char *after) {
        const QImage &image = editor->image;
        if (image.dotsPerMeterX() != dots_x || image.dotsPerMeterY() != dots_y
            || image.colorSpace() != space)
            return QStringLiteral("after %1: %2 x %3, %4")
                .arg(QLatin1String(after))
                .arg(image.dotsPerMeterX())
                .arg(image.dotsPerMeterY())
                .arg(image.colorSpace().description());
        return QString();
    };
    // A copy taken before any stroke, to check the second undo below restores the opened pixels.
    const QImage as_opened = editor->image.copy();
    QString lost = keeps("opening");
    QVERIFY2(lost.isEmpty(), qPrintable(lost));
    click_canvas(editor, QPoint(2, 3));
    // A click paints the pixel in the current colour.
    QCOMPARE(editor->image.pixel(2, 3), editor->current_color.rgba());
    lost = keeps("a stroke");
    QVERIFY2(lost.isEmpty(), qPrintable(lost));
    window->undo_btn->trigger();
    lost = keeps("its undo");
    QVERIFY2(lost.isEmpty(), qPrintable(lost));
    // A second stroke before Clear, so the undo after Clear shows that stroke's pixel.
    click_canvas(editor, QPoint(4, 4));
    window->clear_btn->click();
    lost = keeps("Clear");
    QVERIFY2(lost.isEmpty(), qPrintable(lost));
    // Clear is a step of its own: Undo brings back the picture it cleared, then the one
    // before the stroke.
    window->undo_btn->trigger();
    QCOMPARE(editor->image.pixel(4, 4), editor->current_color.rgba());
    window->undo_btn->trigger();
    QCOMPARE(editor->image.pixel(4, 4), as_opened.pixel(4, 4));
    lost = keeps("Undo after Clear");
    QVERIFY2(lost.isEmpty(), qPrintable(lost));

    // Each format is exported at factor 2 through the file dialog and the scale dialog.
    for (const QString &exported : {QStringLiteral("out.png"), QStringLiteral("out.jpg")}) {
        const QString path = dir->filePath(exported);
        ModalDriver driver;
        driver.then(choose_file(&driver, path)).then(choose_scale(&driver, 2));
        window->export_action->trigger();
        VERIFY_DIALOGS_DONE(driver);
        const QByteArray bytes = file_bytes(path);
        // For JPEG only the profile is compared, since its density is rounded to whole dots per
        // inch or centimetre.
        const QString mismatch = exported.endsWith(QLatin1String(".png"))
            ? png_mismatch(bytes, editor->image)
            : jpeg_profile_mismatch(bytes, editor->image);
        QVERIFY2(mismatch.isEmpty(), qPrintable(exported + QStringLiteral(": ") + mismatch));
        QCOMPARE(QImage(path).colorSpace(), space);
    }

    // The new-canvas dialog filled with 8 and 8 replaces the opened picture.
    ModalDriver replace;
    replace.then(fill_new_canvas(QStringLiteral("8"), QStringLiteral("8")));
    window->new_action->trigger();
    QVERIFY2(replace.done(), qPrintable(replace.failures().join(u'\n')));
    const QImage fresh(1, 1, QImage::Format_ARGB32);
    // A new canvas must fall back to a fresh QImage's density and no colour space, not keep the
    // opened file's.
    QCOMPARE(window->editor->image.dotsPerMeterX(), fresh.dotsPerMeterX());
    QCOMPARE(window->editor->image.dotsPerMeterY(), fresh.dotsPerMeterY());
    QVERIFY(!window->editor->image.colorSpace().isValid());
}

QTEST_MAIN(ExportMetadataTest)
#include "test_export_metadata.moc"
