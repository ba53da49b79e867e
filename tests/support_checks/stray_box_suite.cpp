// A suite that meets message boxes nobody waits for; test_unexpected_boxes runs it and
// reads what it reports.

#include "canvas/editor.h"
#include "dismissed_boxes.h"
#include "interaction/long_work.h"
#include "message_box_reader.h"
#include "modal_driver.h"

#include <QMessageBox>
#include <QTimer>
#include <QtTest>

class StrayBoxSuite : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void strayModalBox()
    {
        QMessageBox::information(nullptr, QStringLiteral("Stray"),
                                 QStringLiteral("Nobody waits for this."));
    }
    void strayExportBox()
    {
        PixelArtEditor editor(4, 4);
        editor.export_canvas(QStringLiteral("/no-such-folder/picture.png"), 1);
        // The box is up already; the watch looks at it from the event loop.
        QCoreApplication::processEvents();
    }
    void awaitedBoxIsLeftToItsAction()
    {
        BoxSeen box;
        ModalDriver driver;
        driver.then(read_box(&driver, &box));
        QMessageBox::information(nullptr, QStringLiteral("Awaited"), QStringLiteral("Answered."));
        QVERIFY2(driver.done(), qPrintable(driver.failures().join(u'\n')));
        QCOMPARE(box.text, QStringLiteral("Answered."));
    }
    // The driver gives up only on idle time: long work, however long it takes on a busy
    // machine, is not idle.
    void boxAfterLongWorkIsAwaited()
    {
        BoxSeen box;
        ModalDriver driver(0);
        driver.then(read_box(&driver, &box));
        {
            const LongWork work(nullptr, QStringLiteral("Working"));
            // A timer of the same interval as the driver's, started later: when it has fired
            // a few times, so has the driver's.
            int ticks = 0;
            QTimer tick;
            connect(&tick, &QTimer::timeout, [&ticks] { ++ticks; });
            tick.start(20);
            while (ticks < 5)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        QMessageBox::information(nullptr, QStringLiteral("After"),
                                 QStringLiteral("The work is done."));
        QVERIFY2(driver.done(), qPrintable(driver.failures().join(u'\n')));
        QCOMPARE(box.text, QStringLiteral("The work is done."));
    }
    // Boxes of the title dismissed are clicked away and fail nothing; any other still fails.
    void dismissedBoxIsClickedAway()
    {
        const DismissedBoxes dismissed(QStringLiteral("Print"));
        const QMessageBox::StandardButton clicked = QMessageBox::information(
            nullptr, QStringLiteral("Print"), QStringLiteral("The printer is out of paper."));
        QCOMPARE(clicked, QMessageBox::Ok);
        QCOMPARE(dismissed.count(), 1);
    }
    void otherBoxesStillFailBesideDismissedOnes()
    {
        const DismissedBoxes dismissed(QStringLiteral("Print"));
        QMessageBox::information(nullptr, QStringLiteral("Printer"),
                                 QStringLiteral("Not the title dismissed."));
    }
    void theSuiteGoesOn() { }
};

QTEST_MAIN(StrayBoxSuite)
#include "stray_box_suite.moc"
