/*
 * A Qt Test suite that drives a PixelArtEditor through synthetic mouse events sent to its
 * viewport, then checks the painted picture, the undo history and the pixmap on screen. The Canvas
 * helper owns one editor and shows it centred. It turns canvas coordinates into view positions and
 * renders the picture as rows of text for easy comparison. Free helpers work out expected results
 * on their own: pressed_dot records the brush footprint, whole_walk walks a Bresenham line, stamp
 * blends dots into a reference image with QPainter, and random_line makes seeded lines that mostly
 * cross a rectangle. Each test builds a fresh Canvas, picks a tool, size and colour, and sends
 * press, move and release. It then compares the result against expected art or a reference image,
 * often followed by undo and a display check.
 */
#include "canvas/canvas_pictures.h"
#include "canvas/editor.h"
#include "core/line_walk.h"
#include "output_capture.h"

#include <QApplication>
#include <QGraphicsPixmapItem>
#include <QMouseEvent>
#include <QPainter>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <memory>

namespace {

// The ink every Canvas starts with. art() maps exactly this RGBA value to '#', so a test that
// paints with another colour must compare images rather than art.
const QColor kInk(200, 30, 40);

// A bare canvas on screen, fed through the viewport like a real mouse.
class Canvas
{
public:
    Canvas(int width, int height)
        : Canvas(std::make_unique<PixelArtEditor>(width, height))
    { }
    // A canvas made for a picture as File > Open makes it.
    explicit Canvas(const QImage &opened)
        : Canvas(std::make_unique<PixelArtEditor>(opened_pictures(opened)))
    { }
    // Takes ownership of the editor. The resize and show give the viewport real geometry before
    // mapFromScene and mapToGlobal are used. Centring on the middle keeps a small canvas fully in
    // view. The ink is set after construction, so it replaces whatever colour the editor starts
    // with.
    explicit Canvas(std::unique_ptr<PixelArtEditor> made)
        : editor(std::move(made))
    {
        editor->resize(420, 420);
        editor->show();
        editor->centerOn(editor->canvas_width / 2.0, editor->canvas_height / 2.0);
        editor->current_color = kInk;
    }

    // Passes a deep copy, so nothing build_opened_canvas does to its input reaches the caller's
    // image.
    static CanvasPictures opened_pictures(const QImage &picture)
    {
        CanvasPictures pictures;
        build_opened_canvas(picture.copy(), nullptr, &pictures);
        return pictures;
    }

    // View position of a scene point; at the starting zoom these land exactly.
    QPoint at(qreal x, qreal y) const { return editor->mapFromScene(QPointF(x, y)); }
    // A point inside canvas pixel (x, y), which truncation toward zero brings back.
    QPoint pixel(int x, int y) const
    {
        // Adding 0.5 aims at the middle of the pixel. Negative columns subtract 0.5 instead,
        // because int() truncates toward zero. For example, pixel -1 becomes scene -1.5, which
        // truncates back to -1. Adding 0.5 would give -0.5, which truncates to 0.
        return at(x < 0 ? x - 0.5 : x + 0.5, y < 0 ? y - 0.5 : y + 0.5);
    }

    // Press and release carry the changing button as both the event button and, for a press, the
    // held set. This follows Qt's convention.
    void press(const QPoint &pos, Qt::MouseButton button = Qt::LeftButton)
    {
        send(QEvent::MouseButtonPress, pos, button, button);
    }
    // Moves report no changing button, only the buttons still held, which a test may set to a
    // non-left button.
    void move(const QPoint &pos, Qt::MouseButtons held = Qt::LeftButton)
    {
        send(QEvent::MouseMove, pos, Qt::NoButton, held);
    }
    // After a release no button is held any more.
    void release(const QPoint &pos, Qt::MouseButton button = Qt::LeftButton)
    {
        send(QEvent::MouseButtonRelease, pos, button, Qt::NoButton);
    }
    void double_click(const QPoint &pos)
    {
        send(QEvent::MouseButtonDblClick, pos, Qt::LeftButton, Qt::LeftButton);
    }

    // Events go to the viewport, where a QGraphicsView receives its mouse input. sendEvent
    // delivers synchronously, so editor state can be checked right after each call.
    void send(QEvent::Type type, const QPoint &pos, Qt::MouseButton button,
              Qt::MouseButtons buttons)
    {
        QMouseEvent event(type, QPointF(pos), QPointF(editor->viewport()->mapToGlobal(pos)), button,
                          buttons, Qt::NoModifier);
        QApplication::sendEvent(editor->viewport(), &event);
    }

    // The picture as rows of text: '.' fully transparent, '#' the ink, '?' anything else.
    QStringList art() const
    {
        // Only the exact values 0 and kInk are recognised. A transparent pixel with nonzero colour
        // bits, or a blended ink, shows as '?'.
        QStringList rows;
        for (int y = 0; y < editor->image.height(); ++y) {
            QString row;
            for (int x = 0; x < editor->image.width(); ++x) {
                const QRgb pixel = editor->image.pixel(x, y);
                row += pixel == 0 ? QLatin1Char('.')
                                  : (pixel == kInk.rgba() ? QLatin1Char('#') : QLatin1Char('?'));
            }
            rows << row;
        }
        return rows;
    }

    // Draws art ('#' ink, 'x' opaque blue, anything else transparent) into the picture.
    void set_art(const QStringList &rows)
    {
        // Rows may be shorter or fewer than the picture. Pixels they don't cover keep their old
        // values.
        for (int y = 0; y < rows.size(); ++y) {
            for (int x = 0; x < rows.at(y).size(); ++x) {
                const QChar c = rows.at(y).at(x);
                editor->image.setPixel(x, y,
                                       c == QLatin1Char('#')       ? kInk.rgba()
                                           : c == QLatin1Char('x') ? qRgb(0, 0, 255)
                                                                   : 0u);
            }
        }
        // The pixels were written straight into the image, so the display has to be rebuilt to
        // match.
        editor->refresh_display();
    }

    // What is on screen must show the pixels of the whole picture converted; the
    // pixmap's format may differ.
    bool display_matches() const
    {
        // The expected side also goes through QPixmap::fromImage, so any loss in that conversion
        // applies to both sides equally.
        return editor->pixmap_item->pixmap().toImage().convertToFormat(QImage::Format_ARGB32)
            == QPixmap::fromImage(editor->image).toImage().convertToFormat(QImage::Format_ARGB32);
    }

