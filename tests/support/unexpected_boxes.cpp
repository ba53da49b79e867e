#include "dismissed_boxes.h"
#include "modal_driver.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QPointer>
#include <QtTest>

// Linked into every test program: a message box that no queued action waits for, and that
// no DismissedBoxes covers, fails the running test with its text and is closed, so that it
// does not hold the test in its modal loop until the function's timeout.

namespace {

void fail_and_close(const QPointer<QMessageBox> &box)
{
    if (!box || !box->isVisible() || ModalDriver::dialogs_awaited() || DismissedBoxes::dismiss(box))
        return;
    QString what = QStringLiteral("an unexpected message box came up: \"%1\": %2")
                       .arg(box->windowTitle(), box->text());
    if (!box->informativeText().isEmpty())
        what += u' ' + box->informativeText();
    box->close();
    if (box && box->isVisible())
        box->done(QDialog::Rejected);
    QTest::qFail(qPrintable(what), __FILE__, __LINE__);
}

class UnexpectedBoxes : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show) {
            if (auto *box = qobject_cast<QMessageBox *>(watched)) {
                // Looked at once the code that showed it is waiting: a test may queue the
                // action for a box it opened without waiting right after the call.
                QMetaObject::invokeMethod(
                    this, [guarded = QPointer<QMessageBox>(box)] { fail_and_close(guarded); },
                    Qt::QueuedConnection);
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

void watch_for_unexpected_boxes()
{
    QCoreApplication *application = QCoreApplication::instance();
    application->installEventFilter(new UnexpectedBoxes(application));
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(watch_for_unexpected_boxes)
