/*
 * Holds a pixel-art canvas as an ARGB32 image, shown in a QGraphicsScene over a checkerboard, with
 * a tool state picked from four fixed strings and an undo stack of whole-image copies kept within
 * the picture memory budget. The scene shows a pixmap copy of image, not the image itself, so
 * clear_canvas and undo replace image and then call refresh_display. An edit can only be undone if
 * push_undo_snapshot ran before it.
 */
#include "editor.h"

#include "memory_budget.h"

#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QPainter>

#include <cstdio>

namespace {

// The scene rect reaches this far past each canvas edge: a 32 x 32 canvas gets the rect (-50, -50,
// 132, 132).
constexpr int kSceneMargin = 50;
constexpr int kCheckerSquare = 4;
// Each canvas pixel starts out shown as a 10 x 10 block of view pixels.
constexpr qreal kInitialScale = 10.0;

} // namespace

PixelArtEditor::PixelArtEditor(int width, int height, QWidget *parent)
    : QGraphicsView(parent)
    , canvas_width(width)
    , canvas_height(height)
    , canvas_scene(new QGraphicsScene(this))
    , brush_size(1)
    , background_item(nullptr)
    , pixmap_item(nullptr)
    , is_dragging(false)
    , undo_budget_bytes(picture_memory_budget())
{
    setScene(canvas_scene);
    canvas_scene->setSceneRect(-kSceneMargin, -kSceneMargin, width + 2 * kSceneMargin,
                               height + 2 * kSceneMargin);

    image = QImage(width, height, QImage::Format_ARGB32);
    current_color = QColor(0, 0, 0);
    last_directory.clear();
    undo_stack.clear();
    // The order matters: draw_switch, eraser_switch, fill_switch and grab_switch pick entries 0 to
    // 3 by index.
    states = {QStringLiteral("draw_mode_on"), QStringLiteral("eraser_mode_on"),
              QStringLiteral("fill_mode_on"), QStringLiteral("grab_mode_on")};
    state = states.at(0);

    backgroundPixmap = create_checkerboard_pattern(width, height);
    // Added before pixmap_item, so at equal Z the picture is stacked above the checkerboard.
    background_item = canvas_scene->addPixmap(backgroundPixmap);

    // A newly constructed QImage holds uninitialised pixels, so it is cleared before it is first
    // shown.
    image.fill(Qt::transparent);
    pixmap_item = canvas_scene->addPixmap(QPixmap::fromImage(image));

    setTransformationAnchor(QGraphicsView::NoAnchor);
    setResizeAnchor(QGraphicsView::NoAnchor);
    scale(kInitialScale, kInitialScale);

    grabGesture(Qt::PinchGesture);

    last_mouse_pos = QPoint(0, 0);
}

// The loops stop at the pixmap's edges, so every pixel gets painted. Squares on the right and
// bottom edges are clipped when the size is not a multiple of 4.
QPixmap PixelArtEditor::create_checkerboard_pattern(int width, int height)
{
    QPixmap pixmap(width, height);
    QPainter painter(&pixmap);
    const QColor light(240, 240, 240);
    const QColor mid(200, 200, 200);
    for (int y = 0; y < height; y += kCheckerSquare) {
        for (int x = 0; x < width; x += kCheckerSquare) {
            // Squares alternate by column plus row: x = 4, y = 0 gives (1 + 0) % 2 = 1, which is
            // the mid colour.
            const bool even = (x / kCheckerSquare + y / kCheckerSquare) % 2 == 0;
            painter.fillRect(x, y, kCheckerSquare, kCheckerSquare, even ? light : mid);
        }
    }
    painter.end();
    return pixmap;
}

// Not range-checked; it becomes the pen width in brush_pen and eraser_pen.
void PixelArtEditor::set_brush_size(int size)
{
    brush_size = size;
}

void PixelArtEditor::draw_switch()
{
    state = states.at(0);
}

void PixelArtEditor::eraser_switch()
{
    state = states.at(1);
}

void PixelArtEditor::fill_switch()
{
    state = states.at(2);
}

void PixelArtEditor::grab_switch()
{
    state = states.at(3);
}

// This pushes no snapshot and keeps the undo stack, so undo returns to the picture from before the
// last snapshot.
void PixelArtEditor::clear_canvas()
{
    image = QImage(canvas_width, canvas_height, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    refresh_display();
}

// Oldest snapshots are dropped first until the new copy fits. For example, if the budget holds
// three 16384-byte copies (a 64 x 64 ARGB32 canvas) and three are already held, pushing a fourth
// removes the first.
void PixelArtEditor::push_undo_snapshot()
{
    // QImage is shared on copy; the snapshot must not change with the picture.
    QImage snapshot = image.copy();
    const qint64 snapshot_bytes = snapshot.sizeInBytes();
    qint64 held = snapshot_bytes;
    for (const QImage &older : std::as_const(undo_stack))
        held += older.sizeInBytes();
    while (!undo_stack.isEmpty() && held > undo_budget_bytes) {
        held -= undo_stack.first().sizeInBytes();
        undo_stack.removeFirst();
    }
    if (held > undo_budget_bytes)
        return; // one copy alone is over the budget: keep none rather than risk the work
    undo_stack.append(std::move(snapshot));
}

// Pops the newest snapshot and discards the current picture; nothing is kept for a redo.
void PixelArtEditor::undo()
{
    if (undo_stack.isEmpty())
        return;
    std::fputs("you pressed undo\n", stdout);
    std::fflush(stdout);
    image = undo_stack.takeLast();
    refresh_display();
}
