/*
 * Builds the editor from prebuilt pictures and holds its small slots. The constructor puts the
 * checkerboard and the shown pixmap into a scene with a margin and records what that pixmap was
 * built from, so later refreshes can patch it in place. It starts the view enlarged. Tool switches
 * only set `state` to a tool name, which tool_is compares against. Clear and Undo go through
 * undo_stack within undo_budget_bytes, then refresh the whole display or only the changed area.
 */
#include "canvas/editor.h"

#include "canvas/picture_serial.h"
#include "core/memory_budget.h"

#include <QColorSpace>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>

#include <algorithm>
#include <cstdio>

namespace {

// Scene space on each side of the canvas, in canvas pixels, which lets the view scroll that far
// past its edges.
constexpr int kSceneMargin = 50;
// Each canvas pixel starts ten view pixels wide.
constexpr qreal kInitialScale = 10.0;

CanvasPictures new_canvas_pictures(int width, int height)
{
    CanvasPictures pictures;
    build_new_canvas(QSize(width, height), nullptr, &pictures);
    return pictures;
}

} // namespace

PixelArtEditor::PixelArtEditor(int width, int height, QWidget *parent)
    : PixelArtEditor(new_canvas_pictures(width, height), parent)
{ }

PixelArtEditor::PixelArtEditor(CanvasPictures pictures, QWidget *parent)
    : QGraphicsView(parent)
    , canvas_width(pictures.size.width())
    , canvas_height(pictures.size.height())
    , canvas_scene(new QGraphicsScene(this))
    , brush_size(1)
    , background_item(nullptr)
    , pixmap_item(nullptr)
    , is_dragging(false)
    , undo_budget_bytes(picture_memory_budget())
    , shown_source_serial(0)
    , shown_source_format(QImage::Format_Invalid)
    , shown_format(QImage::Format_Invalid)
{
    setScene(canvas_scene);
    // Two items: an index would only be rebuilt at every change of the pixmap.
    canvas_scene->setItemIndexMethod(QGraphicsScene::NoIndex);
    canvas_scene->setSceneRect(-kSceneMargin, -kSceneMargin, canvas_width + 2 * kSceneMargin,
                               canvas_height + 2 * kSceneMargin);

    image = std::move(pictures.image);
    current_color = QColor(0, 0, 0);
    last_directory.clear();
    undo_stack.clear();
    states = tool_names();
    state = tool_name(Tool::Brush);

    backgroundPixmap = std::move(pictures.background);
    // Added before the picture's item, which therefore stacks above the checkerboard.
    background_item = canvas_scene->addPixmap(backgroundPixmap);

    // take_display checks the picture's serial and format against these before patching this
    // pixmap in place; any mismatch makes it build the pixmap anew.
    shown_format = pictures.display.toImage().format();
    shown_source_serial = picture_serial(image);
    shown_source_format = image.format();
    pixmap_item = canvas_scene->addPixmap(pictures.display);
    // The default mask shape would be worked out from the whole pixmap at every press
    // that the scene hit-tests.
    background_item->setShapeMode(QGraphicsPixmapItem::BoundingRectShape);
    pixmap_item->setShapeMode(QGraphicsPixmapItem::BoundingRectShape);

    // Without anchors, scaling and resizing keep the scene position as it is instead of
    // re-centring or following the mouse.
    setTransformationAnchor(QGraphicsView::NoAnchor);
    setResizeAnchor(QGraphicsView::NoAnchor);
    scale(kInitialScale, kInitialScale);

    grabGesture(Qt::PinchGesture);

    last_mouse_pos = QPoint(0, 0);
}

QPixmap PixelArtEditor::create_checkerboard_pattern(int width, int height)
{
    QImage pattern(width, height, QImage::Format_RGB32);
    // An image that could not be allocated gives an unpainted pixmap of the asked size instead.
    if (pattern.isNull())
        return QPixmap(width, height);
    paint_checkerboard_rows(&pattern, 0, height);
    return QPixmap::fromImage(std::move(pattern));
}

void PixelArtEditor::set_brush_size(int size)
{
    // Not clamped here; dot_footprint treats sizes below 1 as 1.
    brush_size = size;
}

void PixelArtEditor::draw_switch()
{
    state = tool_name(Tool::Brush);
}

void PixelArtEditor::eraser_switch()
{
    state = tool_name(Tool::Eraser);
}

void PixelArtEditor::fill_switch()
{
    state = tool_name(Tool::Fill);
}

void PixelArtEditor::grab_switch()
{
    state = tool_name(Tool::Grab);
}

void PixelArtEditor::clear_canvas()
{
    // Cleared, an opened picture is still meant for its colour space and resolution.
    const QColorSpace space = image.colorSpace();
    const int dots_x = image.dotsPerMeterX();
    const int dots_y = image.dotsPerMeterY();
    QImage cleared(canvas_width, canvas_height, QImage::Format_ARGB32);
    cleared.fill(Qt::transparent);
    cleared.setColorSpace(space);
    cleared.setDotsPerMeterX(dots_x);
    cleared.setDotsPerMeterY(dots_y);
    // A step of the history: one click must not lose what Undo cannot bring back.
    undo_stack.replace(image, std::move(cleared), undo_budget_bytes);
    refresh_display();
}

bool PixelArtEditor::tool_is(Tool tool) const
{
    return state == tool_name(tool);
}

void PixelArtEditor::push_undo_snapshot()
{
    undo_stack.push(image, undo_budget_bytes);
}

void PixelArtEditor::undo()
{
    QRect changed;
    bool replaced = false;
    // Nothing is refreshed when undo reports false. A replaced picture, as after Clear, rebuilds
    // the whole pixmap; otherwise only the changed rectangle is patched.
    if (!undo_stack.undo(image, &changed, &replaced))
        return;
    std::fputs("you pressed undo\n", stdout);
    std::fflush(stdout);
    if (replaced)
        refresh_display();
    else
        refresh_display(changed);
}
