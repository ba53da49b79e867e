#pragma once

#include <QElapsedTimer>
#include <QPointer>
#include <QString>
#include <QtGlobal>

class QProgressDialog;
class QWidget;

// Work that may run long on the interface thread: an export, an open, a new canvas. The
// work calls in often; between its slices the event loop is served, so the window repaints
// and the desktop's ping is answered. While it runs, clicks, keys, wheel turns, gestures and
// close requests meant for what was on screen before it are dropped, so nothing can change
// the picture or start other work under it, whatever the action. Once it has run for half a
// second a modal progress dialog comes up and offers Cancel; it and whatever else the work
// brings up get their input as usual.
class LongWork
{
public:
    LongWork(QWidget *parent, const QString &label);
    ~LongWork();
    LongWork(const LongWork &) = delete;
    LongWork &operator=(const LongWork &) = delete;

    // Countable work, done steps of total: true unless the person cancelled.
    bool continue_counted(qint64 done, qint64 total);
    // Work that cannot be counted, shown as a busy indicator: true unless the person
    // cancelled.
    bool continue_uncounted();
    bool cancelled() const { return cancelled_; }

private:
    bool step();
    void serve();

    QWidget *parent_;
    QString label_;
    QElapsedTimer started_;
    QElapsedTimer served_;
    QElapsedTimer bar_moved_;
    qint64 done_ = 0;
    qint64 total_ = 0;
    bool cancelled_ = false;
    bool served_once_ = false;
    bool dialog_shown_ = false;
    QPointer<QProgressDialog> dialog_;
};