    // Held by unique_ptr, so a Canvas can be moved but never copied;
    // eraserClearsToTransparentBlack relies on this.
    std::unique_ptr<PixelArtEditor> editor;
};

// Gives `height` rows of `width` dots. A zero or negative height gives an empty list instead of
// failing in the QList constructor.
QStringList blank(int width, int height)
{
    return QStringList(height > 0 ? QList<QString>(height, QString(width, QLatin1Char('.')))
                                  : QList<QString>());
}

// The pixels a press with the brush paints, as offsets from the pressed pixel: seen once
// on a canvas of its own, in opaque ink.
QList<QPoint> pressed_dot(int size)
{
    // The side leaves room for the dot on every side. For example, size 5 gives a 13-pixel side
    // with its centre at 6. The canvas is fresh and the ink opaque, so every pixel equal to kInk
    // belongs to the dot.
    const int side = 2 * size + 3;
    const int centre = side / 2;
    Canvas canvas(side, side);
    canvas.editor->set_brush_size(size);
    canvas.press(canvas.pixel(centre, centre));
    canvas.release(canvas.pixel(centre, centre));
    QList<QPoint> dot;
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            if (canvas.editor->image.pixel(x, y) == kInk.rgba())
                dot.append(QPoint(x - centre, y - centre));
        }
    }
    return dot;
}

// The dot stamped at `at` in ink over what the picture holds, as the painter's default
// blending puts it.
void stamp(QPainter &painter, const QList<QPoint> &dot, const QPoint &at, const QColor &ink)
{
    // Each 1x1 fillRect uses the painter's default SourceOver blending, so translucent ink darkens
    // a pixel stamped twice. QPainter clips offsets that fall outside the image.
    for (const QPoint &offset : dot)
        painter.fillRect(QRect(at + offset, QSize(1, 1)), ink);
}

// The brush's Bresenham walk taken step by step over its whole length, keeping the pixels
// inside kept (all of them without it).
QList<QPoint> whole_walk(const QPoint &from, const QPoint &to, const QRect &kept = QRect())
{
    // err tracks the distance from the ideal line and decides whether x, y or both step. For
    // example, from (0,0) to (5,2): dx=5, dy=2, err=3. The visited pixels are (0,0), (1,0), (2,1),
    // (3,1), (4,2), (5,2), which is the "shallow" art in dragStampsBresenhamLine_data. The loop
    // ends only on reaching `to`, so very long lines take as many steps as their longer axis.
    QList<QPoint> pixels;
    int x = from.x();
    int y = from.y();
    const int dx = qAbs(to.x() - x);
    const int dy = qAbs(to.y() - y);
    const int sx = x < to.x() ? 1 : -1;
    const int sy = y < to.y() ? 1 : -1;
    int err = dx - dy;
    for (;;) {
        // A null rectangle means no clipping. Pixels outside `kept` are still walked, just not
        // recorded.
        if (kept.isNull() || kept.contains(x, y))
            pixels.append(QPoint(x, y));
        if (x == to.x() && y == to.y())
            return pixels;
        const int e2 = 2 * err;
        if (e2 > -dy) {
            err -= dy;
            x += sx;
        }
        if (e2 < dx) {
            err += dx;
            y += sy;
        }
    }
}

// A line between two points up to `reach` away from the canvas, passing near a point of
// it more often than not.
QPair<QPoint, QPoint> random_line(QRandomGenerator &random, const QRect &canvas, int reach)
{
    // bounded's upper limit is exclusive, hence the +1, so both ends of the reach are included.
    const QPoint from(random.bounded(canvas.left() - reach, canvas.right() + reach + 1),
                      random.bounded(canvas.top() - reach, canvas.bottom() + reach + 1));
    // One line in four has two independent ends and may miss the canvas entirely.
    if (random.bounded(4) == 0)
        return {from,
                QPoint(random.bounded(canvas.left() - reach, canvas.right() + reach + 1),
                       random.bounded(canvas.top() - reach, canvas.bottom() + reach + 1))};
    // Through a point on or just off the canvas, on to the far side.
    const QPoint through(random.bounded(canvas.left() - 3, canvas.right() + 4),
                         random.bounded(canvas.top() - 3, canvas.bottom() + 4));
    // The far end is `from` reflected through `through` and then nudged by up to 2 pixels. The
    // line therefore passes within about a pixel of a point that lies no more than 3 pixels off
    // the canvas.
    const QPoint jitter(random.bounded(-2, 3), random.bounded(-2, 3));
    return {from, 2 * through - from + jitter};
}

} // namespace

// Each private slot is a QtTest case, and each `_data` slot supplies the rows for its namesake.
class PaintingTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void pressStampsOneDot_data();
    void pressStampsOneDot();
    void dragStampsBresenhamLine_data();
    void dragStampsBresenhamLine();
    void dragFromFarOffTheCanvas();
    void walkInsideIsTheWholeWalkClipped_data();
    void walkInsideIsTheWholeWalkClipped();
    void dragStampsTheWholeWalkAtEveryBrushSize_data();
    void dragStampsTheWholeWalkAtEveryBrushSize();
    void longMovesShowWhatTheyPaint_data();
    void longMovesShowWhatTheyPaint();
    void wideDotsAreRound_data();
    void wideDotsAreRound();
    void eraserClearsToTransparentBlack_data();
    void eraserClearsToTransparentBlack();
    void fillPress_data();
    void fillPress();
    void fillWithSeedColourStillTakesSnapshot();
    void fillDragIsUndoneAtOnce();
    void otherButtonsChangeNothing_data();
    void otherButtonsChangeNothing();
    void doubleClickTakesNoSecondSnapshot();
    void grabToolPansByPointerDelta_data();
    void grabToolPansByPointerDelta();
    void displayFollowsEveryChange();
    void strokeUpdatesDisplayInPlace();
    void undoIsExactAroundChangesMadeElsewhere();
};

void PaintingTest::pressStampsOneDot_data()
{
    // Positions are given in the scene and converted with at() rather than pixel(), so their
    // fractions reach the editor unchanged.
    QTest::addColumn<QPointF>("scene_pos");
    QTest::addColumn<int>("size");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("one pixel") << QPointF(3.5, 2.5) << 1
                               << QStringList {"......", "......", "...#..", "......"};
    QTest::newRow("3.9 truncates to 3")
        << QPointF(3.9, 1.9) << 1 << QStringList {"......", "...#..", "......", "......"};
    // -0.5 truncates toward zero to column 0, so it still paints inside. -1.5 truncates to -1,
    // which is off the canvas for a one-pixel dot.
    QTest::newRow("half a pixel left of the canvas")
        << QPointF(-0.5, 2.5) << 1 << QStringList {"......", "......", "#.....", "......"};
    QTest::newRow("one and a half pixels left of the canvas")
        << QPointF(-1.5, 2.5) << 1 << blank(6, 4);
    // Truncated to column -1, a dot of 5 still reaches columns 0 and 1.
    QTest::newRow("wide dot just outside reaches in")
        << QPointF(-1.5, 2.5) << 5 << QStringList {"#.....", "##....", "##....", "##...."};
}

