#include <QtTest>

class PaintingTest : public QObject
{
    Q_OBJECT
};

QTEST_MAIN(PaintingTest)
#include "test_painting.moc"
