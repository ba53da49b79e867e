/*
 * Drives the canvas export the way a person does: through the export action's save dialog, scale
 * dialog and boxes, and also by calling export_canvas directly. A ModalDriver answers each modal
 * in turn with actions such as choose_file, choose_scale, read_box and accept_message, and
 * VERIFY_DIALOGS_DONE checks that the expected modals came. Written files are compared with the
 * canvas block by block, with the toolkit's own writer, and against limits of memory and of each
 * writer's longest side, with a per-test budget set through ScopedTuning. Dialogs are also grabbed
 * and compared with parentless twins to show that the window's style sheets do not reach them.
 */
#include "canvas/editor.h"
#include "core/memory_budget.h"
#include "core/scoped_tuning.h"
#include "file_dialogs.h"
#include "message_box_reader.h"
#include "modal_driver.h"
#include "window/mainwindow.h"

#include <QAction>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QImageReader>
#include <QImageWriter>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <csignal>
#include <memory>
#include <optional>
#include <sys/resource.h>
#include <utility>

namespace {

// What choose_scale read from the scale dialog before answering it, for a test to compare
// afterwards.
struct ScaleDialogSeen
{
    QString title;
    QString label;
    int value = 0;
    int minimum = 0;
    int maximum = 0;
    int step = 0;
};

// Sets the factor and confirms; a factor of 0 cancels.
ModalDriver::Action choose_scale(ModalDriver *driver, int factor, ScaleDialogSeen *seen = nullptr)
{
    // Runs when the driver's next modal shows; if expect gives no input dialog, the action stops
    // without answering.
    return [driver, factor, seen](QWidget *modal) {
        auto *dialog = driver->expect<QInputDialog>(modal, "the scale dialog");
        if (!dialog)
            return;
        // The fields are read before the value is changed, so value holds the factor the dialog
        // proposed.
        if (seen) {
            seen->title = dialog->windowTitle();
            seen->label = dialog->labelText();
            seen->value = dialog->intValue();
            seen->minimum = dialog->intMinimum();
            seen->maximum = dialog->intMaximum();
            seen->step = dialog->intStep();
        }
        if (factor == 0) {
            dialog->reject();
            return;
        }
        dialog->setIntValue(factor);
        dialog->accept();
    };
}

// Every pixel distinct from its neighbours in some channel, with opaque, half and fully
// transparent ones mixed in, so that a block one pixel off shows up.
QImage test_picture(int width, int height)
{
    QImage picture(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // kind cycles 0, 1, 2 along a row, and because 2y changes by 2 one row down, it also
            // differs between vertical neighbours. Transparent, opaque and half-transparent pixels
            // therefore alternate both ways. Colours from x * 4, y * 4 and x * 7 + y * 13, each
            // mod 256, tell coloured neighbours apart.
            const int kind = (x + 2 * y) % 3;
            picture.setPixel(x, y,
                             kind == 0 ? qRgba(0, 0, 0, 0)
                                       : qRgba((x * 4) % 256, (y * 4) % 256, (x * 7 + y * 13) % 256,
                                               kind == 1 ? 255 : 128));
        }
    }
    return picture;
}

// Replaces the editor's picture directly and redraws, with no undo step; tests push a snapshot
// themselves when they need one.
void put_picture(PixelArtEditor *editor, const QImage &picture)
{
    editor->image = picture;
    editor->refresh_display();
}

// Empty when every canvas pixel is an exact factor x factor block of the output.
QString block_mismatch(const QImage &output, const QImage &canvas, int factor)
{
    // A wrong size is reported before any pixel is read, since the row arithmetic below assumes
    // the output is exactly the canvas times factor.
    if (output.size() != canvas.size() * factor)
        return QStringLiteral("size %1 x %2").arg(output.width()).arg(output.height());
    // canvas is read as 32-bit rows as it stands, so it must already hold 4 bytes a pixel, as
    // test_picture gives; only the output is converted.
    const QImage out = output.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < out.height(); ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(out.constScanLine(y));
        // Integer division maps output row y to canvas row y / factor: at factor 3, rows 0 to 2
        // read canvas row 0.
        const auto *source = reinterpret_cast<const QRgb *>(canvas.constScanLine(y / factor));
        for (int x = 0; x < out.width(); ++x) {
            // Stops at the first differing pixel and gives both values as eight hex digits, so one
            // bad block does not flood the log.
            if (row[x] != source[x / factor])
                return QStringLiteral("output pixel (%1, %2) is %3, canvas pixel (%4, %5) is %6")
                    .arg(x)
                    .arg(y)
                    .arg(row[x], 8, 16, QLatin1Char('0'))
                    .arg(x / factor)
                    .arg(y / factor)
                    .arg(source[x / factor], 8, 16, QLatin1Char('0'));
        }
    }
    return QString();
}

// Each colour channel must be within tolerance and alpha exactly 255, since a JPEG read back must
// be fully opaque.
bool near(QRgb actual, const QColor &expected, int tolerance)
{
    return qAbs(qRed(actual) - expected.red()) <= tolerance
        && qAbs(qGreen(actual) - expected.green()) <= tolerance
        && qAbs(qBlue(actual) - expected.blue()) <= tolerance && qAlpha(actual) == 255;
}

QString describe(QRgb pixel)
{
    return QStringLiteral("(%1, %2, %3, %4)")
        .arg(qRed(pixel))
        .arg(qGreen(pixel))
        .arg(qBlue(pixel))
        .arg(qAlpha(pixel));
}

// Bytes an export may hold for an enlargement this wide: twelve rows of 4 bytes a pixel
// and 4 MiB for the encoder.
qint64 writer_room(qint64 out_width)
{
    // For 640 columns: 48 * 640 = 30720 bytes, plus 4194304, which is 4224640 in all.
    return qint64(12 * 4) * out_width + (qint64(4) << 20);
}