void PaintingTest::pressStampsOneDot()
{
    QFETCH(QPointF, scene_pos);
    QFETCH(int, size);
    QFETCH(QStringList, expected);

    Canvas canvas(6, 4);
    canvas.editor->set_brush_size(size);
    // A deep copy, so later painting cannot change this reference through shared image data.
    const QImage before = canvas.editor->image.copy();
    const QPoint pos = canvas.at(scene_pos.x(), scene_pos.y());
    canvas.press(pos);

    QCOMPARE(canvas.art(), expected);
    // The snapshot is already taken on press, before any release.
    QCOMPARE(canvas.editor->undo_stack.size(), 1);
    QCOMPARE(canvas.editor->last_mouse_pos, pos);
    canvas.release(pos);
    // A release adds no second entry.
    QCOMPARE(canvas.editor->undo_stack.size(), 1);
    QVERIFY(canvas.display_matches());
    // One entry, for the picture as it was before the dot.
    OutputCapture out;
    canvas.editor->undo();
    // Undo writes this message to standard output, captured here.
    QCOMPARE(out.text(), QByteArray("you pressed undo\n"));
    QCOMPARE(canvas.editor->image, before);
    QVERIFY(canvas.display_matches());
}

void PaintingTest::dragStampsBresenhamLine_data()
{
    QTest::addColumn<QPoint>("from");
    QTest::addColumn<QPoint>("to");
    QTest::addColumn<int>("size");
    QTest::addColumn<QStringList>("expected");

    // The same pixels are expected in both directions, so the walk must not depend on which end is
    // pressed.
    const QStringList shallow {"##......", "..##....", "....##..", "........",
                               "........", "........", "........", "........"};
    QTest::newRow("(0,0) to (5,2)") << QPoint(0, 0) << QPoint(5, 2) << 1 << shallow;
    QTest::newRow("(5,2) to (0,0)") << QPoint(5, 2) << QPoint(0, 0) << 1 << shallow;
    QTest::newRow("(2,5) to (2,1)") << QPoint(2, 5) << QPoint(2, 1) << 1
                                    << QStringList {"........", "..#.....", "..#.....", "..#.....",
                                                    "..#.....", "..#.....", "........", "........"};
    // Only column 7 and rows up to 7 exist, so the part of the line beyond the canvas is dropped.
    QTest::newRow("steep, leaving the canvas")
        << QPoint(6, 4) << QPoint(8, 9) << 1
        << QStringList {"........", "........", "........", "........",
                        "......#.", "......#.", ".......#", ".......#"};
    // The press at column -1 reaches in; the line pixels at -1 are skipped.
    QTest::newRow("wide drag just outside paints only the press")
        << QPoint(-1, 1) << QPoint(-1, 7) << 5
        << QStringList {"##......", "##......", "##......", "#.......",
                        "........", "........", "........", "........"};
}

void PaintingTest::dragStampsBresenhamLine()
{
    QFETCH(QPoint, from);
    QFETCH(QPoint, to);
    QFETCH(int, size);
    QFETCH(QStringList, expected);

    Canvas canvas(8, 8);
    canvas.editor->set_brush_size(size);
    // pixel() aims at pixel centres, so each end truncates to exactly the intended canvas pixel.
    canvas.press(canvas.pixel(from.x(), from.y()));
    // One move event: the whole line comes from draw_line.
    canvas.move(canvas.pixel(to.x(), to.y()));
    canvas.release(canvas.pixel(to.x(), to.y()));

    QCOMPARE(canvas.art(), expected);
    QCOMPARE(canvas.editor->last_mouse_pos, canvas.pixel(to.x(), to.y()));
    QCOMPARE(canvas.editor->undo_stack.size(), 1);
    QVERIFY(canvas.display_matches());
}

void PaintingTest::dragFromFarOffTheCanvas()
{
    // At 1:1 a pointer two billion pixels to the left still maps inside the range of int,
    // but a line from there would overflow; the far end is held nearer, and the row
    // still reaches the canvas from its left edge.
    Canvas canvas(8, 8);
    // An identity transform means 1:1 zoom, so one view pixel is one scene unit.
    canvas.editor->setTransform(QTransform());
    const QPoint inside = canvas.at(4, 4); // at 1:1 a pixel's corner is a view pixel
    canvas.press(inside - QPoint(2100000000, 0));
    canvas.move(inside);
    canvas.release(inside);
    QStringList expected = blank(8, 8);
    // The move ends at the corner of pixel (4,4), which truncates to column 4, so columns 0 to 4
    // are painted.
    expected[4] = QStringLiteral("#####...");
    QCOMPARE(canvas.art(), expected);
    QCOMPARE(canvas.editor->undo_stack.size(), 1);
}

void PaintingTest::walkInsideIsTheWholeWalkClipped_data()
{
    QTest::addColumn<QRect>("bounds");
    QTest::addColumn<int>("reach");
    // Fewer lines as the reach grows, because whole_walk steps through every pixel of the line, up
    // to millions for the "very far" rows.
    QTest::addColumn<int>("lines");
    QTest::newRow("ends near") << QRect(0, 0, 40, 30) << 60 << 20000;
    QTest::newRow("ends far") << QRect(0, 0, 40, 30) << 5000 << 3000;
    QTest::newRow("ends very far") << QRect(0, 0, 40, 30) << 3000000 << 20;
    QTest::newRow("one column") << QRect(0, 0, 1, 50) << 200 << 5000;
    QTest::newRow("one row") << QRect(0, 0, 50, 1) << 200 << 5000;
    QTest::newRow("one pixel") << QRect(0, 0, 1, 1) << 20 << 20000;
    QTest::newRow("away from the origin") << QRect(-70, 35, 23, 9) << 400 << 5000;
}

