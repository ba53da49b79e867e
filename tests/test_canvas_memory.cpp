// A New Canvas whose editor would not fit in the memory budget is refused like a bad
// size, and the dialog comes back with what was typed.
#include "canvas/editor.h"
#include "core/memory_budget.h"
#include "core/scoped_tuning.h"
#include "modal_driver.h"
#include "window/dialog.h"
#include "window/mainwindow.h"

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

#include <optional>

class CanvasMemoryTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { budget.reset(); }
    void newCanvasBeyondTheBudgetIsRefused_data();
    void newCanvasBeyondTheBudgetIsRefused();

private:
    std::optional<ScopedTuning> budget;
};

void CanvasMemoryTest::newCanvasBeyondTheBudgetIsRefused_data()
{
    QTest::addColumn<QString>("width");
    QTest::addColumn<QString>("height");

    // The budget holds an editor for 100 x 100 and not one pixel more.
    QTest::newRow("one column too many") << "101"
                                         << "100";
    QTest::newRow("one row too many") << "100"
                                      << "101";
    QTest::newRow("the largest side") << "16384"
                                      << "16384";
}

void CanvasMemoryTest::newCanvasBeyondTheBudgetIsRefused()
{
    QFETCH(QString, width);
    QFETCH(QString, height);
    budget.emplace(
        [](Tuning &t) { t.picture_memory_budget = canvas_editor_bytes(QSize(100, 100)); });

    QString title;
    QString text;
    QStringList typed;
    ModalDriver driver;
    driver.then(fill_new_canvas(width, height))
        .then(accept_message(&text, &title))
        .then([&driver, &typed](QWidget *modal) {
            auto *dialog = driver.expect<InputDialog>(modal, "the New Canvas dialog again");
            if (!dialog)
                return;
            typed = QStringList {dialog->input1->text(), dialog->input2->text()};
            // The largest canvas that fits is taken.
            dialog->input1->setText(QStringLiteral("100"));
            dialog->input2->setText(QStringLiteral("100"));
            dialog->buttons->button(QDialogButtonBox::Ok)->click();
        });
    MainWindow window;
    QVERIFY2(driver.done(), qPrintable(driver.failures().join(u'\n')));

    QCOMPARE(title, QStringLiteral("Invalid canvas size"));
    QVERIFY2(text.contains(QStringLiteral("%1 x %2").arg(width, height)), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("memory")), qPrintable(text));
    QCOMPARE(typed, QStringList({width, height}));
    QVERIFY(window.editor);
    QCOMPARE(window.editor->image.size(), QSize(100, 100));
}

QTEST_MAIN(CanvasMemoryTest)
#include "test_canvas_memory.moc"
