/*
 * Checks PixelArtEditor without a main window. It covers the editor's starting fields, its scene
 * (a checkerboard item under the picture item, drawn at a scale of 10), sharp pixel display, tool
 * switching and Clear. It also covers taking over an opened RGB32 picture in place, and the undo
 * history kept within a byte budget. Most tests change `image` directly and then call
 * refresh_display so the pixmap item catches up. press_pixel instead goes through the viewport's
 * mouse handler, as a click would. OutputCapture collects what undo prints, one line per undo that
 * found an entry, so an empty capture shows an undo that did nothing.
 */
#include "canvas/canvas_pictures.h"
#include "canvas/editor.h"
#include "output_capture.h"

#include <QApplication>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QMouseEvent>
#include <QScrollBar>
#include <QtTest>

namespace {

// The two checker colours of the background: light squares where (x / 4 + y / 4) is even, mid
// where it is odd.
const QColor kLight(240, 240, 240);
const QColor kMid(200, 200, 200);

// Compares raw QRgb words, alpha included, so an opaque black pixel (0xff000000) does not match 0.
// An image with no pixels passes.
bool all_pixels_are(const QImage &image, QRgb value)
{
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) != value)
                return false;
        }
    }
    return true;
}

// Counts pixels whose word is not 0, that is, anything but fully transparent black.
int pixels_unlike_transparent(const QImage &image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            count += image.pixel(x, y) != 0;
    }
    return count;
}

// A picture that differs from every other one made with another seed.
QImage marked_picture(int width, int height, int seed)
{
    // The seed becomes the red channel, so it must lie in 0..255. Every pixel is opaque, and
    // different seeds never produce equal pictures.
    QImage picture(width, height, QImage::Format_ARGB32);
    picture.fill(QColor(seed, 0, 0));
    return picture;
}

// A press of the left button on canvas pixel (x, y), through the view's handler.
void press_pixel(PixelArtEditor *editor, int x, int y)
{
    // The 0.5 offset aims at the pixel's centre: at scale 10, pixel (3, 3) is scene point (3.5,
    // 3.5), five screen pixels inside its block, so rounding to a QPoint cannot land on a
    // neighbour. Only a press is sent, never a release.
    const QPoint at = editor->mapFromScene(QPointF(x + 0.5, y + 0.5));
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(at),
                      QPointF(editor->viewport()->mapToGlobal(at)), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(editor->viewport(), &press);
}

} // namespace

class CanvasModelTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initialState();
    void viewSetUp();
    void checkerboard_data();
    void checkerboard();
    void pixelsShowAsSharpBlocks();
    void toolSwitches();
    void clearKeepsEverythingButThePicture();
    void clearAfterOpenedPictureIsArgb();
    void openedOpaquePictureIsTakenOverInPlace();
    void undoWithEmptyHistoryDoesNothing();
    void undoRestoresNewestSnapshot();
    void clearThenUndoBringsBackTheClearedPicture();
    void clearCostsOnePictureWithinTheBudget_data();
    void clearCostsOnePictureWithinTheBudget();
    void snapshotsAreDeepCopies();
    void historyStaysWithinBudget();
};

void CanvasModelTest::initialState()
{
    PixelArtEditor editor(5, 3);
    QCOMPARE(editor.canvas_width, 5);
    QCOMPARE(editor.canvas_height, 3);
    QCOMPARE(editor.image.size(), QSize(5, 3));
    QCOMPARE(editor.image.format(), QImage::Format_ARGB32);
    QVERIFY(all_pixels_are(editor.image, 0));
    QCOMPARE(editor.current_color, QColor(0, 0, 0));
    QCOMPARE(editor.current_color.alpha(), 255);
    QVERIFY(editor.last_directory.isEmpty());
    QVERIFY(editor.undo_stack.isEmpty());
    QCOMPARE(editor.brush_size, 1);
    QCOMPARE(editor.states,
             QStringList({"draw_mode_on", "eraser_mode_on", "fill_mode_on", "grab_mode_on"}));
    QCOMPARE(editor.state, QStringLiteral("draw_mode_on"));
    QVERIFY(!editor.is_dragging);
    QCOMPARE(editor.last_mouse_pos, QPoint(0, 0));
    // The budget is only required to be positive here; tests that depend on it set it themselves.
    QVERIFY(editor.undo_budget_bytes > 0);
}

