#include <QtTest>

class FloodFillTest : public QObject
{
    Q_OBJECT
};

QTEST_MAIN(FloodFillTest)
#include "test_flood_fill.moc"