// Each pixel as a factor x factor block, made here pixel by pixel.
QImage blocks_of(const QImage &picture, int factor)
{
    // Rows are copied as 32-bit values in the input's own format, so picture must hold 4 bytes a
    // pixel, as ARGB32, RGB32 and premultiplied ARGB32 do.
    QImage out(picture.size() * factor, picture.format());
    out.fill(0);
    for (int y = 0; y < out.height(); ++y) {
        const auto *in = reinterpret_cast<const QRgb *>(picture.constScanLine(y / factor));
        auto *row = reinterpret_cast<QRgb *>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x)
            row[x] = in[x / factor];
    }
    return out;
}

// The file the toolkit's writer makes of the enlargement (JPEG over white, as the export
// has always done).
QByteArray toolkit_file(const QImage &picture, int factor, const QByteArray &format)
{
    QImage source = picture;
    // For JPEG the picture is first drawn over white in RGB32, so transparent parts turn white
    // before the enlargement.
    if (format == "jpeg") {
        source = QImage(picture.size(), QImage::Format_RGB32);
        source.fill(Qt::white);
        QPainter painter(&source);
        painter.drawImage(0, 0, picture);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // The format name picks the writer, so this file and the export's come from the same plugin; a
    // failed write gives an empty array, which the caller checks.
    QImageWriter writer(&buffer, format);
    if (!writer.write(blocks_of(source, factor)))
        return QByteArray();
    return bytes;
}

QImage decoded(const QByteArray &bytes)
{
    return QImage::fromData(bytes);
}

// The same dialog made without a parent: what export's dialog would look like if nothing
// of the window's style reached it.
std::unique_ptr<QWidget> parentless_twin(QWidget *dialog)
{
    // A file dialog is rebuilt from its title, its first selected file and its filters joined back
    // with ;; into one filter string, with the same accept mode.
    if (auto *files = qobject_cast<QFileDialog *>(dialog)) {
        auto twin = std::make_unique<QFileDialog>(nullptr, files->windowTitle(),
                                                  files->selectedFiles().value(0),
                                                  files->nameFilters().join(QLatin1String(";;")));
        twin->setAcceptMode(files->acceptMode());
        return twin;
    }
    // An input dialog gets the same title, label, range, value and step, so it lays out the same.
    if (auto *input = qobject_cast<QInputDialog *>(dialog)) {
        auto twin = std::make_unique<QInputDialog>();
        twin->setWindowTitle(input->windowTitle());
        twin->setLabelText(input->labelText());
        twin->setIntRange(input->intMinimum(), input->intMaximum());
        twin->setIntValue(input->intValue());
        twin->setIntStep(input->intStep());
        return twin;
    }
    // Any other kind of dialog has no twin, and the caller reports its class name.
    auto *box = qobject_cast<QMessageBox *>(dialog);
    if (!box)
        return nullptr;
    // The twin is made with no buttons because the buttons are added below.
    auto twin = std::make_unique<QMessageBox>(box->icon(), box->windowTitle(), box->text(),
                                              QMessageBox::NoButton);
    twin->setTextFormat(box->textFormat());
    twin->setInformativeText(box->informativeText());
    // The informative text sits in a label found by its object name. Its text format is copied
    // when both boxes have that label, so rich and plain text are drawn alike.
    const auto informative_label = [](QMessageBox *of) {
        return of->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel"));
    };
    if (QLabel *label = informative_label(box); label && informative_label(twin.get()))
        informative_label(twin.get())->setTextFormat(label->textFormat());
    // Each button is added again as the same standard button, and the default is carried across,
    // since a default button is drawn differently.
    for (QAbstractButton *button : box->buttons()) {
        QPushButton *made = twin->addButton(box->standardButton(button));
        if (button == box->defaultButton())
            twin->setDefaultButton(made);
    }
    return twin;
}

// Empty when no rule of a style sheet reaches the dialog on screen and it is drawn exactly
// as its parentless twin shown the same way over it; else what differs.
QString unlike_its_twin(QWidget *dialog)
{
    const QString title = dialog->windowTitle();
    // Both grabbed active, without the focus and its selected text, which arrive in either
    // at their own time.
    const auto unfocused_grab = [](QWidget *shown) {
        // A dialog that does not become active within kOnlyAHangMs gives a null image, which is
        // reported below as never active.
        if (!QTest::qWaitForWindowActive(shown, kOnlyAHangMs))
            return QImage();
        // Focus and selection are cleared so a cursor or a highlighted name does not make the two
        // grabs differ.
        if (QWidget *focused = shown->focusWidget())
            focused->clearFocus();
        for (QLineEdit *field : shown->findChildren<QLineEdit *>())
            field->deselect();
        return shown->grab().toImage();
    };
    // The dialog is grabbed before the twin exists, so the twin cannot cover it in the grab.
    const QImage seen = unfocused_grab(dialog);
    const std::unique_ptr<QWidget> twin = parentless_twin(dialog);
    if (!twin)
        return QStringLiteral("no twin for %1").arg(dialog->metaObject()->className());
    // The twin is awaited: a box that shows up unawaited fails the test.
    ModalDriver awaiting;
    // A no-op action makes the twin an expected modal for this driver.
    awaiting.then([](QWidget *) {});
    // Made application modal and given the dialog's size, so it is shown and laid out as the
    // dialog was, over it.
    twin->setWindowModality(Qt::ApplicationModal);
    twin->resize(dialog->size());
    twin->show();
    const QImage twin_seen = unfocused_grab(twin.get());
    // Closed at once; the unique_ptr destroys it when the function returns.
    twin->close();
    if (seen.isNull() || twin_seen.isNull())
        return QStringLiteral("\"%1\" or its twin never became active").arg(title);
    // Pixel-for-pixel equality: a rule that changes how the dialog is drawn shows up as a
    // differing pixel.
    if (seen == twin_seen)
        return QString();
    return QStringLiteral("\"%1\" is drawn unlike the same dialog without a parent").arg(title);
}

// Compares the dialog with its twin, then answers it with `then`.
ModalDriver::Action compared(QStringList *unlike, ModalDriver::Action then)
{
    // The comparison runs first, while the modal is still up, and only then is the modal answered
    // with then. Differences are collected rather than failing at once, so every dialog gets
    // checked.
    return [unlike, then = std::move(then)](QWidget *modal) {
        const QString difference = unlike_its_twin(modal);
        if (!difference.isEmpty())
            unlike->append(difference);
        then(modal);
    };
}

} // namespace

