#include "core/long_work.h"

#include "core/tuning.h"

#include <QCoreApplication>
#include <QEvent>
#include <QList>
#include <QProgressDialog>
#include <QWidget>

namespace {

// How often the bar moves: each move repaints it at once, which long work would pay for
// at every percent.
constexpr qint64 kBarEveryMs = 200;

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

// Holds back input while long work runs. The filter sees each event on its way to any
// object, however it was sent, so no action needs a check of its own. Windows the work
// brings up (its progress dialog, a question it asks) are modal and get their input.
class InputHold : public QObject
{
public:
    InputHold() { QCoreApplication::instance()->installEventFilter(this); }

    bool eventFilter(QObject *receiver, QEvent *event) override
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

private:
    bool reaches_brought_up(QObject *receiver) const
    {
        QObject *object = receiver;
        while (!object->isWidgetType()) {
            object = object->parent();
            // A window of the platform hands its input on to its widgets, judged there.
            if (!object)
                return receiver->isWindowType();
        }
        for (auto *widget = static_cast<QWidget *>(object); widget;
             widget = widget->parentWidget()) {
            if (brought_up_.contains(widget))
                return true;
        }
        return false;
    }

    QList<QPointer<QWidget>> brought_up_;
};

LongWorkCounts counts;
InputHold *input_hold = nullptr;

} // namespace

LongWork::LongWork(QWidget *parent, const QString &label)
    : parent_(parent)
    , label_(label)
{
    if (counts.running++ == 0)
        input_hold = new InputHold;
    started_.start();
}

LongWork::~LongWork()
{
    // Input that came since the last serving goes too, rather than reaching the window
    // once the work is over. Work that never served the loop ran through as any handler
    // does: what came meanwhile is the window's.
    if (served_once_)
        QCoreApplication::processEvents();
    delete dialog_.data();
    if (--counts.running == 0) {
        delete input_hold;
        input_hold = nullptr;
    }
}

const LongWorkCounts &long_work_counts()
{
    return counts;
}

bool LongWork::end_unit(qint64 done, qint64 total)
{
    done_ = done;
    total_ = total;
    return serve_after_unit();
}

bool LongWork::end_unit()
{
    done_ = 0;
    total_ = 0;
    return serve_after_unit();
}

bool LongWork::serve_after_unit()
{
    ++counts.units;
    counts.done = done_;
    counts.total = total_;
    if (tuning().long_work_serves_loop && !cancelled_)
        serve();
    return !cancelled_;
}

void LongWork::serve()
{
    served_once_ = true;
    ++counts.servings;
    if (!dialog_shown_ && started_.elapsed() >= tuning().long_work_dialog_delay_ms) {
        dialog_ = new QProgressDialog(label_, QStringLiteral("Cancel"), 0, 100, parent_);
        dialog_->setWindowModality(Qt::ApplicationModal);
        dialog_->setAutoClose(false);
        dialog_->setAutoReset(false);
        dialog_->setMinimumDuration(0);
        dialog_->show();
        dialog_shown_ = true;
    }
    if (dialog_ && total_ > 0
        && (dialog_->maximum() != 100 || !bar_moved_.isValid()
            || bar_moved_.elapsed() >= kBarEveryMs)) {
        dialog_->setRange(0, 100);
        dialog_->setValue(int(qBound(qint64(0), done_ * 100 / total_, qint64(100))));
        bar_moved_.start();
    } else if (dialog_ && total_ == 0 && dialog_->maximum() != 0) {
        dialog_->setRange(0, 0);
    }
    // All of it, input too: the hold drops here what would reach the window, rather than
    // leave it waiting for a later serving or for the window once the work is over.
    QCoreApplication::processEvents();
    // Closed or hidden in any way, the dialog no longer blocks the window: that is a Cancel.
    if (dialog_shown_)
        cancelled_ = !dialog_ || dialog_->wasCanceled() || !dialog_->isVisible();
}
