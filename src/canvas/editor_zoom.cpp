#include "canvas/editor.h"

#include <QEvent>
#include <QGestureEvent>
#include <QNativeGestureEvent>
#include <QPinchGesture>
#include <QWheelEvent>

#include <cmath>

namespace {

constexpr qreal kZoomStep = 1.1;

// A factor of zero or below would leave the view with a transformation that cannot
// be inverted, and no later zoom could bring the canvas back.
bool usable_factor(qreal factor)
{
    return std::isfinite(factor) && factor > 0;
}

} // namespace

void PixelArtEditor::zoom_in()
{
    scale(kZoomStep, kZoomStep);
}

void PixelArtEditor::zoom_out()
{
    scale(1 / kZoomStep, 1 / kZoomStep);
}

void PixelArtEditor::wheelEvent(QWheelEvent *event)
{
    if (event->modifiers() != Qt::AltModifier) {
        QGraphicsView::wheelEvent(event);
        return;
    }
    // X11 turns Alt + vertical wheel into a horizontal turn, so either axis counts.
    const QPoint delta = event->angleDelta();
    if (delta.x() > 0 || delta.y() > 0)
        zoom_in();
    else
        zoom_out();
    event->accept();
}

// Touch screens reach the view as QPinchGesture (the view grabs it). Touch pads on
// X11 (XInput 2.4) and Wayland send QNativeGestureEvent instead, to the viewport
// under the pointer; the viewport leaves it unhandled, so Qt passes it up to the view
// and this is the one place that sees it. A pinch comes one way or the other, never
// both, except on macOS: there Qt's recogniser makes the QPinchGesture out of the
// touch pad's native events, so the native ones are left to it.
bool PixelArtEditor::event(QEvent *event)
{
    if (event->type() == QEvent::Gesture)
        return gesture_event(event);
    if (event->type() == QEvent::NativeGesture
        && native_gesture_event(static_cast<QNativeGestureEvent *>(event)))
        return true;
    return QGraphicsView::event(event);
}

bool PixelArtEditor::gesture_event(QEvent *event)
{
    auto *gestures = static_cast<QGestureEvent *>(event);
    if (QGesture *pinch = gestures->gesture(Qt::PinchGesture))
        pinchTriggered(static_cast<QPinchGesture *>(pinch));
    return QGraphicsView::event(event);
}

void PixelArtEditor::pinchTriggered(QPinchGesture *gesture)
{
    if (!(gesture->changeFlags() & QPinchGesture::ScaleFactorChanged))
        return;
    const qreal factor = gesture->scaleFactor();
    if (usable_factor(factor))
        scale(factor, factor);
}

bool PixelArtEditor::native_gesture_event(QNativeGestureEvent *event)
{
#ifdef Q_OS_MACOS
    // The pinch recogniser consumes these and answers with a QPinchGesture.
    Q_UNUSED(event);
    return false;
#else
    if (event->gestureType() != Qt::ZoomNativeGesture)
        return false;
    // value() is the change since the previous event of the same pinch.
    const qreal factor = 1 + event->value();
    if (usable_factor(factor))
        scale(factor, factor);
    event->accept();
    return true;
#endif
}