void CanvasModelTest::viewSetUp()
{
    PixelArtEditor editor(30, 20);
    QCOMPARE(editor.scene(), editor.canvas_scene);
    // The scene reaches 50 units past the canvas on every side: 30 + 2 * 50 = 130 wide and 20 + 2
    // * 50 = 120 high, starting at (-50, -50).
    QCOMPARE(editor.canvas_scene->sceneRect(), QRectF(-50, -50, 130, 120));
    QCOMPARE(editor.transformationAnchor(), QGraphicsView::NoAnchor);
    QCOMPARE(editor.resizeAnchor(), QGraphicsView::NoAnchor);
    QCOMPARE(editor.transform(), QTransform::fromScale(10, 10));
    // Without smooth pixmap transform, each canvas pixel is scaled to a flat block, which
    // pixelsShowAsSharpBlocks then checks on screen.
    QVERIFY(!(editor.renderHints() & QPainter::SmoothPixmapTransform));

    // Background first, the picture above it, both at the origin and unfiltered.
    const QList<QGraphicsItem *> bottom_to_top = editor.canvas_scene->items(Qt::AscendingOrder);
    QCOMPARE(bottom_to_top.size(), 2);
    QCOMPARE(bottom_to_top.at(0), editor.background_item);
    QCOMPARE(bottom_to_top.at(1), editor.pixmap_item);
    for (QGraphicsPixmapItem *item : {editor.background_item, editor.pixmap_item}) {
        QCOMPARE(item->pos(), QPointF(0, 0));
        QCOMPARE(item->transformationMode(), Qt::FastTransformation);
    }
    QCOMPARE(editor.background_item->pixmap().toImage(), editor.backgroundPixmap.toImage());
    QCOMPARE(editor.pixmap_item->pixmap().size(), QSize(30, 20));
}

void CanvasModelTest::checkerboard_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("1 x 1") << QSize(1, 1);
    QTest::newRow("6 x 6, cut squares") << QSize(6, 6);
    QTest::newRow("8 x 8, whole squares") << QSize(8, 8);
    QTest::newRow("13 x 5") << QSize(13, 5);
}

void CanvasModelTest::checkerboard()
{
    QFETCH(QSize, size);
    const QImage board
        = PixelArtEditor::create_checkerboard_pattern(size.width(), size.height()).toImage();
    QCOMPARE(board.size(), size);
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            // For example, in the 6 x 6 row, (4, 0) gives 1 + 0 = 1 and so mid, while (3, 5) gives
            // 0 + 1 = 1, also mid; squares at the right and bottom edges are cut short.
            const QColor expected = (x / 4 + y / 4) % 2 == 0 ? kLight : kMid;
            QCOMPARE(board.pixelColor(x, y), expected);
        }
    }
}

void CanvasModelTest::pixelsShowAsSharpBlocks()
{
    PixelArtEditor editor(8, 8);
    editor.resize(300, 300);
    editor.image.setPixelColor(2, 1, QColor(255, 0, 0));
    editor.refresh_display();
    editor.show();
    // The grab below needs a real window; without exposure the viewport would not have been
    // painted.
    QVERIFY(QTest::qWaitForWindowExposed(&editor));
    // Scrolling 400 screen pixels from the minimum moves 40 scene units at scale 10. This brings
    // the canvas out of the 50-unit margin and into the 300 x 300 viewport.
    editor.horizontalScrollBar()->setValue(editor.horizontalScrollBar()->minimum() + 400);
    editor.verticalScrollBar()->setValue(editor.verticalScrollBar()->minimum() + 400);

    const QImage shown = editor.viewport()->grab().toImage();
    const QPoint corner = editor.mapFromScene(QPointF(2, 1));
    // Every screen pixel of the 10 x 10 block is the canvas pixel, and so are its edges.
    for (int dy = 0; dy < 10; ++dy) {
        for (int dx = 0; dx < 10; ++dx)
            QCOMPARE(shown.pixelColor(corner + QPoint(dx, dy)), QColor(255, 0, 0));
    }
    // Pixel (2, 1) lies in the first checker square, so its transparent neighbours on either side
    // show the light grey.
    QCOMPARE(shown.pixelColor(corner + QPoint(-1, 5)), kLight);
    QCOMPARE(shown.pixelColor(corner + QPoint(10, 5)), kLight);
    // Checker squares are 40 x 40 screen pixels: light, then mid from scene x = 4.
    const QPoint mid_square = editor.mapFromScene(QPointF(4, 0));
    QCOMPARE(shown.pixelColor(mid_square + QPoint(0, 0)), kMid);
    // Scene x = 4 is canvas pixel 4, the start of the second 4-pixel square: 4 * 10 = 40 screen
    // pixels wide.
    QCOMPARE(shown.pixelColor(mid_square + QPoint(-1, 0)), kLight);
}

