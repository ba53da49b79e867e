#include "interaction/input_hold.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

namespace {

// Whatever a person does to a window: each of these can reach a handler that changes the
// picture or starts other work.
bool is_input(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonRelease:
    case QEvent::NonClientAreaMouseButtonDblClick:
    case QEvent::NonClientAreaMouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::InputMethod:
    case QEvent::ContextMenu:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::Gesture:
    case QEvent::GestureOverride:
    case QEvent::NativeGesture:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
    case QEvent::Close:
        return true;
    default:
        return false;
    }
}

} // namespace

InputHold::InputHold()
{
    QCoreApplication::instance()->installEventFilter(this);
}

bool InputHold::eventFilter(QObject *receiver, QEvent *event)
{
    if (event->type() == QEvent::Show && receiver->isWidgetType()) {
        auto *widget = static_cast<QWidget *>(receiver);
        if (widget->isWindow() && widget->isModal()) {
            brought_up_.removeAll(nullptr);
            brought_up_.append(widget);
        }
        return false;
    }
    if (!is_input(event->type()) || reaches_brought_up(receiver))
        return false;
    // Refused rather than done: a close left accepted would still hide the window.
    event->ignore();
    return true;
}

bool InputHold::reaches_brought_up(QObject *receiver) const
{
    QObject *object = receiver;
    while (!object->isWidgetType()) {
        object = object->parent();
        // A window of the platform hands its input on to its widgets, judged there.
        if (!object)
            return receiver->isWindowType();
    }
    for (auto *widget = static_cast<QWidget *>(object); widget; widget = widget->parentWidget()) {
        if (brought_up_.contains(widget))
            return true;
    }
    return false;
}