// Every pixel of the whole walk that lies inside, in the same order, and nothing else.
void PaintingTest::walkInsideIsTheWholeWalkClipped()
{
    QFETCH(QRect, bounds);
    QFETCH(int, reach);
    QFETCH(int, lines);
    // A fixed seed makes every run test the same lines, so a failure message's endpoints can be
    // replayed.
    QRandomGenerator random(11);
    int reaching = 0;
    for (int i = 0; i < lines; ++i) {
        const auto [from, to] = random_line(random, bounds, reach);
        const QList<QPoint> expected = whole_walk(from, to, bounds);
        QList<QPoint> visited;
        // The callback collects pixels in visiting order, so the comparison checks order as well
        // as the set.
        walk_line_inside(from, to, bounds, [&](int x, int y) { visited.append(QPoint(x, y)); });
        QVERIFY2(visited == expected,
                 qPrintable(QStringLiteral("(%1, %2) to (%3, %4): %5 pixels, expected %6")
                                .arg(from.x())
                                .arg(from.y())
                                .arg(to.x())
                                .arg(to.y())
                                .arg(visited.size())
                                .arg(expected.size())));
        // Counts lines that have at least one pixel inside the bounds.
        reaching += expected.isEmpty() ? 0 : 1;
    }
    // Many lines cross the bounds, so the comparison is not between empty lists.
    QVERIFY2(reaching > lines / 10, qPrintable(QString::number(reaching)));
}

void PaintingTest::dragStampsTheWholeWalkAtEveryBrushSize_data()
{
    QTest::addColumn<int>("size");
    // One row for each brush size from 1 to 20.
    for (int size = 1; size <= 20; ++size)
        QTest::addRow("brush %d", size) << size;
}

// Through the mouse handlers, with a translucent ink that shows a dot stamped twice or
// missed: each move stamps the dots of the whole walk that lie on the canvas.
void PaintingTest::dragStampsTheWholeWalkAtEveryBrushSize()
{
    QFETCH(int, size);
    const QColor ink(200, 30, 40, 90);
    const QRect bounds(0, 0, 40, 30);
    Canvas canvas(bounds.width(), bounds.height());
    canvas.editor->set_brush_size(size);
    canvas.editor->current_color = ink;
    // The reference is built independently with QPainter, starting from the same fully transparent
    // picture as a fresh canvas.
    QImage expected(bounds.size(), QImage::Format_ARGB32);
    expected.fill(Qt::transparent);
    // The footprint comes from a separate canvas, so this canvas's own history stays untouched.
    const QList<QPoint> dot = pressed_dot(size);
    QPainter painter(&expected);

    // Seeded by the brush size, so each row draws different but repeatable lines.
    QRandomGenerator random {quint32(size)};
    for (int stroke = 0; stroke < 6; ++stroke) {
        auto [at, next] = random_line(random, bounds, 300);
        canvas.press(canvas.pixel(at.x(), at.y()));
        stamp(painter, dot, at, ink); // a press stamps even off the canvas where its dot reaches in
        for (int move = 0; move < 3; ++move) {
            canvas.move(canvas.pixel(next.x(), next.y()));
            // whole_walk includes its start pixel, so the reference stamps each segment's start
            // again. That includes the pressed pixel on the first move. The editor must do the
            // same to match.
            for (const QPoint &pixel : whole_walk(at, next, bounds))
                stamp(painter, dot, pixel, ink);
            // The next move continues from where this one ended. Only the far end of a fresh
            // random line is used as the new target.
            at = next;
            next = random_line(random, bounds, 300).second;
        }
        canvas.release(canvas.pixel(at.x(), at.y()));
    }
    painter.end();
    QCOMPARE(canvas.editor->image, expected);
    QVERIFY(canvas.display_matches());
}

void PaintingTest::longMovesShowWhatTheyPaint_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<qreal>("zoom");
    QTest::addColumn<QPoint>("from");
    QTest::addColumn<QPoint>("to");
    QTest::addColumn<QImage::Format>("format");
    // Zoom 10 magnifies pixels, while 0.05 packs 20 canvas pixels into each view pixel. Each zoom
    // is tried with a one-pixel and a wide brush.
    for (const qreal zoom : {10.0, 1.0, 0.05}) {
        for (const int size : {1, 20}) {
            QTest::addRow("brush %d, zoom %g, corner to corner", size, zoom)
                << size << zoom << QPoint(0, 0) << QPoint(399, 299) << QImage::Format_ARGB32;
            QTest::addRow("brush %d, zoom %g, steep from far off", size, zoom)
                << size << zoom << QPoint(500, -2000) << QPoint(-40, 1400) << QImage::Format_ARGB32;
        }
    }
    QTest::newRow("brush 6, from far off to far off")
        << 6 << 10.0 << QPoint(-900, -700) << QPoint(1300, 1000) << QImage::Format_ARGB32;
    QTest::newRow("brush 3, shallow, upwards")
        << 3 << 10.0 << QPoint(700, 280) << QPoint(-300, 10) << QImage::Format_ARGB32;
    // An RGB32 picture has no alpha, so the translucent ink blends onto opaque black.
    QTest::newRow("brush 20, zoom 0.05, opaque picture, upwards")
        << 20 << 0.05 << QPoint(399, 299) << QPoint(0, 0) << QImage::Format_RGB32;
    QTest::newRow("brush 1, zoom 1, premultiplied picture")
        << 1 << 1.0 << QPoint(390, 0) << QPoint(0, 299) << QImage::Format_ARGB32_Premultiplied;
}

