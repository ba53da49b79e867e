/*
 * Runs the separate test program named by STRAY_BOX_SUITE and checks its merged output line by
 * line. A message box that nobody waited for must fail the test function it came up in, and the
 * failure must name the box's title and text. Awaited and dismissed boxes must let their functions
 * pass, and the suite must reach its last function.
 */
#include <QProcess>
#include <QProcessEnvironment>
#include <QtTest>

// The test support's watch for message boxes, seen from outside the suite that meets them.
class UnexpectedBoxesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void strayBoxesFailTheirTestAndAreClosed();
};

void UnexpectedBoxesTest::strayBoxesFailTheirTestAndAreClosed()
{
    QProcess suite;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets the child create widgets and boxes without a display.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // A box left open would end the whole suite here, and theSuiteGoesOn would not pass.
    environment.insert(QStringLiteral("QTEST_FUNCTION_TIMEOUT"), QStringLiteral("60000"));
    suite.setProcessEnvironment(environment);
    // Merging the channels puts QtTest's result lines and any warnings on one stream, so readAll
    // gets both.
    suite.setProcessChannelMode(QProcess::MergedChannels);
    suite.start(QStringLiteral(STRAY_BOX_SUITE), QStringList());
    // Twice the child's per-function limit, so a child that hangs fails here instead of blocking
    // this test.
    QVERIFY(suite.waitForFinished(120000));
    const QString said = QString::fromUtf8(suite.readAll());
    // Each check below needs a whole line to match, so a FAIL line must carry the box's full title
    // and text.
    const QStringList lines = said.split(u'\n');
    const auto has_line = [&lines](const QString &line) { return lines.contains(line); };

    // When a line is missing, the whole output is printed as the failure message.
    QVERIFY2(has_line(QStringLiteral("FAIL!  : StrayBoxSuite::strayModalBox() an unexpected "
                                     "message box came up: \"Stray\": Nobody waits for this.")),
             qPrintable(said));
    QVERIFY2(has_line(QStringLiteral("FAIL!  : StrayBoxSuite::strayExportBox() an unexpected "
                                     "message box came up: \"Export Failed\": Cannot write "
                                     "/no-such-folder/picture.png. No such file or directory.")),
             qPrintable(said));
    QVERIFY2(has_line(QStringLiteral("PASS   : StrayBoxSuite::awaitedBoxIsLeftToItsAction()")),
             qPrintable(said));
    QVERIFY2(has_line(QStringLiteral("PASS   : StrayBoxSuite::boxAfterLongWorkIsAwaited()")),
             qPrintable(said));
    QVERIFY2(has_line(QStringLiteral("PASS   : StrayBoxSuite::dismissedBoxIsClickedAway()")),
             qPrintable(said));
    QVERIFY2(
        has_line(QStringLiteral("FAIL!  : StrayBoxSuite::otherBoxesStillFailBesideDismissedOnes() "
                                "an unexpected message box came up: \"Printer\": Not the "
                                "title dismissed.")),
        qPrintable(said));
    QVERIFY2(has_line(QStringLiteral("PASS   : StrayBoxSuite::theSuiteGoesOn()")),
             qPrintable(said));
    QCOMPARE(suite.exitStatus(), QProcess::NormalExit);
    // QtTest exits with the number of failed functions, so the three FAIL lines checked above give
    // 3.
    QCOMPARE(suite.exitCode(), 3); // the failed functions
}

QTEST_GUILESS_MAIN(UnexpectedBoxesTest)
#include "test_unexpected_boxes.moc"