class ExportTest : public QObject
{
    Q_OBJECT

public:
    // initMain runs before the application is made, so every dialog the export opens is one of
    // Qt's own widget dialogs, which the drivers can inspect and grab.
    static void initMain() { QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs); }

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void dialogsAsAPersonSeesThem();
    void dialogsLookAsWithoutAParent();
    void pngBlocksAreExact_data();
    void pngBlocksAreExact();
    void everyFactorIsExact();
    void filesMatchTheToolkitsWriter_data();
    void filesMatchTheToolkitsWriter();
    void jpegIsOverWhite_data();
    void jpegIsOverWhite();
    void cancelledFileDialogDoesNothing();
    void cancelledScaleKeepsChosenDirectory();
    void lastDirectoryBelongsToTheCanvas();
    void nameIsCheckedBeforeTheScale_data();
    void nameIsCheckedBeforeTheScale();
    void replacingIsAskedForTheNameWithItsEnding();
    void unwritableFolderSaysSo();
    void failureBoxDoesNotHoldUpTheCaller();
    void failedWriteKeepsExistingPicture_data();
    void failedWriteKeepsExistingPicture();
    void beyondALimitIsRefusedUpFront_data();
    void beyondALimitIsRefusedUpFront();
    void writesAtTheWritersLongestSide_data();
    void writesAtTheWritersLongestSide();

private:
    // A fresh temporary folder for each test, so checks that the folder is empty or holds one file
    // see only this test's output.
    std::unique_ptr<QTemporaryDir> dir;
    // Emplaced by tests that change the memory budget and reset in cleanup, so no tuning carries
    // into the next test.
    std::optional<ScopedTuning> budget_tuning;
};

// The limit is in megabytes: 1024 for every test of the run.
void ExportTest::initTestCase()
{
    // Reading back the largest exports takes more than the reader allows by default.
    QImageReader::setAllocationLimit(1024);
}

void ExportTest::init()
{
    // Replacing the pointer removes the previous test's folder together with its files.
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
}

void ExportTest::cleanup()
{
    budget_tuning.reset();
}

void ExportTest::dialogsAsAPersonSeesThem()
{
    // The default window; the 192 x 192 file below shows its canvas is 64 x 64 at factor 3.
    const auto window = make_window();
    FileDialogSeen save;
    ScaleDialogSeen scale;
    const QString path = dir->filePath(QStringLiteral("look.png"));
    ModalDriver driver;
    // The save dialog and then the scale dialog, each read into its Seen struct before being
    // answered.
    driver.then(choose_file(&driver, path, &save)).then(choose_scale(&driver, 3, &scale));
    window->export_action->trigger();
    VERIFY_DIALOGS_DONE(driver);

    QCOMPARE(save.title, QStringLiteral("Save Image"));
    QCOMPARE(save.parent, window->editor);
    QCOMPARE(save.filters,
             QStringList({QStringLiteral("PNG Files (*.png)"),
                          QStringLiteral("JPEG Files (*.jpg *.jpeg)"),
                          QStringLiteral("All Files (*)")}));
    // With no export yet, the dialog opens in the working directory and proposes untitled there.
    QCOMPARE(save.directory, QDir::currentPath());
    QCOMPARE(save.selected, QStringList(QDir::current().filePath(QStringLiteral("untitled"))));

    QCOMPARE(scale.title, QStringLiteral("Scale Factor"));
    QCOMPARE(scale.label,
             QStringLiteral("Enter the scale factor (e.g., 1 for normal size, 20 for large):"));
    // The proposed scale is 1, ranging from 1 to 100 in steps of 1.
    QCOMPARE(scale.value, 1);
    QCOMPARE(scale.minimum, 1);
    QCOMPARE(scale.maximum, 100);
    QCOMPARE(scale.step, 1);

    QCOMPARE(QImage(path).size(), QSize(192, 192));
    // After a save, the editor remembers the chosen folder.
    QCOMPARE(window->editor->last_directory, dir->path());
}

// Every dialog and box the export shows, drawn exactly as when made without a parent: the
// window's style sheets stop at the area around the canvas.
void ExportTest::dialogsLookAsWithoutAParent()
{
    // The flash time is saved to restore at the end; with 0, the cursor stays shown in both the
    // dialog and its twin.
    const int flash = QApplication::cursorFlashTime();
    QApplication::setCursorFlashTime(0); // a cursor shown in both, not blinking in one
    const auto window = make_window();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get(), kOnlyAHangMs));
    // The folder is empty, so the first save dialog lists nothing.
    window->editor->last_directory = dir->path();
    QStringList unlike;

    // The save dialog over an empty folder, the scale dialog, and the box after it.
    ModalDriver cancelled;
    // Cancelled at the scale step; each of the three modals is compared with its twin before it is
    // answered.
    cancelled.then(compared(&unlike, choose_file(&cancelled, dir->filePath("cat"))))
        .then(compared(&unlike, choose_scale(&cancelled, 0)))
        .then(compared(&unlike, accept_message()));
    window->export_action->trigger();
    VERIFY_DIALOGS_DONE(cancelled);

    // The save dialog's question about replacing a file comes up inside its accept.
    QVERIFY(QImage(3, 3, QImage::Format_ARGB32).save(dir->filePath("cat.png")));
    // The replace question is modal inside the save dialog's accept, while the driver's action is
    // still running. A timer polling every 10 ms finds it, compares it and answers Yes.
    QTimer question;
    question.setInterval(10);
    QObject::connect(&question, &QTimer::timeout, [&question, &unlike] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        question.stop();
        const QString difference = unlike_its_twin(box);
        if (!difference.isEmpty())
            unlike.append(difference);
        box->button(QMessageBox::Yes)->click();
    });
    ModalDriver replaced;
    replaced
        .then([&](QWidget *modal) {
            // Started before choose_file accepts, since the question appears during that accept.
            question.start();
            choose_file(&replaced, dir->filePath("cat"))(modal);
        })
        .then(choose_scale(&replaced, 1));
    window->export_action->trigger();
    VERIFY_DIALOGS_DONE(replaced);
    // The timer stops only once it has found a box, so one still running means the question never
    // came.
    QVERIFY(!question.isActive());

    // The box for a name that writes nothing.
    ModalDriver refused;
    // cat.PNG, with its upper-case ending, writes nothing, so a box follows the save dialog with
    // no scale asked for.
    refused.then(choose_file(&refused, dir->filePath("cat.PNG")))
        .then(compared(&unlike, accept_message()));
    window->export_action->trigger();
    VERIFY_DIALOGS_DONE(refused);
    QApplication::setCursorFlashTime(flash);
    QVERIFY2(unlike.isEmpty(), qPrintable(unlike.join(u'\n')));
}

