/*
 * Leaves zooming to QGraphicsView: wheel and general events pass to its handlers, and
 * gesture_event forwards to its event(). The zoom and pinch slots do nothing, and native gestures
 * are reported as not handled.
 */
#include "editor.h"

#include <QEvent>
#include <QNativeGestureEvent>
#include <QWheelEvent>

void PixelArtEditor::zoom_in() { }

void PixelArtEditor::zoom_out() { }

void PixelArtEditor::wheelEvent(QWheelEvent *event)
{
    QGraphicsView::wheelEvent(event);
}

bool PixelArtEditor::event(QEvent *event)
{
    return QGraphicsView::event(event);
}

bool PixelArtEditor::gesture_event(QEvent *event)
{
    return QGraphicsView::event(event);
}

void PixelArtEditor::pinchTriggered(QPinchGesture *) { }

bool PixelArtEditor::native_gesture_event(QNativeGestureEvent *)
{
    return false;
}
