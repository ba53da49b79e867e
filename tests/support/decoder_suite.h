#pragma once

#include <QObject>
#include <QTemporaryDir>

#include <memory>

// The start the suites of the decoding helper share: the helper beside the test, which finds
// the fault reader through the plugin path it inherits, and a fresh folder for each test.
class DecoderSuite : public QObject
{
    Q_OBJECT

protected:
    std::unique_ptr<QTemporaryDir> dir;

private Q_SLOTS:
    void initTestCase();
    void init();
};