void ExportTest::pngBlocksAreExact_data()
{
    QTest::addColumn<int>("factor");
    // Factor 1 and the everyday 20 are checked as well.
    QTest::newRow("x1") << 1;
    QTest::newRow("x20") << 20;
    // Factors at which QImage::scaled(FastTransformation) misplaces columns of 64.
    QTest::newRow("x29") << 29;
    QTest::newRow("x33") << 33;
    QTest::newRow("x65") << 65;
    QTest::newRow("x100") << 100;
}

void ExportTest::pngBlocksAreExact()
{
    QFETCH(int, factor);
    const auto window = make_window();
    const QImage canvas = test_picture(64, 64);
    // One undo snapshot of the canvas, so an export that pushed or popped a snapshot would change
    // the count.
    put_picture(window->editor, canvas);
    window->editor->push_undo_snapshot();
    const QString path = dir->filePath(QStringLiteral("blocks.png"));

    ModalDriver driver;
    driver.then(choose_file(&driver, path)).then(choose_scale(&driver, factor));
    window->export_action->trigger();
    VERIFY_DIALOGS_DONE(driver);

    const QImage written(path);
    QVERIFY(!written.isNull());
    // The PNG must keep its alpha channel, since the canvas has transparent pixels.
    QVERIFY(written.hasAlphaChannel());
    const QString mismatch = block_mismatch(written, canvas, factor);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));

    // Export leaves the canvas as it was.
    QCOMPARE(window->editor->image, canvas);
    // Still one: the export added no undo step.
    QCOMPARE(window->editor->undo_stack.size(), 1);
}

void ExportTest::everyFactorIsExact()
{
    // A 64 x 2 editor keeps 100 exports quick; export_canvas is called directly, with no dialogs.
    PixelArtEditor editor(64, 2);
    const QImage canvas = test_picture(64, 2);
    put_picture(&editor, canvas);
    const QString path = dir->filePath(QStringLiteral("row.png"));
    for (int factor = 1; factor <= 100; ++factor) {
        // The same path is overwritten each time, so the file read back is the one just written.
        editor.export_canvas(path, factor);
        const QString mismatch = block_mismatch(QImage(path), canvas, factor);
        QVERIFY2(mismatch.isEmpty(),
                 qPrintable(QStringLiteral("x%1: %2").arg(factor).arg(mismatch)));
    }
}

void ExportTest::filesMatchTheToolkitsWriter_data()
{
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("factor");
    QTest::addColumn<QImage::Format>("picture_format");
    QTest::addColumn<qint64>("budget"); // bytes; 0 for the machine's
    QTest::addColumn<QString>("kind");
    const auto argb = QImage::Format_ARGB32;
    // Pictures on which libpng's heuristic takes each of the five filters for some rows.
    for (const QString &kind : {QStringLiteral("columns"), QStringLiteral("noise")}) {
        for (const int factor : {1, 4}) {
            QTest::addRow("png %s 40x30 x%d", qPrintable(kind), factor)
                << QByteArray("png") << QSize(40, 30) << factor << argb << qint64(0) << kind;
        }
    }
    // Each format gets the same rows: single pixels, odd sizes, long thin pictures, opaque and
    // premultiplied input, and one row with a tight budget.
    for (const QByteArray &format : {QByteArray("png"), QByteArray("jpeg")}) {
        const char *name = format.constData();
        QTest::addRow("%s 1x1 x1", name)
            << format << QSize(1, 1) << 1 << argb << qint64(0) << QString();
        QTest::addRow("%s 1x1 x100", name)
            << format << QSize(1, 1) << 100 << argb << qint64(0) << QString();
        QTest::addRow("%s 7x5 x3", name)
            << format << QSize(7, 5) << 3 << argb << qint64(0) << QString();
        QTest::addRow("%s 64x64 x16", name)
            << format << QSize(64, 64) << 16 << argb << qint64(0) << QString();
        QTest::addRow("%s 33x17 x100", name)
            << format << QSize(33, 17) << 100 << argb << qint64(0) << QString();
        QTest::addRow("%s 200x3 x50", name)
            << format << QSize(200, 3) << 50 << argb << qint64(0) << QString();
        QTest::addRow("%s 3x200 x9", name)
            << format << QSize(3, 200) << 9 << argb << qint64(0) << QString();
        QTest::addRow("%s opaque 40x30 x7", name)
            << format << QSize(40, 30) << 7 << QImage::Format_RGB32 << qint64(0) << QString();
        QTest::addRow("%s premultiplied 40x30 x5", name)
            << format << QSize(40, 30) << 5 << QImage::Format_ARGB32_Premultiplied << qint64(0)
            << QString();
        // The enlargement (26 MB) is far beyond the budget; the writer's rows fit exactly.
        QTest::addRow("%s 64x64 x40 in just the writer's room", name)
            << format << QSize(64, 64) << 40 << argb << writer_room(qint64(64) * 40) << QString();
    }
}

