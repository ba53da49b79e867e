// File names are outside text: every message box that shows one shows it as it is, with
// no markup rendered, on the main label and on the informative one.

#include "canvas/editor.h"
#include "file_dialogs.h"
#include "modal_driver.h"
#include "window/mainwindow.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QtTest>

namespace {

struct LabelSeen
{
    QString text;
    bool found = false;
    bool plain = false; // shown as the characters it holds, whatever they are
};

struct BoxSeen
{
    LabelSeen text;
    LabelSeen informative;
};

LabelSeen read_label(const QMessageBox *box, const char *name)
{
    LabelSeen seen;
    const auto *label = box->findChild<QLabel *>(QLatin1String(name));
    if (!label)
        return seen;
    seen.found = true;
    seen.text = label->text();
    // Automatic detection would render a reason that happened to hold a tag.
    seen.plain = label->textFormat() == Qt::PlainText;
    return seen;
}

ModalDriver::Action read_box(ModalDriver *driver, BoxSeen *seen)
{
    return [driver, seen](QWidget *modal) {
        auto *box = driver->expect<QMessageBox>(modal, "a message box");
        if (!box)
            return;
        seen->text = read_label(box, "qt_msgbox_label");
        seen->informative = read_label(box, "qt_msgbox_informativelabel");
        box->accept();
    };
}

void verify_shown_as_is(const BoxSeen &box, const QString &text)
{
    QVERIFY(box.text.found);
    QCOMPARE(box.text.text, text);
    QVERIFY2(box.text.plain, qPrintable(box.text.text));
    QVERIFY(box.informative.found);
    QVERIFY(!box.informative.text.isEmpty());
    QVERIFY2(box.informative.plain, qPrintable(box.informative.text));
}

} // namespace

class OutsideTextTest : public QObject
{
    Q_OBJECT

public:
    static void initMain() { QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs); }

private Q_SLOTS:
    void openFailureShowsTheNameAsItIs_data();
    void openFailureShowsTheNameAsItIs();
    void exportFailureShowsTheNameAsItIs();
};

void OutsideTextTest::openFailureShowsTheNameAsItIs_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("bold") << "<b>cat</b>.png";
    QTest::newRow("picture") << "<img src=x.png>.png";
    QTest::newRow("entity") << "&lt;dog&gt; &amp; <i>fox</i>.png";
}

void OutsideTextTest::openFailureShowsTheNameAsItIs()
{
    QFETCH(QString, name);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A slash in a name such as "<b>cat</b>.png" makes part of it a folder.
    const QString path = dir.filePath(QStringLiteral("pictures/") + name);
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile damaged(path);
    QVERIFY(damaged.open(QIODevice::WriteOnly));
    damaged.write(QByteArray::fromHex("89504e470d0a1a0a0000000d49484452")); // cut off
    damaged.close();

    const auto window = make_window();
    BoxSeen box;
    ModalDriver driver;
    driver.then(choose_file(&driver, path, nullptr, PathCheck::None)).then(read_box(&driver, &box));
    window->open_action->trigger();
    QVERIFY2(driver.done(), qPrintable(driver.failures().join(u'\n')));
    verify_shown_as_is(box, QStringLiteral("Cannot load %1.").arg(path));
}

void OutsideTextTest::exportFailureShowsTheNameAsItIs()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A folder below a regular file cannot exist, so the write fails even for root.
    const QString not_a_folder = dir.filePath(QStringLiteral("notes.txt"));
    QFile file(not_a_folder);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    const QString path = not_a_folder + QStringLiteral("/<i>x</i>.png");

    const auto window = make_window(QStringLiteral("8"), QStringLiteral("8"));
    BoxSeen box;
    ModalDriver driver;
    driver.then(read_box(&driver, &box));
    window->editor->export_canvas(path, 1);
    VERIFY_DIALOGS_DONE(driver);
    verify_shown_as_is(box, QStringLiteral("Cannot write %1.").arg(path));
    QVERIFY(!QFile::exists(path));
}

QTEST_MAIN(OutsideTextTest)
#include "test_outside_text.moc"
