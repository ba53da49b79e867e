#include <QtTest>

class ToolsTest : public QObject
{
    Q_OBJECT
};

QTEST_MAIN(ToolsTest)
#include "test_tools.moc"