void CanvasModelTest::toolSwitches()
{
    PixelArtEditor editor(4, 4);
    const QList<std::pair<void (PixelArtEditor::*)(), QString>> switches = {
        {&PixelArtEditor::eraser_switch, "eraser_mode_on"},
        {&PixelArtEditor::fill_switch, "fill_mode_on"},
        {&PixelArtEditor::grab_switch, "grab_mode_on"},
        {&PixelArtEditor::grab_switch, "grab_mode_on"},
        {&PixelArtEditor::draw_switch, "draw_mode_on"},
    };
    for (const auto &[tool_switch, name] : switches) {
        (editor.*tool_switch)();
        QCOMPARE(editor.state, name);
    }
}

void CanvasModelTest::clearKeepsEverythingButThePicture()
{
    PixelArtEditor editor(6, 4);
    // Painted through the handlers, so that the display shows it before the clear.
    editor.set_brush_size(20);
    editor.current_color = QColor(1, 2, 3);
    const QPoint middle = editor.mapFromScene(QPointF(3, 2));
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(middle),
                      QPointF(editor.viewport()->mapToGlobal(middle)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(editor.viewport(), &press);
    QVERIFY(all_pixels_are(editor.image, qRgb(1, 2, 3)));
    QVERIFY(all_pixels_are(
        editor.pixmap_item->pixmap().toImage().convertToFormat(QImage::Format_ARGB32),
        qRgb(1, 2, 3)));
    editor.eraser_switch();
    editor.current_color = QColor(255, 0, 0);
    editor.set_brush_size(7);
    editor.last_directory = QStringLiteral("/tmp");
    editor.scale(1.1, 1.1);
    const QTransform zoom = editor.transform();

    editor.clear_canvas();

    QCOMPARE(editor.image.size(), QSize(6, 4));
    QCOMPARE(editor.image.format(), QImage::Format_ARGB32);
    QVERIFY(all_pixels_are(editor.image, 0));
    QVERIFY(all_pixels_are(
        editor.pixmap_item->pixmap().toImage().convertToFormat(QImage::Format_ARGB32), 0));
    // Clear pushes the picture it wipes, on top of the stroke's entry, so it can be undone like a
    // stroke.
    QCOMPARE(editor.undo_stack.size(), 2); // the stroke and the Clear
    QCOMPARE(editor.state, QStringLiteral("eraser_mode_on"));
    QCOMPARE(editor.current_color, QColor(255, 0, 0));
    QCOMPARE(editor.brush_size, 7);
    QCOMPARE(editor.last_directory, QStringLiteral("/tmp"));
    QCOMPARE(editor.transform(), zoom);
}

void CanvasModelTest::clearAfterOpenedPictureIsArgb()
{
    PixelArtEditor editor(3, 2);
    // The picture is replaced from outside with an RGB32 one, as an opened file might be. The
    // check is that Clear starts over in ARGB32 with transparent pixels, rather than filling the
    // old format.
    editor.image = QImage(3, 2, QImage::Format_RGB32);
    editor.image.fill(Qt::green);
    editor.refresh_display();
    editor.clear_canvas();
    QCOMPARE(editor.image.format(), QImage::Format_ARGB32);
    QCOMPARE(editor.image.size(), QSize(3, 2));
    QVERIFY(all_pixels_are(editor.image, 0));
}

// 32-bit RGB becomes the canvas's 32-bit ARGB in the same memory, opaque even where its
// unused alpha byte held something else.
void CanvasModelTest::openedOpaquePictureIsTakenOverInPlace()
{
    QImage picture(7, 3, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y) {
        auto *row = reinterpret_cast<quint32 *>(picture.scanLine(y));
        for (int x = 0; x < picture.width(); ++x)
            row[x] = (quint32(x * 40) << 24) | (quint32(x * 30) << 16) | (quint32(y * 70) << 8) | 9;
    }
    picture.setDotsPerMeterX(5906);
    // Taken before the move, so that the pointer comparison below shows the pixel buffer was
    // reused and not copied.
    const uchar *pixels = picture.constBits();
    CanvasPictures pictures;
    QVERIFY(build_opened_canvas(std::move(picture), nullptr, &pictures));
    QCOMPARE(pictures.image.constBits(), pixels);
    QCOMPARE(pictures.image.format(), QImage::Format_ARGB32);
    QCOMPARE(pictures.image.dotsPerMeterX(), 5906);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 7; ++x)
            QCOMPARE(pictures.image.pixel(x, y), qRgb(x * 30, y * 70, 9));
    }
    PixelArtEditor editor(std::move(pictures));
    // The pixmap built by the editor shows the same converted pixel.
    QCOMPARE(editor.pixmap_item->pixmap().toImage().pixel(6, 2), qRgb(180, 140, 9));
}

