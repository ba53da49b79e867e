/*
 * Collects message boxes that have a given title through an application-wide event filter. When
 * such a box is shown, its text is recorded and a press of OK is queued, so a test can go on past
 * a modal box.
 */
#include "box_collector.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QEvent>
#include <QMessageBox>
#include <QPointer>

BoxCollector::BoxCollector(const QString &title)
    : title_(title)
{
    // The filter is installed on the application, so it sees the Show event of every box,
    // including boxes made later.
    QCoreApplication::instance()->installEventFilter(this);
}

BoxCollector::~BoxCollector()
{
    QCoreApplication::instance()->removeEventFilter(this);
}

bool BoxCollector::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::Show)
        return false;
    auto *box = qobject_cast<QMessageBox *>(watched);
    if (!box || box->windowTitle() != title_)
        return false;
    texts_.append(box->text());
    // Answered once its own loop runs; queued ahead of the check for unexpected boxes,
    // which then finds it gone.
    QMetaObject::invokeMethod(
        this,
        [guarded = QPointer<QMessageBox>(box)] {
            // The box may already be closed and deleted when the queued call runs; the QPointer is
            // then null.
            if (!guarded)
                return;
            if (QAbstractButton *ok = guarded->button(QMessageBox::Ok))
                ok->click();
            else
                guarded->done(QMessageBox::Ok);
        },
        Qt::QueuedConnection);
    return false;
}
