#include "core/long_work.h"

#include <QCoreApplication>
#include <QProgressDialog>

namespace {

// Work shorter than this shows nothing, so everyday canvases behave as they always did.
constexpr qint64 kShowAfterMs = 500;
// How long the event loop may go unserved: well under the 50 ms a person notices as lag.
constexpr qint64 kServeEveryMs = 20;
// The first time comes later, so that everyday work (a small open takes some 30 ms) is
// over before it and never runs the event loop inside its handler.
constexpr qint64 kFirstServeMs = 40;
// How often the bar moves: each move repaints it at once, which long work would pay for
// at every percent.
constexpr qint64 kBarEveryMs = 200;

int running_count = 0;
bool progress_shown = true;
qint64 dialog_delay_ms = kShowAfterMs;

} // namespace

LongWork::LongWork(QWidget *parent, const QString &label)
    : parent_(parent)
    , label_(label)
{
    ++running_count;
    started_.start();
    served_.start();
}

LongWork::~LongWork()
{
    delete dialog_.data();
    --running_count;
}

bool LongWork::progress(qint64 done, qint64 total)
{
    done_ = done;
    total_ = total;
    return step();
}

bool LongWork::waiting()
{
    total_ = 0;
    return step();
}

bool LongWork::running()
{
    return running_count > 0;
}

void LongWork::set_progress_shown(bool shown)
{
    progress_shown = shown;
}

void LongWork::set_dialog_delay(int ms)
{
    dialog_delay_ms = ms < 0 ? kShowAfterMs : ms;
}

bool LongWork::step()
{
    if (!progress_shown || cancelled_)
        return !cancelled_;
    if (served_.elapsed() >= (served_once_ ? kServeEveryMs : kFirstServeMs))
        serve();
    return !cancelled_;
}

void LongWork::serve()
{
    served_once_ = true;
    if (!dialog_ && started_.elapsed() >= dialog_delay_ms) {
        dialog_ = new QProgressDialog(label_, QStringLiteral("Cancel"), 0, 100, parent_);
        dialog_->setWindowModality(Qt::ApplicationModal);
        dialog_->setAutoClose(false);
        dialog_->setAutoReset(false);
        dialog_->setMinimumDuration(0);
        dialog_->show();
    }
    if (!dialog_) {
        // Timers, repaints and the desktop's messages, but no clicks or keys yet: with no
        // modal dialog up they would reach the canvas and the menus.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        served_.restart();
        return;
    }
    if (total_ > 0
        && (dialog_->maximum() != 100 || !bar_moved_.isValid()
            || bar_moved_.elapsed() >= kBarEveryMs)) {
        dialog_->setRange(0, 100);
        dialog_->setValue(int(qBound(qint64(0), done_ * 100 / total_, qint64(100))));
        bar_moved_.start();
    } else if (total_ == 0 && dialog_->maximum() != 0) {
        dialog_->setRange(0, 0);
    }
    QCoreApplication::processEvents();
    // Closed or hidden in any way, the dialog no longer blocks the window: that is a Cancel.
    cancelled_ = !dialog_ || dialog_->wasCanceled() || !dialog_->isVisible();
    served_.restart();
}
