/*
 * Notes long work's progress at each pass of the event loop, through an event of a registered type
 * that it posts to itself again each time it returns. Unit numbers are relative to the count at
 * construction and freeze at stop(); the queries read the notes afterwards.
 */
#include "long_work_watch.h"

#include "interaction/long_work.h"

#include <QApplication>
#include <QEvent>
#include <QProgressDialog>
#include <QSet>

namespace {

// Units named where none of a list of them was served; the rest are counted.
constexpr qint64 kNamed = 8;

QEvent::Type look_type()
{
    // Registered once per process, so every watch shares the one type.
    static const auto type = QEvent::Type(QEvent::registerEventType());
    return type;
}

} // namespace

LongWorkWatch::LongWorkWatch()
    : units_at_start_(long_work_counts().units)
{
    post();
}

void LongWorkWatch::stop()
{
    if (stopped_)
        return;
    stopped_ = true;
    units_at_stop_ = long_work_counts().units;
}

qint64 LongWorkWatch::units() const
{
    return (stopped_ ? units_at_stop_ : long_work_counts().units) - units_at_start_;
}

QString LongWorkWatch::unserved_units() const
{
    QSet<qint64> served;
    for (const Serving &serving : servings_)
        served.insert(serving.unit);
    QStringList unserved;
    qint64 count = 0;
    for (qint64 unit = 1; unit <= units(); ++unit) {
        // Units from 1 up to units() are checked; only the first eight missing are named, the rest
        // only counted.
        if (!served.contains(unit) && ++count <= kNamed)
            unserved << QString::number(unit);
    }
    if (count == 0)
        return QString();
    return QStringLiteral("%1 of %2 units (%3%4)")
        .arg(count)
        .arg(units())
        .arg(unserved.join(QStringLiteral(", ")),
             count > kNamed ? QStringLiteral(", \u2026") : QString());
}

qint64 LongWorkWatch::largest_counted_unit() const
{
    qint64 largest = 0;
    const Serving *previous = nullptr;
    for (const Serving &serving : servings_) {
        // Several servings in one unit count once, by the first of them.
        if (previous && serving.unit == previous->unit)
            continue;
        if (serving.total > 0) {
            // Done is taken as cumulative only after the unit just before with the same total:
            // done 30 then 50 of 100 in units 3 and 4 gives 20; otherwise all of done counts.
            const bool same_count = previous && previous->unit == serving.unit - 1
                && previous->total == serving.total;
            largest = qMax(largest, serving.done - (same_count ? previous->done : 0));
        }
        previous = &serving;
    }
    return largest;
}

qint64 LongWorkWatch::first_unit_with_progress() const
{
    for (const Serving &serving : servings_) {
        if (serving.progress_up)
            return serving.unit;
    }
    return 0;
}

bool LongWorkWatch::event(QEvent *event)
{
    if (event->type() != look_type())
        return QObject::event(event);
    // A stopped watch swallows its event without posting again, so the chain of posts ends.
    if (stopped_)
        return true;
    const LongWorkCounts &counts = long_work_counts();
    if (counts.running > 0) {
        Serving serving;
        serving.unit = counts.units - units_at_start_;
        serving.done = counts.done;
        serving.total = counts.total;
        serving.progress_up = qobject_cast<QProgressDialog *>(QApplication::activeModalWidget());
        servings_.append(serving);
        if (on_serving)
            on_serving(serving);
    }
    // Only now: whatever on_serving did that runs the loop does not bring it back inside.
    post();
    return true;
}

void LongWorkWatch::post()
{
    QCoreApplication::postEvent(this, new QEvent(look_type()));
}
