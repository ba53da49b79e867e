#include "canvas/editor.h"
#include "canvas/flood_fill.h"

#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <cstdlib>

namespace {

enum Tool { Brush, Eraser, Fill, Grab };

// A view position as a canvas pixel: scene coordinates truncated toward zero. Far out
// of an extremely zoomed-out view they are held inside the range of int.
QPoint canvas_pixel(const QGraphicsView *view, const QPoint &pos)
{
    constexpr qreal kFar = 2.5e8; // keeps 2 * err of a line within int
    const QPointF scene = view->mapToScene(pos);
    return QPoint(static_cast<int>(qBound(-kFar, scene.x(), kFar)),
                  static_cast<int>(qBound(-kFar, scene.y(), kFar)));
}

// Every pixel a dot of this width at the given pixel can touch, with room to spare.
QRect dot_reach(const QRect &centres, int width)
{
    const int reach = qMax(width, 1) / 2 + 2;
    return centres.adjusted(-reach, -reach, reach, reach);
}

// The painter cannot draw on indexed pictures at all.
bool paintable(const QImage &image)
{
    return image.format() != QImage::Format_Indexed8 && !image.isNull();
}

} // namespace

QPen PixelArtEditor::brush_pen() const
{
    return QPen(current_color, brush_size, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

QPen PixelArtEditor::eraser_pen() const
{
    return QPen(Qt::transparent, brush_size, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

void PixelArtEditor::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        if (state == states.at(Grab)) {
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
        if (state == states.at(Grab) && is_dragging) {
            const QPoint delta = event->pos() - last_mouse_pos;
            last_mouse_pos = event->pos();
            horizontalScrollBar()->setValue(horizontalScrollBar()->value() - delta.x());
            verticalScrollBar()->setValue(verticalScrollBar()->value() - delta.y());
        } else if (state == states.at(Brush) || state == states.at(Eraser)) {
            draw_line(last_mouse_pos, event->pos(), state == states.at(Eraser));
            last_mouse_pos = event->pos();
        } else {
            setPixel(event);
        }
    }
    QGraphicsView::mouseMoveEvent(event);
}

void PixelArtEditor::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && state == states.at(Grab))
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
    const bool brush = state == states.at(Brush);
    if (brush || state == states.at(Eraser)) {
        // The painter clips the dot, so a wide one just outside still reaches in.
        const QRect reach = dot_reach(QRect(pixel, pixel), brush_size) & image.rect();
        if (reach.isEmpty() || !paintable(image))
            return;
        record_change(reach);
        QPainter painter(&image);
        if (!painter.isActive())
            return; // a format the painter cannot draw on
        if (brush) {
            painter.setPen(brush_pen());
        } else {
            painter.setPen(eraser_pen());
            painter.setCompositionMode(QPainter::CompositionMode_Clear);
        }
        painter.drawPoint(pixel);
        painter.end();
        undo_stack.after_change(image, undo_budget_bytes);
        refresh_display(reach);
    } else if (state == states.at(Fill)) {
        flood_fill(pixel.x(), pixel.y(), current_color);
    }
}

void PixelArtEditor::draw_line(const QPoint &start, const QPoint &end, bool erasing)
{
    const QPoint from = canvas_pixel(this, start);
    const QPoint to = canvas_pixel(this, end);
    int x1 = from.x();
    int y1 = from.y();
    const int x2 = to.x();
    const int y2 = to.y();
    const int dx = std::abs(x2 - x1);
    const int dy = std::abs(y2 - y1);
    const int sx = x1 < x2 ? 1 : -1;
    const int sy = y1 < y2 ? 1 : -1;
    int err = dx - dy;

    const QRect ends(QPoint(qMin(x1, x2), qMin(y1, y2)), QPoint(qMax(x1, x2), qMax(y1, y2)));
    if (!ends.intersects(QRect(0, 0, canvas_width, canvas_height)) || !paintable(image))
        return; // no pixel of the line is on the canvas

    // Before the painter starts: the history lets go of the picture it shares.
    record_change(QRect());
    QPainter painter(&image);
    if (!painter.isActive())
        return;
    if (erasing) {
        painter.setPen(eraser_pen());
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
    } else {
        painter.setPen(brush_pen());
    }
    for (;;) {
        // A drag skips line pixels off the canvas, even where a wide dot would reach in.
        if (x1 >= 0 && x1 < canvas_width && y1 >= 0 && y1 < canvas_height) {
            record_change(dot_reach(QRect(x1, y1, 1, 1), brush_size));
            painter.drawPoint(x1, y1);
        }
        if (x1 == x2 && y1 == y2)
            break;
        const int e2 = 2 * err;
        if (e2 > -dy) {
            err -= dy;
            x1 += sx;
        }
        if (e2 < dx) {
            err += dx;
            y1 += sy;
        }
    }
    painter.end();
    undo_stack.after_change(image, undo_budget_bytes);
    refresh_display(dot_reach(ends, brush_size));
}

void PixelArtEditor::flood_fill(int x, int y, const QColor &new_color)
{
    // Shows what it changed itself, so a caller of its own sees it too.
    FillRunObserver *recorder = undo_stack.before_fill(image);
    const QRect changed = span_flood_fill(image, x, y, new_color, recorder);
    undo_stack.after_change(image, undo_budget_bytes);
    refresh_display(changed);
}