// The file's pixels are those of the file the toolkit's writer makes of the enlargement:
// the same for PNG, and for JPEG the same once decoded. PNG keeps its colour type and
// bit depth, at a size near the toolkit's.
void ExportTest::filesMatchTheToolkitsWriter()
{
    QFETCH(QByteArray, format);
    QFETCH(QSize, size);
    QFETCH(int, factor);
    QFETCH(QImage::Format, picture_format);
    QFETCH(qint64, budget);
    QFETCH(QString, kind);
    // Converted to the row's format, so the export also sees opaque and premultiplied input, not
    // only ARGB32.
    QImage canvas = test_picture(size.width(), size.height()).convertToFormat(picture_format);
    // Seed 5 keeps the column shades and the noise the same in every run; the shades are drawn
    // even when kind is empty.
    QRandomGenerator random(5);
    QList<int> column_shade;
    for (int x = 0; x < size.width(); ++x)
        column_shade.append(int(random.bounded(200)));
    // Skipped when kind is empty, which leaves test_picture's pattern. Shades run from 0 to 199
    // plus the row, so they stay under 229 for 30 rows and every channel stays in range.
    for (int y = 0; !kind.isEmpty() && y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            // Columns: each its own shade, one step lighter a row down.
            const int shade = column_shade.at(x) + y;
            canvas.setPixel(x, y,
                            kind == QLatin1String("columns")
                                ? qRgba(shade, shade / 2, 255 - shade, 255)
                                : qRgba(int(random.bounded(256)), int(random.bounded(256)),
                                        int(random.bounded(256)), int(random.bounded(256))));
        }
    }
    PixelArtEditor editor(size.width(), size.height());
    put_picture(&editor, canvas);
    // A budget of 0 is passed on as it is, meaning the machine's own; cleanup ends the tuning.
    budget_tuning.emplace([budget](Tuning &t) { t.picture_memory_budget = budget; });
    const QString path = dir->filePath(QStringLiteral("same.") + format);
    editor.export_canvas(path, factor);
    // A successful export shows no box, so nothing modal may be up after the call.
    QCOMPARE(QApplication::activeModalWidget(), nullptr);

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray ours = file.readAll();
    // Built from canvas after its conversion, so both files start from the same pixels.
    const QByteArray theirs = toolkit_file(canvas, factor, format);
    QVERIFY(!theirs.isEmpty());
    QCOMPARE(QImageReader(path).format(), format);
    const QImage ours_decoded = decoded(ours);
    const QImage theirs_decoded = decoded(theirs);
    // The decoded size must be the canvas times factor, and both files must decode to the same
    // image format.
    QCOMPARE(ours_decoded.size(), size * factor);
    QCOMPARE(ours_decoded.format(), theirs_decoded.format());
    // On a difference, the largest channel difference over all pixels is reported rather than a
    // bare mismatch.
    if (ours_decoded != theirs_decoded) {
        int largest = 0;
        for (int y = 0; y < ours_decoded.height(); ++y)
            for (int x = 0; x < ours_decoded.width(); ++x) {
                const QRgb a = ours_decoded.pixel(x, y);
                const QRgb b = theirs_decoded.pixel(x, y);
                largest = std::max({largest, qAbs(qRed(a) - qRed(b)), qAbs(qGreen(a) - qGreen(b)),
                                    qAbs(qBlue(a) - qBlue(b)), qAbs(qAlpha(a) - qAlpha(b))});
            }
        QFAIL(qPrintable(QStringLiteral("pixels differ, by up to %1").arg(largest)));
    }
    if (format == "png") {
        // Bit depth and colour type, bytes 24 and 25: in the header right after the size.
        QCOMPARE(ours.mid(24, 2).toHex(), theirs.mid(24, 2).toHex());
        // The export's file may be up to half again the toolkit's size: against 1000 bytes, up to
        // 1500.
        QVERIFY2(
            ours.size() <= theirs.size() * 3 / 2,
            qPrintable(QStringLiteral("%1 bytes against %2").arg(ours.size()).arg(theirs.size())));
    }
}

void ExportTest::jpegIsOverWhite_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("factor");
    // Factor 1 as well as 20 and 33, with both endings.
    QTest::newRow(".jpg x20") << "over-white.jpg" << 20;
    QTest::newRow(".jpeg x1") << "over-white.jpeg" << 1;
    QTest::newRow(".jpg x33") << "over-white.jpg" << 33;
}

void ExportTest::jpegIsOverWhite()
{
    QFETCH(QString, name);
    QFETCH(int, factor);
    // Quadrants: transparent | opaque blue
    //            half red    | opaque green
    QImage canvas(64, 64, QImage::Format_ARGB32);
    // The top-left quadrant stays fully transparent and should come out white.
    canvas.fill(Qt::transparent);
    const QRect top_right(32, 0, 32, 32);
    const QRect bottom_left(0, 32, 32, 32);
    const QRect bottom_right(32, 32, 32, 32);
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            if (top_right.contains(x, y))
                canvas.setPixel(x, y, qRgba(0, 0, 255, 255));
            else if (bottom_left.contains(x, y))
                canvas.setPixel(x, y, qRgba(255, 0, 0, 128));
            else if (bottom_right.contains(x, y))
                canvas.setPixel(x, y, qRgba(0, 128, 0, 255));
        }
    }
    const auto window = make_window();
    put_picture(window->editor, canvas);
    const QString path = dir->filePath(name);

    ModalDriver driver;
    driver.then(choose_file(&driver, path)).then(choose_scale(&driver, factor));
    window->export_action->trigger();
    VERIFY_DIALOGS_DONE(driver);

    QImageReader reader(path);
    QCOMPARE(reader.format(), QByteArray("jpeg"));
    const QImage written = reader.read();
    QCOMPARE(written.size(), QSize(64, 64) * factor);
    QVERIFY(!written.hasAlphaChannel());

    // Half-transparent red over white: 255 * 128/255 + 255 * (1 - 128/255).
    const QList<QPair<QPoint, QColor>> expected = {
        {QPoint(16, 16), QColor(255, 255, 255)},
        {QPoint(48, 16), QColor(0, 0, 255)},
        {QPoint(16, 48), QColor(255, 127, 127)},
        {QPoint(48, 48), QColor(0, 128, 0)},
    };
    for (const auto &[where, colour] : expected) {
        // where * factor is the top-left dot of that canvas pixel's block, inside one colour
        // quadrant: (16, 16) at factor 20 is (320, 320).
        const QRgb pixel = written.pixel(where * factor);
        // A tolerance of 6 a channel allows for JPEG's loss.
        QVERIFY2(near(pixel, colour, 6),
                 qPrintable(QStringLiteral("at canvas (%1, %2): %3")
                                .arg(where.x())
                                .arg(where.y())
                                .arg(describe(pixel))));
    }
}

