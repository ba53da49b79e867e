// A suite that meets message boxes nobody waits for; test_unexpected_boxes runs it and
// reads what it reports.

#include "canvas/editor.h"
#include "message_box_reader.h"
#include "modal_driver.h"

#include <QMessageBox>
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
        QTest::qWait(200);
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
    void theSuiteGoesOn() { }
};

QTEST_MAIN(StrayBoxSuite)
#include "stray_box_suite.moc"