// A long move patches the pixmap along its dots only, and what it shows is what the
// whole picture converted anew shows. The ink is translucent, so every patched pixel
// has to be converted as the pixmap's own conversion does.
void PaintingTest::longMovesShowWhatTheyPaint()
{
    QFETCH(int, size);
    QFETCH(qreal, zoom);
    QFETCH(QPoint, from);
    QFETCH(QPoint, to);
    QFETCH(QImage::Format, format);
    Canvas canvas(400, 300);
    PixelArtEditor *editor = canvas.editor.get();
    editor->set_brush_size(size);
    const QColor ink(200, 30, 40, 90);
    editor->current_color = ink;
    QImage expected(editor->image.size(), format);
    // Black for the format without alpha, since "transparent" would have no meaning there.
    expected.fill(format == QImage::Format_RGB32 ? QColor(Qt::black) : QColor(Qt::transparent));
    // The editor starts from a copy of the reference's starting picture, in the row's format, so
    // both are painted from the same pixels.
    editor->image = expected.copy();
    editor->refresh_display();
    // Zooming changes how view positions map to the scene, so the view is recentred afterwards.
    editor->setTransform(QTransform::fromScale(zoom, zoom));
    editor->centerOn(200, 150);

    // Where the pointer lands at this zoom, and the canvas pixels it maps to.
    const QPoint press = canvas.pixel(from.x(), from.y());
    const QPoint release = canvas.pixel(to.x(), to.y());
    // At zoom 0.05 the pointer cannot land on every canvas pixel. Mapping the pressed view
    // position back and truncating it gives the pixel the editor actually paints.
    const auto truncated = [&](const QPoint &view) {
        const QPointF scene = editor->mapToScene(view);
        return QPoint(int(scene.x()), int(scene.y()));
    };
    from = truncated(press);
    to = truncated(release);
    const QList<QPoint> walk = whole_walk(from, to, editor->image.rect());
    // Makes sure the move is long enough that a bounding-box patch and a dot-only patch would
    // differ.
    QVERIFY(walk.size() > 200);

    // Changed behind the editor's back in a corner of the move's bounding box that no dot
    // comes near: a patch over the whole box would show it.
    const QRect box = QRect(from, to).normalized() & editor->image.rect();
    // Starts outside the picture, so the check below fails if no corner is far enough from every
    // walk pixel.
    QPoint untouched(-1, -1);
    for (const QPoint &corner :
         {box.topLeft(), box.topRight(), box.bottomLeft(), box.bottomRight()}) {
        const bool far = std::all_of(walk.begin(), walk.end(), [&](const QPoint &pixel) {
            // Manhattan distance above 4*size+40 is well beyond the dot's reach, so no stamp can
            // touch this corner.
            return (pixel - corner).manhattanLength() > 4 * size + 40;
        });
        if (far)
            untouched = corner;
    }
    QVERIFY(editor->image.rect().contains(untouched));
    const QRgb before = editor->pixmap_item->pixmap().toImage().pixel(untouched);
    // Written straight into the image with no refresh, so the pixmap still shows the old value
    // here.
    editor->image.setPixel(untouched, qRgb(0, 0, 255));

    canvas.press(press);
    // The high 32 bits of cacheKey are the image's serial number. Keeping it means the move and
    // release painted into the same image data rather than a new image. It is read after the
    // press, so only the move is checked.
    const qint64 serial = editor->image.cacheKey() >> 32;
    canvas.move(release);
    canvas.release(release);
    QCOMPARE(editor->image.cacheKey() >> 32, serial);
    // The corner still shows the old value, so the move patched only pixels near its dots, not its
    // whole bounding box.
    QCOMPARE(editor->pixmap_item->pixmap().toImage().pixel(untouched), before);

    const QList<QPoint> dot = pressed_dot(size);
    QPainter painter(&expected);
    // The press stamps once at `from`, and the walk stamps `from` again as its first pixel.
    stamp(painter, dot, from, ink);
    for (const QPoint &pixel : walk)
        stamp(painter, dot, pixel, ink);
    painter.end();
    // Undoes the behind-the-back change in the image, so the image comparison sees only painting.
    editor->image.setPixel(untouched, expected.pixel(untouched));
    QCOMPARE(editor->image, expected);
    // The pixmap at the corner still holds the starting colour, which the reference also has
    // there, so the full conversion matches.
    QVERIFY(canvas.display_matches());
}

void PaintingTest::wideDotsAreRound_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<QPoint>("pixel");
    QTest::addColumn<QStringList>("expected");

    // Odd sizes centred on the pressed pixel, even ones one pixel further up and left.
    QTest::newRow("3") << 3 << QPoint(3, 3)
                       << QStringList {".......", ".......", "...#...", "..###..",
                                       "...#...", ".......", "......."};
    QTest::newRow("4") << 4 << QPoint(3, 3)
                       << QStringList {".......", "..##...", ".####..", ".####..",
                                       "..##...", ".......", "......."};
    QTest::newRow("5") << 5 << QPoint(3, 3)
                       << QStringList {".......", "..###..", ".#####.", ".#####.",
                                       ".#####.", "..###..", "......."};
    QTest::newRow("8") << 8 << QPoint(5, 5)
                       << QStringList {"...........", "...####....", "..######...", ".########..",
                                       ".########..", ".########..", ".########..", "..######...",
                                       "...####....", "...........", "..........."};
}

void PaintingTest::wideDotsAreRound()
{
    QFETCH(int, size);
    QFETCH(QPoint, pixel);
    QFETCH(QStringList, expected);

    // The canvas takes the size of the expected art, so pixels outside the dot are checked too.
    Canvas canvas(expected.first().size(), expected.size());
    canvas.editor->set_brush_size(size);
    canvas.press(canvas.pixel(pixel.x(), pixel.y()));
    canvas.release(canvas.pixel(pixel.x(), pixel.y()));
    QCOMPARE(canvas.art(), expected);
    QVERIFY(canvas.display_matches());
}

void PaintingTest::eraserClearsToTransparentBlack_data()
{
    QTest::addColumn<QImage::Format>("format");
    QTest::addColumn<QRgb>("start");
    QTest::addColumn<bool>("opened");
    QTest::addColumn<QRgb>("erased");

    // `erased` is the value every erased pixel must read back as.
    QTest::newRow("fresh canvas") << QImage::Format_ARGB32 << 0u << false << 0u;
    QTest::newRow("translucent paint")
        << QImage::Format_ARGB32 << qRgba(10, 200, 30, 90) << false << 0u;
    QTest::newRow("opaque paint") << QImage::Format_ARGB32 << qRgb(255, 255, 255) << false << 0u;
    // An opened picture is 32-bit ARGB whatever its file held.
    QTest::newRow("opened without alpha")
        << QImage::Format_RGB32 << qRgb(255, 255, 255) << true << 0u;
    // Without an alpha channel nothing can become transparent.
    QTest::newRow("put in without alpha")
        << QImage::Format_RGB32 << qRgb(255, 255, 255) << false << qRgb(0, 0, 0);
}