void ExportTest::cancelledFileDialogDoesNothing()
{
    const auto window = make_window();
    ModalDriver driver;
    // An empty path cancels the save dialog.
    driver.then(choose_file(&driver, QString()));
    window->export_action->trigger();
    VERIFY_DIALOGS_DONE(driver);
    // No box follows a cancelled file dialog: the export's boxes are up before it returns.
    QCoreApplication::processEvents();
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    // A cancelled file dialog records no folder.
    QVERIFY(window->editor->last_directory.isEmpty());
}

void ExportTest::cancelledScaleKeepsChosenDirectory()
{
    const auto window = make_window();
    const QString path = dir->filePath(QStringLiteral("never.png"));
    QString text;
    QString title;
    ModalDriver driver;
    // The folder is chosen, the scale is cancelled, and then the Save Canceled box is answered.
    driver.then(choose_file(&driver, path))
        .then(choose_scale(&driver, 0))
        .then(accept_message(&text, &title));
    window->export_action->trigger();
    VERIFY_DIALOGS_DONE(driver);
    QCOMPARE(title, QStringLiteral("Save Canceled"));
    QCOMPARE(text, QStringLiteral("The save operation was canceled."));
    QVERIFY(!QFile::exists(path));
    // Nothing, not even a partial file, is left in the folder.
    QVERIFY(QDir(dir->path()).isEmpty());

    FileDialogSeen seen;
    ModalDriver again;
    again.then(choose_file(&again, QString(), &seen));
    window->export_action->trigger();
    QVERIFY2(again.done(), qPrintable(again.failures().join(u'\n')));
    // The folder chosen before the cancel is remembered and proposed, with untitled in it.
    QCOMPARE(seen.directory, dir->path());
    QCOMPARE(seen.selected, QStringList(dir->filePath(QStringLiteral("untitled"))));
}

void ExportTest::lastDirectoryBelongsToTheCanvas()
{
    const auto window = make_window();
    // A subfolder, so the remembered folder can be told apart from the temporary one.
    QVERIFY(QDir(dir->path()).mkdir(QStringLiteral("first")));
    const QString first = dir->filePath(QStringLiteral("first"));

    ModalDriver driver;
    driver.then(choose_file(&driver, first + QStringLiteral("/a.png")))
        .then(choose_scale(&driver, 1));
    window->export_action->trigger();
    VERIFY_DIALOGS_DONE(driver);
    QVERIFY(QFile::exists(first + QStringLiteral("/a.png")));

    FileDialogSeen seen;
    ModalDriver same_canvas;
    same_canvas.then(choose_file(&same_canvas, QString(), &seen));
    window->export_action->trigger();
    QVERIFY2(same_canvas.done(), qPrintable(same_canvas.failures().join(u'\n')));
    QCOMPARE(seen.directory, first);

    // A new canvas starts again in the working directory.
    ModalDriver replace;
    // Filling the new-canvas dialog with 8 x 8 replaces the canvas and clears the remembered
    // folder.
    replace.then(fill_new_canvas(QStringLiteral("8"), QStringLiteral("8")));
    window->new_action->trigger();
    QVERIFY2(replace.done(), qPrintable(replace.failures().join(u'\n')));
    QVERIFY(window->editor->last_directory.isEmpty());

    ModalDriver new_canvas;
    new_canvas.then(choose_file(&new_canvas, QString(), &seen));
    window->export_action->trigger();
    QVERIFY2(new_canvas.done(), qPrintable(new_canvas.failures().join(u'\n')));
    // Back in the working directory, still with the editor as parent.
    QCOMPARE(seen.directory, QDir::currentPath());
    QCOMPARE(seen.parent, window->editor);
}

void ExportTest::nameIsCheckedBeforeTheScale_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("filter"); // selected in the dialog; empty: the one it starts with
    QTest::addColumn<QString>("written"); // empty: nothing, said at once

    const QString png = QStringLiteral("PNG Files (*.png)");
    const QString jpeg = QStringLiteral("JPEG Files (*.jpg *.jpeg)");
    const QString all = QStringLiteral("All Files (*)");
    // Each row gives the name typed, the filter chosen and the one file expected. In these rows an
    // ending is added only from the PNG or JPEG filter, and only to a name with no dot. Only
    // lower-case endings are accepted, so cat.PNG, picture.JPG, picture.Jpeg, picture.bmp,
    // picture.png.txt and cat. all write nothing.
    QTest::newRow("proposed name") << "untitled" << QString() << "untitled.png";
    QTest::newRow("no ending, PNG") << "cat" << png << "cat.png";
    QTest::newRow("no ending, JPEG") << "cat" << jpeg << "cat.jpg";
    QTest::newRow("no ending, All Files") << "cat" << all << QString();
    QTest::newRow("jpeg ending, PNG") << "cat.jpeg" << png << "cat.jpeg";
    QTest::newRow("png ending, All Files") << "cat.png" << all << "cat.png";
    QTest::newRow("ending in a dot") << "cat." << png << QString();
    QTest::newRow("upper-case PNG") << "cat.PNG" << png << QString();
    QTest::newRow("upper-case JPG") << "picture.JPG" << jpeg << QString();
    QTest::newRow("mixed-case jpeg") << "picture.Jpeg" << QString() << QString();
    QTest::newRow("other type") << "picture.bmp" << png << QString();
    QTest::newRow("png not last") << "picture.png.txt" << png << QString();
}

