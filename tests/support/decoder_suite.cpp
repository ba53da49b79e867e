/*
 * Checks once that the helper is executable and sets the plugin path, then gives each test a fresh
 * temporary folder.
 */
#include "decoder_suite.h"

#include "opening/decoder_launch.h"

#include <QFileInfo>
#include <QtTest>

void DecoderSuite::initTestCase()
{
    QVERIFY2(QFileInfo(decoder_program()).isExecutable(), qPrintable(decoder_program()));
    qputenv("QT_PLUGIN_PATH", FAULT_PLUGIN_PATH);
}

void DecoderSuite::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
}
