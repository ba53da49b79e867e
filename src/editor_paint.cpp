/*
 * Builds round-capped pens of width brush_size, the brush in current_color and the eraser in
 * transparent. Mouse events go straight to QGraphicsView, and the pixel, line and fill methods
 * have empty bodies.
 */
#include "editor.h"

#include <QMouseEvent>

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
    QGraphicsView::mousePressEvent(event);
}

void PixelArtEditor::mouseMoveEvent(QMouseEvent *event)
{
    QGraphicsView::mouseMoveEvent(event);
}

void PixelArtEditor::mouseReleaseEvent(QMouseEvent *event)
{
    QGraphicsView::mouseReleaseEvent(event);
}

void PixelArtEditor::setPixel(QMouseEvent *) { }

void PixelArtEditor::draw_line(const QPoint &, const QPoint &, bool) { }

void PixelArtEditor::flood_fill(int, int, const QColor &) { }