// A name that writes nothing is said at once, with no scale asked for; a name typed
// without an ending takes the selected filter's, and nothing else is added to any name.
void ExportTest::nameIsCheckedBeforeTheScale()
{
    QFETCH(QString, typed);
    QFETCH(QString, filter);
    QFETCH(QString, written);
    const auto window = make_window();
    const QString path = dir->filePath(typed);
    BoxSeen box;
    ModalDriver driver;
    // The filter is selected before choose_file types the name, so the filter's ending is the one
    // added.
    driver.then([&driver, filter, path](QWidget *modal) {
        auto *dialog = qobject_cast<QFileDialog *>(modal);
        if (dialog && !filter.isEmpty())
            dialog->selectNameFilter(filter);
        choose_file(&driver, path)(modal);
    });
    // A refused name is followed at once by the box; otherwise the scale dialog comes and is
    // answered with 2.
    if (written.isEmpty())
        driver.then(read_box(&driver, &box));
    else
        driver.then(choose_scale(&driver, 2));
    window->export_action->trigger();
    VERIFY_DIALOGS_DONE(driver);

    // The folder is remembered even when nothing is written.
    QCOMPARE(window->editor->last_directory, dir->path());
    if (written.isEmpty()) {
        QCOMPARE(box.title, QStringLiteral("Nothing Exported"));
        QCOMPARE(box.text, QStringLiteral("Nothing was written to %1.").arg(path));
        QVERIFY(QDir(dir->path()).isEmpty());
        return;
    }
    // Exactly one file, with the name expected; 64 x 64 at factor 2 gives 128 x 128.
    QCOMPARE(QDir(dir->path()).entryList(QDir::Files), QStringList(written));
    QImageReader reader(dir->filePath(written));
    // The file's content must match its ending.
    QCOMPARE(reader.format(),
             written.endsWith(QLatin1String(".png")) ? QByteArray("png") : QByteArray("jpeg"));
    QCOMPARE(reader.size(), QSize(128, 128));
}

// The dialog asks about replacing the file that will be written, the name with its ending.
void ExportTest::replacingIsAskedForTheNameWithItsEnding()
{
    const auto window = make_window();
    const QString existing = dir->filePath(QStringLiteral("cat.png"));
    QVERIFY(QImage(3, 3, QImage::Format_ARGB32).save(existing));
    QString question;
    // The question comes while the dialog's accept runs, inside the driver's action.
    QTimer answer;
    // Polls every 10 ms and stops on the first box, so Yes is clicked once.
    answer.setInterval(10);
    QObject::connect(&answer, &QTimer::timeout, [&answer, &question] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        answer.stop();
        question = box->text();
        box->button(QMessageBox::Yes)->click();
    });
    ModalDriver driver;
    driver.then([&](QWidget *modal) {
        answer.start();
        // cat has no ending; the PNG filter the dialog starts with makes it cat.png, which already
        // exists.
        choose_file(&driver, dir->filePath(QStringLiteral("cat")))(modal);
    });
    driver.then(choose_scale(&driver, 2));
    window->export_action->trigger();
    VERIFY_DIALOGS_DONE(driver);

    // The question must name the file with its ending.
    QVERIFY2(question.contains(QLatin1String("cat.png")), qPrintable(question));
    // The old file was replaced by the 128 x 128 export.
    QCOMPARE(QImage(existing).size(), QSize(128, 128));
    QCOMPARE(QDir(dir->path()).entryList(QDir::Files), QStringList(QStringLiteral("cat.png")));
}

// A caller that does not answer the box, as a script or a test would not, still gets
// control back; the box stays up for the person at the screen.
void ExportTest::failureBoxDoesNotHoldUpTheCaller()
{
    const auto window = make_window();
    BoxSeen box;
    ModalDriver driver;
    driver.then(read_box(&driver, &box));
    // Called directly with an upper-case ending, which writes nothing; the box is left to the
    // driver.
    window->editor->export_canvas(dir->filePath(QStringLiteral("picture.PNG")), 2);
    // Back before anyone answered the box.
    QVERIFY(!driver.done());
    // Once events run, the driver reads and answers the box.
    VERIFY_DIALOGS_DONE(driver);
    QCOMPARE(box.text,
             QStringLiteral("Nothing was written to %1.").arg(dir->filePath("picture.PNG")));
    QVERIFY(QDir(dir->path()).isEmpty());
}

void ExportTest::unwritableFolderSaysSo()
{
    const auto window = make_window();
    // Two folders that do not exist, so the file cannot be created.
    const QString path = dir->filePath(QStringLiteral("missing/folder/picture.png"));
    BoxSeen box;
    ModalDriver driver;
    driver.then(read_box(&driver, &box));
    // Called directly, so only the failure box is driven.
    window->editor->export_canvas(path, 2);
    VERIFY_DIALOGS_DONE(driver);
    QCOMPARE(box.title, QStringLiteral("Export Failed"));
    QCOMPARE(box.text, QStringLiteral("Cannot write %1.").arg(path));
    // The informative text must give the system's reason, not a bare Unknown error.
    QVERIFY2(!box.informative.isEmpty() && box.informative != QStringLiteral("Unknown error"),
             qPrintable(box.informative));
    QVERIFY(!QFile::exists(path));
}

void ExportTest::failedWriteKeepsExistingPicture_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("png") << "kept.png";
    QTest::newRow("jpeg") << "kept.jpg";
}

// The file is written as it is encoded: a write failing part way stops the encoder.
void ExportTest::failedWriteKeepsExistingPicture()
{
    QFETCH(QString, name);
    const auto window = make_window();
    put_picture(window->editor, test_picture(64, 64));
    const QString path = dir->filePath(name);
    // A 4 x 4 red picture is already at the path; its bytes must survive the failed export.
    QImage earlier(4, 4, QImage::Format_ARGB32);
    earlier.fill(Qt::red);
    QVERIFY(earlier.save(path));
    QFile earlier_file(path);
    QVERIFY(earlier_file.open(QIODevice::ReadOnly));
    const QByteArray earlier_bytes = earlier_file.readAll();
    earlier_file.close();

    // A file size limit makes the write fail part way, as a full disk would.
    rlimit saved;
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // SIGXFSZ is ignored, so going past the limit makes the write fail with an error instead of
    // ending the process; the old handler is kept for restoring.
    const auto saved_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // The write of the 1280 x 1280 enlargement stops once the file reaches 4096 bytes.
    small.rlim_cur = 4096;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);

    BoxSeen box;
    ModalDriver driver;
    driver.then(read_box(&driver, &box));
    window->editor->export_canvas(path, 20);

    // Restored right after the export, before any check can fail and return with the limit still
    // set.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, saved_handler);
    VERIFY_DIALOGS_DONE(driver);
    QCOMPARE(box.text, QStringLiteral("Cannot write %1.").arg(path));
    QVERIFY2(!box.informative.isEmpty() && box.informative != QStringLiteral("Unknown error"),
             qPrintable(box.informative));

    QVERIFY(earlier_file.open(QIODevice::ReadOnly));
    QCOMPARE(earlier_file.readAll(), earlier_bytes);
    // Only the original name is listed, hidden files included, so no partial or temporary file is
    // left behind.
    QCOMPARE(QDir(dir->path()).entryList(QDir::Files | QDir::Hidden), QStringList(name));
}

