#include "interaction/long_work.h"

#include "core/tuning.h"
#include "interaction/input_hold.h"

#include <QCoreApplication>
#include <QProgressDialog>
#include <QWidget>

namespace {

// How often the bar moves: each move repaints it at once, which long work would pay for
// at every percent.
constexpr qint64 kBarEveryMs = 200;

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
