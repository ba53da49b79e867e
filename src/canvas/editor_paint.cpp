#include "canvas/display_patch.h"
#include "canvas/dot_stamper.h"
#include "canvas/editor.h"
#include "canvas/flood_fill.h"
#include "canvas/line_patches.h"
#include "core/line_walk.h"

#include <QGraphicsPixmapItem>
#include <QMouseEvent>
#include <QScrollBar>

#include <optional>

namespace {

// A view position as a canvas pixel: scene coordinates truncated toward zero. Far out
// of an extremely zoomed-out view they are held inside the range of int.
QPoint canvas_pixel(const QGraphicsView *view, const QPoint &pos)
{
    constexpr qreal kFar = 2.5e8; // keeps 2 * err of a line within int
    const QPointF scene = view->mapToScene(pos);
    return QPoint(static_cast<int>(qBound(-kFar, scene.x(), kFar)),
                  static_cast<int>(qBound(-kFar, scene.y(), kFar)));
}

// The painter cannot draw on indexed pictures at all.
bool paintable(const QImage &image)
{
    return image.format() != QImage::Format_Indexed8 && !image.isNull();
}

} // namespace

DotStamper PixelArtEditor::dot_stamper(bool erasing)
{
    return DotStamper(&image, brush_size, current_color, erasing);
}

void PixelArtEditor::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        if (tool_is(Tool::Grab)) {
            is_dragging = true;
            last_mouse_pos = event->pos();
        } else {
            push_undo_snapshot();
            last_mouse_pos = event->pos();
            setPixel(event);
        }
    }
    QGraphicsView::mousePressEvent(event);
}

void PixelArtEditor::mouseMoveEvent(QMouseEvent *event)
{
    if (event->buttons() & Qt::LeftButton) {
        if (tool_is(Tool::Grab) && is_dragging) {
            const QPoint delta = event->pos() - last_mouse_pos;
            last_mouse_pos = event->pos();
            horizontalScrollBar()->setValue(horizontalScrollBar()->value() - delta.x());
            verticalScrollBar()->setValue(verticalScrollBar()->value() - delta.y());
        } else if (tool_is(Tool::Brush) || tool_is(Tool::Eraser)) {
            draw_line(last_mouse_pos, event->pos(), tool_is(Tool::Eraser));
            last_mouse_pos = event->pos();
        } else {
            setPixel(event);
        }
    }
    QGraphicsView::mouseMoveEvent(event);
}

void PixelArtEditor::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && tool_is(Tool::Grab))
        is_dragging = false;
    QGraphicsView::mouseReleaseEvent(event);
}

void PixelArtEditor::record_change(const QRect &area)
{
    undo_stack.before_change(image, area, undo_budget_bytes);
}

void PixelArtEditor::setPixel(QMouseEvent *event)
{
    const QPoint pixel = canvas_pixel(this, event->pos());
    const bool erasing = tool_is(Tool::Eraser);
    if (tool_is(Tool::Brush) || erasing) {
        // Not held to the canvas: a wide dot just outside still reaches in.
        const QRect reach = dot_footprint(brush_size).box_at(pixel.x(), pixel.y()) & image.rect();
        if (reach.isEmpty() || !paintable(image))
            return;
        record_change(reach);
        DotStamper stamper = dot_stamper(erasing);
        if (!stamper.active())
            return; // a format the painter cannot draw on
        stamper.stamp(pixel.x(), pixel.y());
        stamper.end();
        undo_stack.after_change(image, undo_budget_bytes);
        refresh_display(reach);
    } else if (tool_is(Tool::Fill)) {
        flood_fill(pixel.x(), pixel.y(), current_color);
    }
}

void PixelArtEditor::draw_line(const QPoint &start, const QPoint &end, bool erasing)
{
    const QPoint from = canvas_pixel(this, start);
    const QPoint to = canvas_pixel(this, end);
    const QRect canvas(0, 0, canvas_width, canvas_height);
    const QRect ends(QPoint(qMin(from.x(), to.x()), qMin(from.y(), to.y())),
                     QPoint(qMax(from.x(), to.x()), qMax(from.y(), to.y())));
    if (!ends.intersects(canvas) || !paintable(image))
        return; // no pixel of the line is on the canvas

    // Before the painter starts: the history lets go of the picture it shares.
    record_change(QRect());
    DotStamper stamper = dot_stamper(erasing);
    if (!stamper.active())
        return;
    const QRect dot = stamper.footprint().box();
    const QRect reach
        = QRect(ends.topLeft() + dot.topLeft(), ends.bottomRight() + dot.bottomRight())
        & image.rect();
    // Patched as the walk goes: a row is copied while the stamps have it at hand.
    QPixmap shown = take_display();
    std::optional<DisplayPatch> patch;
    if (!shown.isNull())
        patch.emplace(image, shown, shown_format);
    LinePatches patched(reach, dot, to.y() >= from.y(), [&patch](const QRect &area) {
        if (patch)
            patch->add(area);
    });
    // A drag skips line pixels off the canvas, even where a wide dot would reach in.
    walk_line_inside(from, to, canvas, [&](int x, int y) {
        record_change(dot.translated(x, y));
        stamper.stamp(x, y);
        patched.add(x, y);
    });
    patched.finish();
    stamper.end();
    undo_stack.after_change(image, undo_budget_bytes);
    if (!patch) {
        refresh_display();
        return;
    }
    patch.reset();
    pixmap_item->setPixmap(shown);
}

void PixelArtEditor::flood_fill(int x, int y, const QColor &new_color)
{
    // Shows what it changed itself, so a caller of its own sees it too.
    FillRunObserver *recorder = undo_stack.before_fill(image);
    const QRect changed = span_flood_fill(image, x, y, new_color, recorder);
    undo_stack.after_change(image, undo_budget_bytes);
    refresh_display(changed);
}
