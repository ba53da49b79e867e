#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <functional>

// Watches long work from inside the event loop, in counts that no machine changes. An event
// it posts to itself comes back at each serving of the loop: the toolkit delivers at each
// pass what was posted before the pass, never what is posted during it. Each time it comes
// back while work runs, the watch notes how far the work had got.
class LongWorkWatch : public QObject
{
public:
    struct Serving
    {
        qint64 unit = 0; // units ended since the watch started
        qint64 done = 0; // the latest unit's progress, done of total; 0 of 0 uncounted
        qint64 total = 0;
        bool progress_up = false; // the progress dialog was the active modal window
    };

    // Watches from now until stop().
    LongWorkWatch();
    void stop();

    const QList<Serving> &servings() const { return servings_; }
    // Units ended since the watch started, until it stopped.
    qint64 units() const;

    // The units no serving followed, as "2 of 40 units (3, 9)"; empty when each had one.
    QString unserved_units() const;
    // The most steps of counted work one unit did: the growth of done from one unit to the
    // next, or from 0 where the count starts.
    qint64 largest_counted_unit() const;
    // The first unit after which the progress dialog was up; 0 when it never was.
    qint64 first_unit_with_progress() const;

    // Called at each serving, once the serving is noted.
    std::function<void(const Serving &)> on_serving;

protected:
    bool event(QEvent *event) override;

private:
    void post();

    qint64 units_at_start_;
    qint64 units_at_stop_ = -1;
    bool stopped_ = false;
    QList<Serving> servings_;
};