void PaintingTest::eraserClearsToTransparentBlack()
{
    QFETCH(QImage::Format, format);
    QFETCH(QRgb, start);
    QFETCH(bool, opened);
    QFETCH(QRgb, erased);

    QImage picture(10, 10, format);
    picture.fill(start);
    // Opened pictures go through opened_pictures. Otherwise a fresh 10x10 canvas has its image
    // replaced directly, keeping the row's format.
    Canvas canvas = opened ? Canvas(picture) : Canvas(10, 10);
    if (!opened) {
        canvas.editor->image = picture;
        canvas.editor->refresh_display();
    }
    canvas.editor->eraser_switch();
    // Size 3 is the plus-shaped dot, so a drag along row 5 also covers row 4.
    canvas.editor->set_brush_size(3);

    canvas.press(canvas.pixel(2, 5));
    canvas.move(canvas.pixel(8, 5));
    canvas.release(canvas.pixel(8, 5));

    const QImage &image = canvas.editor->image;
    // Columns 2 to 7, rows 4 and 5, are all under the plus-shaped dots of the drag from column 2
    // to column 8.
    for (int x = 2; x < 8; ++x) {
        QCOMPARE(image.pixel(x, 5), erased);
        QCOMPARE(image.pixel(x, 4), erased);
    }
    // Row 1 is beyond the dot's reach and keeps its starting value.
    QCOMPARE(image.pixel(5, 1), picture.pixel(5, 1));
    QCOMPARE(canvas.editor->undo_stack.size(), 1);
    QVERIFY(canvas.display_matches());
    // When the erase should be fully transparent, the pixmap must also read as exactly 0 there.
    if (erased == 0)
        QCOMPARE(canvas.editor->pixmap_item->pixmap().toImage().pixel(5, 5), 0u);
}

void PaintingTest::fillPress_data()
{
    QTest::addColumn<QStringList>("picture");
    QTest::addColumn<QPoint>("seed");
    QTest::addColumn<QStringList>("expected");

    // 'x' pixels are opaque blue walls, which art() shows as '?'. The fill paints kInk, shown as
    // '#'.
    QTest::newRow("fresh canvas") << blank(5, 4) << QPoint(2, 1)
                                  << QStringList {"#####", "#####", "#####", "#####"};
    // Diagonal neighbours are not connected.
    QTest::newRow("blocked by a diagonal line")
        << QStringList {"x....", ".x...", "..x..", "...x.", "....x"} << QPoint(4, 0)
        << QStringList {"?####", ".?###", "..?##", "...?#", "....?"};
    QTest::newRow("other colours are walls")
        << QStringList {".....", "xxxxx", ".#...", "xxxxx"} << QPoint(4, 2)
        << QStringList {".....", "?????", ".####", "?????"};
    // A seed outside the picture changes no pixel.
    QTest::newRow("seed outside") << QStringList {".....", "....."} << QPoint(-1, 0)
                                  << QStringList {".....", "....."};
    QTest::newRow("seed in a one-pixel hole")
        << QStringList {".x...", "x.x..", ".x..."} << QPoint(1, 1)
        << QStringList {".?...", "?#?..", ".?..."};
}

void PaintingTest::fillPress()
{
    QFETCH(QStringList, picture);
    QFETCH(QPoint, seed);
    QFETCH(QStringList, expected);

    Canvas canvas(picture.first().size(), picture.size());
    canvas.set_art(picture);
    canvas.editor->fill_switch();
    const QPoint pos = canvas.pixel(seed.x(), seed.y());
    canvas.press(pos);
    canvas.release(pos);

    QCOMPARE(canvas.art(), expected);
    // Every row expects one entry, including the seed outside the picture, so a fill press takes a
    // snapshot even when it paints nothing.
    QCOMPARE(canvas.editor->undo_stack.size(), 1);
    QVERIFY(canvas.display_matches());
}

void PaintingTest::fillWithSeedColourStillTakesSnapshot()
{
    Canvas canvas(6, 6);
    // The seed at (0,0) is already ink, so the fill finds nothing of another colour to change.
    canvas.set_art({"######", "#....#", "######"});
    const QImage before = canvas.editor->image;
    canvas.editor->fill_switch();
    canvas.press(canvas.pixel(0, 0));
    canvas.release(canvas.pixel(0, 0));

    QCOMPARE(canvas.editor->image, before);
    // A snapshot is still taken, and undoing it restores the same picture and empties the history.
    QCOMPARE(canvas.editor->undo_stack.size(), 1);
    OutputCapture output;
    canvas.editor->undo();
    QCOMPARE(output.text(), QByteArray("you pressed undo\n"));
    QCOMPARE(canvas.editor->image, before);
    QVERIFY(canvas.editor->undo_stack.isEmpty());
}

void PaintingTest::fillDragIsUndoneAtOnce()
{
    Canvas canvas(7, 3);
    // The two blue columns split the picture into three regions. The press and the two moves each
    // land in a different region.
    canvas.set_art({"..x..x.", "..x..x.", "..x..x."});
    const QImage before = canvas.editor->image;
    canvas.editor->fill_switch();
    canvas.press(canvas.pixel(0, 1));
    canvas.move(canvas.pixel(3, 1)); // over the middle region
    canvas.move(canvas.pixel(6, 2)); // and the right one
    canvas.release(canvas.pixel(6, 2));

    // Each region the pointer reaches during the drag is filled, and the walls stay blue.
    QCOMPARE(canvas.art(), QStringList({"##?##?#", "##?##?#", "##?##?#"}));
    // All three fills belong to one press, so they make one history entry.
    QCOMPARE(canvas.editor->undo_stack.size(), 1);
    QVERIFY(canvas.display_matches());
    canvas.editor->undo();
    QCOMPARE(canvas.editor->image, before);
    QVERIFY(canvas.display_matches());
}

void PaintingTest::otherButtonsChangeNothing_data()
{
    QTest::addColumn<int>("tool");
    QTest::addColumn<Qt::MouseButton>("button");

    // The number indexes the editor's states list in the order the row names give: brush, eraser,
    // fill, grab.
    QTest::newRow("brush, right button") << 0 << Qt::RightButton;
    QTest::newRow("eraser, middle button") << 1 << Qt::MiddleButton;
    QTest::newRow("fill, right button") << 2 << Qt::RightButton;
    QTest::newRow("grab, right button") << 3 << Qt::RightButton;
}

void PaintingTest::otherButtonsChangeNothing()
{
    QFETCH(int, tool);
    QFETCH(Qt::MouseButton, button);

    Canvas canvas(8, 8);
    canvas.set_art({"xxxx....", "xxxx...."});
    // Sets the tool directly from the states list rather than through a switch method.
    canvas.editor->state = canvas.editor->states.at(tool);
    const QImage before = canvas.editor->image;
    // Recorded so the test can show that the grab tool did not pan with a non-left button.
    const int h = canvas.editor->horizontalScrollBar()->value();
    canvas.press(canvas.pixel(1, 1), button);
    canvas.move(canvas.pixel(6, 5), button);
    canvas.release(canvas.pixel(6, 5), button);

    QCOMPARE(canvas.editor->image, before);
    QVERIFY(canvas.editor->undo_stack.isEmpty());
    // No drag may start, which matters for the grab tool in particular.
    QVERIFY(!canvas.editor->is_dragging);
    QCOMPARE(canvas.editor->horizontalScrollBar()->value(), h);
}