void ExportTest::beyondALimitIsRefusedUpFront_data()
{
    QTest::addColumn<QString>("width");
    QTest::addColumn<QString>("height");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("factor");
    QTest::addColumn<qint64>("budget"); // bytes; 0 for the machine's
    QTest::addColumn<QString>("reason");
    const QString png_side
        = QStringLiteral("; a PNG file can be at most 1000000 pixels on a side.");
    const QString jpeg_side
        = QStringLiteral("; a JPEG file can be at most 65500 pixels on a side.");
    // Each row gives the canvas size as strings for make_window, the name, factor and budget, and
    // the reason expected in the box. A budget one byte below writer_room is refused: for 640
    // columns that is 4224639 bytes. For the side limits, 16384 * 100 = 1638400 and 10001 * 100 =
    // 1000100 pass 1000000, and 3853 * 17 = 65501 is one over 65500.
    QTest::newRow("the writer's rows one byte beyond the memory budget")
        << "64"
        << "64"
        << "big.png" << 10 << writer_room(640) - 1
        << "At scale 10 the picture would be 640 x 640 pixels, too large for memory.";
    QTest::newRow("jpeg rows one byte beyond the memory budget")
        << "50"
        << "2"
        << "big.jpg" << 100 << writer_room(5000) - 1
        << "At scale 100 the picture would be 5000 x 200 pixels, too large for memory.";
    QTest::newRow("png wider than libpng writes")
        << "16384"
        << "1"
        << "wide.png" << 100 << qint64(0)
        << "At scale 100 the picture would be 1638400 x 100 pixels" + png_side;
    QTest::newRow("png taller than libpng writes")
        << "1"
        << "10001"
        << "tall.png" << 100 << qint64(0)
        << "At scale 100 the picture would be 100 x 1000100 pixels" + png_side;
    QTest::newRow("jpeg one pixel wider than libjpeg writes")
        << "3853"
        << "1"
        << "wide.jpg" << 17 << qint64(0)
        << "At scale 17 the picture would be 65501 x 17 pixels" + jpeg_side;
    QTest::newRow("jpeg one pixel taller than libjpeg writes")
        << "1"
        << "3853"
        << "tall.jpeg" << 17 << qint64(0)
        << "At scale 17 the picture would be 17 x 65501 pixels" + jpeg_side;
    QTest::newRow("jpeg far beyond its side")
        << "1000"
        << "1"
        << "far.jpg" << 100 << qint64(0)
        << "At scale 100 the picture would be 100000 x 100 pixels" + jpeg_side;
}

// What the writer cannot write, or memory cannot hold, is refused before the enlargement
// is made, with the reason.
void ExportTest::beyondALimitIsRefusedUpFront()
{
    QFETCH(QString, width);
    QFETCH(QString, height);
    QFETCH(QString, name);
    QFETCH(int, factor);
    QFETCH(qint64, budget);
    QFETCH(QString, reason);
    // The canvas is made at the row's size before the budget is set.
    const auto window = make_window(width, height);
    budget_tuning.emplace([budget](Tuning &t) { t.picture_memory_budget = budget; });
    const QString path = dir->filePath(name);
    BoxSeen box;
    ModalDriver driver;
    // The save dialog, then the scale, then the failure box; the limits are checked only after the
    // scale is accepted.
    driver.then(choose_file(&driver, path))
        .then(choose_scale(&driver, factor))
        .then(read_box(&driver, &box));
    window->export_action->trigger();
    VERIFY_DIALOGS_DONE(driver);
    QCOMPARE(box.title, QStringLiteral("Export Failed"));
    QCOMPARE(box.text, QStringLiteral("Cannot write %1.").arg(path));
    QCOMPARE(box.informative, reason);
    // Refused before any writing, so the folder stays empty.
    QVERIFY(QDir(dir->path()).isEmpty());
}

void ExportTest::writesAtTheWritersLongestSide_data()
{
    QTest::addColumn<QString>("width");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("factor");
    // 655 * 100 = 65500 and 15625 * 64 = 1000000: exactly each writer's longest side, one canvas
    // row high, so factor rows tall.
    QTest::newRow("jpeg 65500 wide") << "655"
                                     << "longest.jpg" << 100;
    QTest::newRow("png 1000000 wide") << "15625"
                                      << "longest.png" << 64;
}

void ExportTest::writesAtTheWritersLongestSide()
{
    QFETCH(QString, width);
    QFETCH(QString, name);
    QFETCH(int, factor);
    const auto window = make_window(width, QStringLiteral("1"));
    // Filled directly on the image, since only the output size is checked.
    window->editor->image.fill(qRgba(200, 40, 40, 255));
    const QString path = dir->filePath(name);
    ModalDriver driver;
    driver.then(choose_file(&driver, path)).then(choose_scale(&driver, factor));
    window->export_action->trigger();
    VERIFY_DIALOGS_DONE(driver);
    // Nor is the progress left up, or a box: both would be up by now.
    QCoreApplication::processEvents();
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    // Only the size the reader reports is compared, not the pixels.
    QCOMPARE(QImageReader(path).size(), QSize(width.toInt() * factor, factor));
}

QTEST_MAIN(ExportTest)
#include "test_export.moc"
