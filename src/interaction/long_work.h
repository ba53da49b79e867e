#pragma once

#include <QElapsedTimer>
#include <QPointer>
#include <QString>
#include <QtGlobal>

class QProgressDialog;
class QWidget;

// Work that may run long on the interface thread: an export, an open, a new canvas, a
// print. The work is cut into units and ends each with end_unit(); after every unit the
// event loop is served, so the window repaints and the desktop's ping is answered, however
// slow or busy the machine. While it runs, clicks, keys, wheel turns, gestures and close
// requests meant for what was on screen before it are dropped, so nothing can change the
// picture or start other work under it, whatever the action. Once it has run for half a
// second a modal progress dialog comes up at the next serving and offers Cancel; it and
// whatever else the work brings up get their input as usual.
class LongWork
{
public:
    // The most one unit may make, convert or write: a band of rows of at most this many
    // bytes, or a single row where one row is larger. A few milliseconds on any machine
    // the editor runs on. A wait for another process or a device is a unit of its own,
    // one short wait.
    static constexpr qsizetype kUnitBytes = qsizetype(1) << 20;

    LongWork(QWidget *parent, const QString &label);
    ~LongWork();
    LongWork(const LongWork &) = delete;
    LongWork &operator=(const LongWork &) = delete;

    // Ends a unit of countable work, with done steps of total behind it, and serves the
    // event loop: true unless the person cancelled.
    bool end_unit(qint64 done, qint64 total);
    // The same for work that cannot be counted, shown as a busy indicator.
    bool end_unit();
    bool cancelled() const { return cancelled_; }

private:
    bool serve_after_unit();
    void serve();

    QWidget *parent_;
    QString label_;
    QElapsedTimer started_;
    QElapsedTimer bar_moved_;
    qint64 done_ = 0;
    qint64 total_ = 0;
    bool cancelled_ = false;
    bool served_once_ = false;
    bool dialog_shown_ = false;
    QPointer<QProgressDialog> dialog_;
};

// What long work has done in this process, counted as it went: what tests and benchmarks
// read in place of a clock.
struct LongWorkCounts
{
    int running = 0; // pieces of work under way now
    qint64 units = 0; // units ended, by any work
    qint64 servings = 0; // servings of the event loop after a unit
    // Where the latest unit left its work: done of total; 0 of 0 when it is not counted.
    qint64 done = 0;
    qint64 total = 0;
};

const LongWorkCounts &long_work_counts();