void CanvasModelTest::undoWithEmptyHistoryDoesNothing()
{
    PixelArtEditor editor(4, 4);
    editor.image.fill(QColor(9, 9, 9));
    const QImage before = editor.image.copy();
    OutputCapture out;
    editor.undo();
    // An undo with no history prints nothing and leaves the picture alone.
    QCOMPARE(out.text(), QByteArray());
    QCOMPARE(editor.image, before);
}

void CanvasModelTest::undoRestoresNewestSnapshot()
{
    PixelArtEditor editor(4, 4);
    editor.image = marked_picture(4, 4, 1);
    editor.push_undo_snapshot();
    editor.image = marked_picture(4, 4, 2);
    // The snapshot pushed last (seed 2) must come back first.
    editor.push_undo_snapshot();
    editor.image = marked_picture(4, 4, 3);
    editor.refresh_display();

    OutputCapture out;
    editor.undo();
    QCOMPARE(editor.image, marked_picture(4, 4, 2));
    QCOMPARE(editor.pixmap_item->pixmap().toImage().convertToFormat(QImage::Format_ARGB32),
             marked_picture(4, 4, 2));
    editor.undo();
    QCOMPARE(editor.image, marked_picture(4, 4, 1));
    // The third undo finds the history empty, so it prints no third line and keeps seed 1.
    editor.undo();
    QCOMPARE(editor.image, marked_picture(4, 4, 1));
    QCOMPARE(out.text(), QByteArray("you pressed undo\nyou pressed undo\n"));
    QVERIFY(editor.undo_stack.isEmpty());
}

void CanvasModelTest::clearThenUndoBringsBackTheClearedPicture()
{
    PixelArtEditor editor(4, 4);
    editor.image = marked_picture(4, 4, 1); // before the last stroke
    editor.push_undo_snapshot();
    editor.image = marked_picture(4, 4, 2); // the stroke
    editor.refresh_display();
    // Clear records the picture it replaces (seed 2), so the first undo brings that back before
    // the older snapshot.
    editor.clear_canvas();
    QVERIFY(all_pixels_are(editor.image, 0));
    OutputCapture out;
    editor.undo();
    QCOMPARE(editor.image, marked_picture(4, 4, 2));
    QCOMPARE(editor.pixmap_item->pixmap().toImage().convertToFormat(QImage::Format_ARGB32),
             marked_picture(4, 4, 2));
    editor.undo();
    QCOMPARE(editor.image, marked_picture(4, 4, 1));
    QCOMPARE(out.text(), QByteArray("you pressed undo\n").repeated(2));
    QVERIFY(editor.undo_stack.isEmpty());
}

void CanvasModelTest::clearCostsOnePictureWithinTheBudget_data()
{
    // A 64 x 64 picture holds 16 KB; the dot's entry holds one 32 x 32 tile, 4 KB.
    constexpr qint64 kPicture = qint64(64) * 64 * 4;
    QTest::addColumn<qint64>("budget");
    QTest::addColumn<int>("kept");
    // 65536 bytes hold both the 16 KB Clear entry and the 4 KB dot entry.
    QTest::newRow("room for the dot and the Clear") << 4 * kPicture << 2;
    // 16896 bytes hold the Clear entry with up to 512 bytes over, but adding the 4 KB dot entry
    // would reach 20480, so the dot's entry is dropped.
    QTest::newRow("room for the Clear alone") << kPicture + 512 << 1;
    // 16383 bytes cannot hold even the Clear entry, so the history ends up empty.
    QTest::newRow("one byte short of the Clear") << kPicture - 1 << 0;
}