void PaintingTest::doubleClickTakesNoSecondSnapshot()
{
    // A window system delivers a double click as press, release, double click, release.
    Canvas canvas(8, 8);
    canvas.press(canvas.pixel(1, 1));
    canvas.release(canvas.pixel(1, 1));
    canvas.double_click(canvas.pixel(6, 1)); // the second click's press paints nothing
    QCOMPARE(canvas.art().at(1), QStringLiteral(".#......"));
    // The double click at (6,1) neither paints nor adds a history entry.
    QCOMPARE(canvas.editor->undo_stack.size(), 1);

    // Held and dragged, the line starts where the first click was.
    canvas.move(canvas.pixel(1, 4));
    canvas.release(canvas.pixel(1, 4));
    QCOMPARE(canvas.art(),
             QStringList({"........", ".#......", ".#......", ".#......", ".#......", "........",
                          "........", "........"}));
    // The drag that follows the double click extends the first click's entry.
    QCOMPARE(canvas.editor->undo_stack.size(), 1);
    canvas.editor->undo();
    // One undo removes both the first dot and the later line.
    QCOMPARE(canvas.art(), blank(8, 8));
}

void PaintingTest::grabToolPansByPointerDelta_data()
{
    QTest::addColumn<QPoint>("delta");

    QTest::newRow("30 to the right") << QPoint(30, 0);
    QTest::newRow("30 down") << QPoint(0, 30);
    QTest::newRow("up and to the left") << QPoint(-17, -25);
}

// Maxima above 200 leave room to scroll either way by up to 30 without the bars clamping.
void PaintingTest::grabToolPansByPointerDelta()
{
    QFETCH(QPoint, delta);

    Canvas canvas(64, 64);
    canvas.editor->grab_switch();
    QScrollBar *h = canvas.editor->horizontalScrollBar();
    QScrollBar *v = canvas.editor->verticalScrollBar();
    QVERIFY(h->maximum() > 200 && v->maximum() > 200);
    const int h0 = h->value();
    const int v0 = v->value();
    const QImage before = canvas.editor->image;

    // A view position, not a canvas pixel, since the grab tool works in view coordinates.
    const QPoint start(200, 200);
    canvas.press(start);
    QVERIFY(canvas.editor->is_dragging);
    // In two steps: each moves the bars by the pointer's move since the last event.
    canvas.move(start + delta / 2);
    canvas.move(start + delta);
    // The bars move against the pointer. Dragging 30 to the right lowers the horizontal value by
    // 30, so the picture follows the hand.
    QCOMPARE(h->value(), h0 - delta.x());
    QCOMPARE(v->value(), v0 - delta.y());
    canvas.release(start + delta);
    QVERIFY(!canvas.editor->is_dragging);

    // Panning must not paint or take a snapshot.
    QCOMPARE(canvas.editor->image, before);
    QVERIFY(canvas.editor->undo_stack.isEmpty());
}

void PaintingTest::displayFollowsEveryChange()
{
    Canvas canvas(64, 48);
    PixelArtEditor *editor = canvas.editor.get();
    // Fixed seed, so the strokes repeat from run to run.
    QRandomGenerator random(7);
    auto stroke = [&](int size) {
        editor->set_brush_size(size);
        // Ends range from 5 pixels before to 5 pixels past each edge of the 64x48 canvas, so some
        // strokes start or end off it.
        QPoint at = canvas.pixel(random.bounded(-5, 69), random.bounded(-5, 53));
        canvas.press(at);
        for (int i = 0; i < 4; ++i) {
            at = canvas.pixel(random.bounded(-5, 69), random.bounded(-5, 53));
            canvas.move(at);
        }
        canvas.release(at);
    };
    // Switches to the fill tool on every call, so later strokes must switch back to draw or eraser
    // explicitly.
    auto fill_at = [&](int x, int y, const QColor &color) {
        editor->fill_switch();
        editor->current_color = color;
        canvas.press(canvas.pixel(x, y));
        canvas.release(canvas.pixel(x, y));
    };

    struct Step
    {
        const char *what;
        std::function<void()> action;
    };
    const QList<Step> steps {
        {"brush strokes",
         [&] {
             stroke(1);
             stroke(20);
             stroke(4);
         }},
        {"translucent brush",
         [&] {
             editor->current_color = QColor(0, 90, 200, 100);
             stroke(9);
         }},
        {"opaque fills leave no translucent pixel",
         [&] {
             // The image is read afresh for each pixel, so a pixel already covered by an earlier
             // fill is skipped. After this step no pixel is translucent.
             for (int y = 0; y < 48; ++y)
                 for (int x = 0; x < 64; ++x)
                     if (qAlpha(editor->image.pixel(x, y)) != 255)
                         fill_at(x, y, QColor(250, 240, 10));
         }},
        {"opaque strokes on an opaque picture",
         [&] {
             editor->draw_switch();
             editor->current_color = kInk;
             stroke(3);
             stroke(12);
         }},
        {"eraser brings transparency back",
         [&] {
             editor->eraser_switch();
             stroke(6);
         }},
        {"undo", [&] { editor->undo(); }},
        {"undo again", [&] { editor->undo(); }},
        {"fill after undo", [&] { fill_at(10, 10, QColor(0, 0, 0)); }},
        {"clear", [&] { editor->clear_canvas(); }},
        {"stroke after clear",
         [&] {
             editor->draw_switch();
             stroke(5);
         }},
        {"picture set from outside, then a stroke",
         [&] {
             // An image without alpha, set directly, followed by strokes painted into it.
             QImage opaque(64, 48, QImage::Format_RGB32);
             opaque.fill(qRgb(30, 60, 90));
             editor->image = opaque;
             editor->refresh_display();
             stroke(2);
             stroke(15);
         }},
        {"premultiplied picture from outside",
         [&] {
             QImage premultiplied(64, 48, QImage::Format_ARGB32_Premultiplied);
             premultiplied.fill(qPremultiply(qRgba(200, 100, 50, 128)));
             editor->image = premultiplied;
             editor->refresh_display();
             stroke(7);
             editor->eraser_switch();
             stroke(3);
             // Erasing and filling on a premultiplied picture.
             fill_at(40, 40, Qt::green);
         }},
        {"undo onto another format", [&] { editor->undo(); }},
    };
    for (const Step &step : steps) {
        step.action();
        QVERIFY2(canvas.display_matches(), step.what);
    }

    // The pixmap still shows the picture after a view picked up a copy of it.
    const QPixmap held = editor->pixmap_item->pixmap();
    editor->draw_switch();
    stroke(8);
    QVERIFY(canvas.display_matches());
    // The held copy must keep the old pixels while the display shows the new stroke.
    QVERIFY(held.toImage() != editor->pixmap_item->pixmap().toImage());
}

