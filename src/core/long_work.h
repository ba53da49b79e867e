#pragma once

#include <QElapsedTimer>
#include <QPointer>
#include <QString>
#include <QtGlobal>

class QProgressDialog;
class QWidget;

// Work that may run long on the interface thread: an export, an open, a new canvas. The
// work calls in often; between its slices the event loop is served, so the window repaints
// and the desktop's ping is answered. Once it has run for half a second a modal progress
// dialog comes up, which blocks input to the window and offers Cancel. Before that, input
// waits in the queue, as it did while the window was busy.
class LongWork
{
public:
    LongWork(QWidget *parent, const QString &label);
    ~LongWork();
    LongWork(const LongWork &) = delete;
    LongWork &operator=(const LongWork &) = delete;

    // Countable work: done steps of total. False once the person cancelled.
    bool progress(qint64 done, qint64 total);
    // Work that cannot be counted, shown as a busy indicator.
    bool waiting();
    bool cancelled() const { return cancelled_; }

    // True while any long work runs: nothing else may start then.
    static bool running();
    // Off, long work runs through as it did without progress: for the benchmarks only.
    static void set_progress_shown(bool shown);
    // Replaces the half second before the dialog comes up, so that tests reach it with
    // work of any length on any machine; a negative value gives it back.
    static void set_dialog_delay(int ms);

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
    QPointer<QProgressDialog> dialog_;
};