void CanvasModelTest::clearCostsOnePictureWithinTheBudget()
{
    QFETCH(qint64, budget);
    QFETCH(int, kept);
    PixelArtEditor editor(64, 64);
    editor.undo_budget_bytes = budget;
    // The press records an entry for the dot before painting it.
    press_pixel(&editor, 3, 3);
    const QImage dotted = editor.image.copy();
    // The buffer's address is kept to show below that Undo returns this very memory, moved into
    // the history by Clear and not copied.
    const uchar *const dotted_bits = editor.image.constBits();
    const qint64 held_before = editor.undo_stack.bytes_held();

    editor.clear_canvas();

    QCOMPARE(editor.undo_stack.size(), kept);
    if (kept == 2) {
        // The picture itself, kept whole and counted once: no copy beside it.
        const qint64 cost = editor.undo_stack.bytes_held() - held_before;
        QVERIFY2(cost >= dotted.sizeInBytes() && cost <= dotted.sizeInBytes() + 512,
                 qPrintable(QString::number(cost)));
    }
    OutputCapture out;
    editor.undo();
    if (kept == 0) {
        // Nothing was kept, so Undo neither prints nor changes the cleared picture.
        QVERIFY(all_pixels_are(editor.image, 0));
        QCOMPARE(out.text(), QByteArray());
        return;
    }
    QCOMPARE(editor.image, dotted);
    QCOMPARE(editor.image.constBits(), dotted_bits);
    editor.undo();
    // With both entries kept, the second undo goes back to the blank canvas. With only the Clear
    // kept, the history is empty, so the dot's single pixel stays.
    QCOMPARE(pixels_unlike_transparent(editor.image), kept == 2 ? 0 : 1);
    QCOMPARE(out.text(), QByteArray("you pressed undo\n").repeated(kept));
}

void CanvasModelTest::snapshotsAreDeepCopies()
{
    // A change made straight into the picture, past the painting tools, still cannot
    // reach what Undo brings back.
    PixelArtEditor editor(4, 4);
    // Pushed while the picture is all transparent.
    editor.push_undo_snapshot();
    editor.image.setPixelColor(1, 1, Qt::red);
    OutputCapture out;
    editor.undo();
    QCOMPARE(out.text(), QByteArray("you pressed undo\n"));
    // Only a deep copy explains the pixel coming back transparent after it was changed in place.
    QCOMPARE(editor.image.pixel(1, 1), QRgb(0));
}

void CanvasModelTest::historyStaysWithinBudget()
{
    PixelArtEditor editor(16, 16);
    // Room for exactly three 16 x 16 pictures (1024 bytes each).
    editor.undo_budget_bytes = 3 * editor.image.sizeInBytes();
    for (int seed = 1; seed <= 5; ++seed) {
        editor.image = marked_picture(16, 16, seed);
        editor.push_undo_snapshot();
    }
    // Each picture was replaced from outside, so each entry holds a whole one; the
    // newest has not been changed yet and shares the picture. The oldest went first.
    QCOMPARE(editor.undo_stack.size(), 3);
    qint64 held = 0;
    for (int i = 0; i < editor.undo_stack.size(); ++i)
        held += editor.undo_stack.entry_bytes(i);
    // The total the stack reports must equal the sum of its entries, so no bytes are counted twice
    // or lost.
    QCOMPARE(editor.undo_stack.bytes_held(), held);
    QVERIFY(held <= editor.undo_budget_bytes);
    // Replacing the picture means the newest entry no longer shares it, and undoing brings seeds
    // 5, 4, 3 back in that order.
    editor.image = marked_picture(16, 16, 6);
    OutputCapture out;
    for (int seed = 5; seed >= 3; --seed) {
        editor.undo();
        QCOMPARE(editor.image, marked_picture(16, 16, seed));
    }
    QVERIFY(editor.undo_stack.isEmpty());
    QCOMPARE(out.text(), QByteArray("you pressed undo\n").repeated(3));

    // A budget below what one entry holds keeps none.
    editor.undo_budget_bytes = 1;
    editor.push_undo_snapshot();
    QVERIFY(editor.undo_stack.isEmpty());
}

QTEST_MAIN(CanvasModelTest)
#include "test_canvas_model.moc"