void PaintingTest::strokeUpdatesDisplayInPlace()
{
    // Neither the picture nor the pixmap is copied or rebuilt for a stroke or a fill:
    // both keep their data (the serial half of the cache key).
    Canvas canvas(512, 512);
    PixelArtEditor *editor = canvas.editor.get();
    // The keys are read after the press, so the checks cover the rest of the stroke and the whole
    // fill.
    canvas.press(canvas.pixel(100, 100));
    const qint64 picture = editor->image.cacheKey() >> 32;
    const qint64 shown = editor->pixmap_item->pixmap().cacheKey() >> 32;
    canvas.move(canvas.pixel(110, 104));
    canvas.move(canvas.pixel(90, 120));
    canvas.release(canvas.pixel(90, 120));
    editor->fill_switch();
    editor->current_color = QColor(0, 0, 255, 128); // the picture keeps its alpha pixels
    canvas.press(canvas.pixel(5, 5));
    canvas.release(canvas.pixel(5, 5));

    // Same serial after the fill too, so neither the picture nor the pixmap was replaced.
    QCOMPARE(editor->image.cacheKey() >> 32, picture);
    QCOMPARE(editor->pixmap_item->pixmap().cacheKey() >> 32, shown);
    QVERIFY(canvas.display_matches());
}

void PaintingTest::undoIsExactAroundChangesMadeElsewhere()
{
    // The history keeps what strokes change; pictures changed or replaced past the tools,
    // and Clear, must still come back exactly as they were at each press.
    struct Scenario
    {
        const char *what;
        // Each scenario prepends, so the list runs from the newest snapshot to the oldest, in the
        // order undo returns them.
        std::function<void(Canvas &, QList<QImage> &)> run; // appends the expected undos
    };
    auto stroke = [](Canvas &canvas, int x, int y) {
        canvas.press(canvas.pixel(x, y));
        canvas.move(canvas.pixel(x + 3, y + 1));
        canvas.release(canvas.pixel(x + 3, y + 1));
    };
    const QList<Scenario> scenarios {
        {"a pixel set between strokes",
         [&](Canvas &canvas, QList<QImage> &expected) {
             // The picture before the first press is what the last undo must give back.
             expected.prepend(canvas.editor->image.copy());
             stroke(canvas, 1, 1);
             // (70,30) is far from the strokes near the top-left corner. The second press's
             // snapshot must include it.
             canvas.editor->image.setPixel(70, 30, qRgb(1, 2, 3));
             expected.prepend(canvas.editor->image.copy());
             stroke(canvas, 2, 5);
         }},
        {"a pixel set within a stroke",
         [&](Canvas &canvas, QList<QImage> &expected) {
             expected.prepend(canvas.editor->image.copy());
             canvas.press(canvas.pixel(1, 1));
             // Set after the press, so undo must remove it along with the stroke and return to the
             // picture from before the press.
             canvas.editor->image.setPixel(75, 38, qRgb(1, 2, 3));
             canvas.move(canvas.pixel(6, 2));
             canvas.release(canvas.pixel(6, 2));
         }},
        {"a picture of another format put in",
         [&](Canvas &canvas, QList<QImage> &expected) {
             expected.prepend(canvas.editor->image.copy());
             stroke(canvas, 1, 1);
             QImage opaque(80, 40, QImage::Format_RGB32);
             opaque.fill(qRgb(90, 90, 90));
             // Replaces the ARGB picture with one of another format between strokes. The first
             // undo must restore it exactly, the second the original.
             canvas.editor->image = opaque;
             canvas.editor->refresh_display();
             expected.prepend(opaque);
             stroke(canvas, 3, 3);
         }},
        {"a pixel set after a stroke, then Clear",
         [&](Canvas &canvas, QList<QImage> &expected) {
             expected.prepend(canvas.editor->image.copy());
             stroke(canvas, 1, 1);
             canvas.editor->image.setPixel(70, 30, qRgb(1, 2, 3));
             expected.prepend(canvas.editor->image.copy());
             // Clear takes its own entry, and undoing it must bring back the hand-set pixel.
             canvas.editor->clear_canvas();
         }},
        {"clear after two strokes",
         [&](Canvas &canvas, QList<QImage> &expected) {
             expected.prepend(canvas.editor->image.copy());
             stroke(canvas, 1, 1);
             expected.prepend(canvas.editor->image.copy());
             stroke(canvas, 2, 4);
             expected.prepend(canvas.editor->image.copy());
             canvas.editor->clear_canvas();
             expected.prepend(canvas.editor->image.copy());
             // A stroke after Clear adds a fourth entry, so four undos walk back through all of
             // them.
             stroke(canvas, 0, 6);
         }},
    };
    for (const Scenario &scenario : scenarios) {
        // Wider and taller than the history's tiles, so that a change far from the strokes
        // lies in a tile they never touched.
        Canvas canvas(80, 40);
        // Only the top-left 8x8 corner is patterned. The rest of the 80x40 picture is left as a
        // fresh canvas.
        canvas.set_art({"x.x.x.x.", "........", "..xx....", "........", "x......x", "........",
                        "...x....", "........"});
        QList<QImage> expected;
        scenario.run(canvas, expected);
        // One history entry for each expected snapshot.
        QCOMPARE(canvas.editor->undo_stack.size(), expected.size());
        QList<QImage> undone;
        bool shown = true;
        OutputCapture out;
        // Results are collected first and compared after every undo, so one failure still reports
        // which undo went wrong.
        for (qsizetype i = 0; i < expected.size(); ++i) {
            canvas.editor->undo();
            undone.append(canvas.editor->image);
            shown = shown && canvas.display_matches();
        }
        // One message per undo.
        QCOMPARE(out.text(), QByteArray("you pressed undo\n").repeated(expected.size()));
        for (qsizetype i = 0; i < expected.size(); ++i)
            QVERIFY2(undone.at(i) == expected.at(i),
                     qPrintable(QStringLiteral("%1: undo %2").arg(scenario.what).arg(i + 1)));
        QVERIFY2(shown, scenario.what);
        QVERIFY(canvas.editor->undo_stack.isEmpty());
    }
}

// Creates the QApplication that the widgets need, then runs every slot of PaintingTest.
QTEST_MAIN(PaintingTest)
#include "test_painting.moc"
