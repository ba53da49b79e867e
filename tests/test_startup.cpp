/*
 * Checks what a person meets when the program starts: building a MainWindow opens an InputDialog
 * for the canvas size inside its constructor, and a ModalDriver, set up beforehand, answers that
 * dialog and any message box that follows, in the order its steps were given. Accepted texts
 * become an editor of that size inside the window's scroll area. A refused text brings a message
 * naming the field and the range, then the same dialog again with the typed texts kept. The
 * remaining tests check the window's title, size, tool bars and style rules, the colours actually
 * drawn on screen, and the icon paths beside the program.
 */
#include "canvas/editor.h"
#include "modal_driver.h"
#include "window/dialog.h"
#include "window/mainwindow.h"
#include "window/resource_path.h"

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPalette>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolBar>
#include <QtTest>

class StartupTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void dialogLooksAsAPersonSeesIt();
    void acceptedSizes_data();
    void acceptedSizes();
    void cancellingFirstDialogLeavesNoWindow();
    void dialogIsAloneAtStartup();
    void badSizeIsRefusedAndAskedAgain_data();
    void badSizeIsRefusedAndAskedAgain();
    void windowFrame();
    void frameColours();
    void surroundLooksAsARuleForEveryWidgetMadeIt_data();
    void surroundLooksAsARuleForEveryWidgetMadeIt();
    void resourcePathInBuildTree();
};

void StartupTest::dialogLooksAsAPersonSeesIt()
{
    InputDialog dialog;
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Create New Canvas"));
    QCOMPARE(dialog.input1->text(), QStringLiteral("64"));
    QCOMPARE(dialog.input2->text(), QStringLiteral("64"));
    auto *form = qobject_cast<QFormLayout *>(dialog.layout());
    QVERIFY(form);
    auto label_of = [form](QWidget *field) {
        auto *label = qobject_cast<QLabel *>(form->labelForField(field));
        return label ? label->text() : QString();
    };
    QCOMPARE(label_of(dialog.input1), QStringLiteral("Width: "));
    QCOMPARE(label_of(dialog.input2), QStringLiteral("Height: "));
    QCOMPARE(dialog.buttons->standardButtons(), QDialogButtonBox::Ok | QDialogButtonBox::Cancel);

    // getInputs hands back the texts as typed, blank included, so trimming and checking happen
    // after the dialog closes, in the window.
    dialog.input1->setText(QStringLiteral(" 7"));
    QCOMPARE(dialog.getInputs(), qMakePair(QStringLiteral(" 7"), QStringLiteral("64")));
}

void StartupTest::acceptedSizes_data()
{
    QTest::addColumn<QString>("width_text");
    QTest::addColumn<QString>("height_text");
    QTest::addColumn<QSize>("canvas");
    QTest::newRow("proposed") << "64"
                              << "64" << QSize(64, 64);
    QTest::newRow("blanks around") << "  32 "
                                   << "\t16" << QSize(32, 16);
    QTest::newRow("smallest") << "1"
                              << "1" << QSize(1, 1);
    // Leading zeros are read as decimal: octal reading would turn "010" into 8 and refuse "08".
    QTest::newRow("leading zero is decimal") << "010"
                                             << "08" << QSize(10, 8);
    // 16384 is the largest side accepted; the refused rows try 16385.
    QTest::newRow("largest side") << "16384"
                                  << "1" << QSize(16384, 1);
}

void StartupTest::acceptedSizes()
{
    QFETCH(QString, width_text);
    QFETCH(QString, height_text);
    QFETCH(QSize, canvas);
    // dialog_counter is 1 after one accepted dialog here, and 0 when the only dialog was
    // cancelled.
    const auto window = make_window(width_text, height_text);
    QVERIFY(window->editor);
    QCOMPARE(QSize(window->editor->canvas_width, window->editor->canvas_height), canvas);
    QCOMPARE(window->editor->image.size(), canvas);
    QCOMPARE(window->scroll_area->widget(), window->editor);
    QCOMPARE(window->dialog_counter, 1);
}

void StartupTest::cancellingFirstDialogLeavesNoWindow()
{
    // The driver's step must be queued before MainWindow is built, because the dialog runs modally
    // inside the constructor and nothing else could answer it.
    ModalDriver driver;
    driver.then(reject_dialog());
    MainWindow window;
    QVERIFY(driver.done());
    QVERIFY(!window.editor);
    QCOMPARE(window.dialog_counter, 0);
    // A cancelled first dialog leaves no editor, and the window is not shown.
    QVERIFY(!window.isVisible());
}

void StartupTest::dialogIsAloneAtStartup()
{
    QStringList visible_while_asking;
    ModalDriver driver;
    driver.then([&](QWidget *modal) {
        // Taken while the dialog is up: the only visible top-level widget must be the dialog
        // itself, so the main window is not shown behind it.
        for (QWidget *top : QApplication::topLevelWidgets()) {
            if (top->isVisible())
                visible_while_asking << top->metaObject()->className();
        }
        // Answers with a valid size so that construction can finish.
        fill_new_canvas(QStringLiteral("64"), QStringLiteral("64"))(modal);
    });
    MainWindow window;
    QVERIFY(driver.done());
    QCOMPARE(visible_while_asking, QStringList {QStringLiteral("InputDialog")});
    QVERIFY(!window.isVisible()); // main() shows it once construction is over
}

void StartupTest::badSizeIsRefusedAndAskedAgain_data()
{
    QTest::addColumn<QString>("width_text");
    QTest::addColumn<QString>("height_text");
    QTest::addColumn<QString>("field_named");
    QTest::newRow("empty") << ""
                           << "64"
                           << "Width";
    QTest::newRow("blank") << "   "
                           << "64"
                           << "Width";
    QTest::newRow("letters") << "abc"
                             << "64"
                             << "Width";
    QTest::newRow("digits then letters") << "12px"
                                         << "64"
                                         << "Width";
    QTest::newRow("fraction") << "64.5"
                              << "64"
                              << "Width";
    QTest::newRow("hexadecimal") << "0x40"
                                 << "64"
                                 << "Width";
    QTest::newRow("zero") << "0"
                          << "64"
                          << "Width";
    QTest::newRow("negative") << "-5"
                              << "64"
                              << "Width";
    QTest::newRow("too large") << "16385"
                               << "64"
                               << "Width";
    // Too large for an int, so it must be refused rather than wrap to some other number.
    QTest::newRow("beyond int") << "99999999999999999999"
                                << "64"
                                << "Width";
    QTest::newRow("inner blank") << "6 4"
                                 << "64"
                                 << "Width";
    // Only ASCII digits are accepted, even where another script's digits stand for numbers.
    QTest::newRow("non-ASCII digits") << QString::fromUtf8("\u0664\u0665") << "64"
                                      << "Width";
    // A valid width with a bad height: the message must name the height field.
    QTest::newRow("bad height") << "64"
                                << "0"
                                << "Height";
}

void StartupTest::badSizeIsRefusedAndAskedAgain()
{
    QFETCH(QString, width_text);
    QFETCH(QString, height_text);
    QFETCH(QString, field_named);

    QString message;
    QPair<QString, QString> texts_kept;
    ModalDriver driver;
    // Three modals in turn: the dialog given the bad texts, the message box (accepted, its text
    // kept in message), then the dialog asked again.
    driver.then(fill_new_canvas(width_text, height_text))
        .then(accept_message(&message))
        .then([&](QWidget *modal) {
            auto *dialog = qobject_cast<InputDialog *>(modal);
            // A third modal that is not the size dialog is closed, so that construction can end
            // and the failure is reported instead of waiting for ever.
            if (!dialog) {
                driver.fail(QStringLiteral("the size was not asked again"));
                modal->close();
                return;
            }
            texts_kept = dialog->getInputs();
            fill_new_canvas(QStringLiteral("8"), QStringLiteral("9"))(modal);
        });
    MainWindow window;
    QVERIFY2(driver.done(), qPrintable(driver.failures().join(QLatin1Char('\n'))));

    QVERIFY2(message.contains(field_named), qPrintable(message));
    QVERIFY2(message.contains(QLatin1String("1 to 16384")), qPrintable(message));
    // The dialog asked again shows the texts the person typed, not the proposed 64s.
    QCOMPARE(texts_kept, qMakePair(width_text, height_text));
    QVERIFY(window.editor);
    QCOMPARE(QSize(window.editor->canvas_width, window.editor->canvas_height), QSize(8, 9));
}

void StartupTest::windowFrame()
{
    const auto window = make_window();
    QCOMPARE(window->windowTitle(), QStringLiteral("Marvek's Pixel Art Editor"));
    QCOMPARE(window->size(), QSize(1200, 800));
    QCOMPARE(window->centralWidget(), window->scroll_area);
    QVERIFY(window->scroll_area->widgetResizable());

    // Pairs each tool bar with its expected title and side, so one loop checks both bars alike.
    struct Bar
    {
        QToolBar *bar;
        const char *title;
        Qt::ToolBarArea area;
    };
    for (const Bar &expected : {Bar {window->toolbarLeft, "Colors", Qt::LeftToolBarArea},
                                Bar {window->toolbarRight, "Tools", Qt::RightToolBarArea}}) {
        QCOMPARE(expected.bar->windowTitle(), QLatin1String(expected.title));
        QCOMPARE(expected.bar->orientation(), Qt::Vertical);
        QCOMPARE(window->toolBarArea(expected.bar), expected.area);
        QVERIFY(!expected.bar->isMovable());
    }

    // Rules are checked with contains, so their order and any further rules in a sheet do not
    // matter.
    const QString right = window->toolbarRight->styleSheet();
    const QString left = window->toolbarLeft->styleSheet();
    QVERIFY(right.contains(QLatin1String(
        "QPushButton { background-color: #3c3e42; border: 1px solid black; padding: 5px; }")));
    QVERIFY(right.contains(QLatin1String("QPushButton:checked { background-color: #1a5feb; }")));
    QVERIFY(right.contains(QLatin1String("QToolBar { background-color: #222326; }")));
    QVERIFY(left.contains(QLatin1String("QPushButton { background-color: #3c3e42; border: 1px "
                                        "solid black; padding: 5px; color: white; }")));
    QVERIFY(left.contains(QLatin1String("QLabel { color: white; }")));
    QVERIFY(left.contains(QLatin1String("* { background-color: #222326; }")));
    // The scroll area's rules sit on the parts of the area around the canvas, not on the
    // scroll area or the view: there they would reach every dialog the canvas opens.
    QVERIFY(window->scroll_area->styleSheet().isEmpty());
    QVERIFY(window->editor->styleSheet().isEmpty());
    PixelArtEditor *editor = window->editor;
    // The viewport and both scroll bars each carry both rules themselves.
    for (const QWidget *part :
         {editor->viewport(), static_cast<QWidget *>(editor->horizontalScrollBar()),
          static_cast<QWidget *>(editor->verticalScrollBar())}) {
        const QString sheet = part->styleSheet();
        QVERIFY(sheet.contains(QLatin1String("* { background-color: grey; border: none; }")));
        QVERIFY(sheet.contains(QLatin1String("QScrollBar { background-color: #222326; }")));
    }
}

void StartupTest::frameColours()
{
    const auto window = make_window(QStringLiteral("4"), QStringLiteral("4"));
    window->show();
    // kOnlyAHangMs bounds the wait; only a hang should take that long.
    QVERIFY(QTest::qWaitForWindowExposed(window.get(), kOnlyAHangMs));

    // A corner of the view far from the 4 x 4 canvas shows the grey surround.
    const QImage view = window->editor->viewport()->grab().toImage();
    // Two pixels in from the bottom-right corner, clear of the view's edge; grey is drawn as 128,
    // 128, 128.
    QCOMPARE(view.pixelColor(view.width() - 2, view.height() - 2), QColor(128, 128, 128));
    const QImage bar = window->toolbarRight->grab().toImage();
    // The style draws tool bars a shade lighter than the sheet's colour.
    const QColor dark = bar.pixelColor(bar.width() / 2, bar.height() - 3);
    // Each channel may be up to 2 off #222326.
    QVERIFY2(qAbs(dark.red() - 0x22) <= 2 && qAbs(dark.green() - 0x23) <= 2
                 && qAbs(dark.blue() - 0x26) <= 2,
             qPrintable(dark.name()));
}

void StartupTest::surroundLooksAsARuleForEveryWidgetMadeIt_data()
{
    QTest::addColumn<int>("zoom_outs");
    QTest::addColumn<bool>("scroll_bars");
    QTest::addColumn<bool>("replaced");
    // Eight zoom-outs make the 4 x 4 canvas fit in the view without scroll bars; with none the
    // scroll bars show.
    QTest::newRow("all in the view") << 8 << false << false;
    QTest::newRow("beyond the view, with scroll bars") << 0 << true << false;
    // The canvas is replaced through the New action, so the check also covers an editor made after
    // the window.
    QTest::newRow("a new canvas, with scroll bars") << 0 << true << true;
}

// The area around the canvas looks exactly as the design's rules for every widget of the
// scroll area made it.
void StartupTest::surroundLooksAsARuleForEveryWidgetMadeIt()
{
    QFETCH(int, zoom_outs);
    QFETCH(bool, scroll_bars);
    QFETCH(bool, replaced);
    const auto window = make_window(QStringLiteral("4"), QStringLiteral("4"));
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get(), kOnlyAHangMs));
    if (replaced) {
        ModalDriver driver;
        driver.then(fill_new_canvas(QStringLiteral("4"), QStringLiteral("4")));
        // The action opens the size dialog modally; the driver answers it before trigger returns.
        window->new_action->trigger();
        QVERIFY2(driver.done(), qPrintable(driver.failures().join(u'\n')));
    }
    for (int i = 0; i < zoom_outs; ++i)
        window->zoom_out_btn->click();
    // Lets the zooms and any new canvas settle, scroll bars included, before the window is
    // grabbed.
    QCoreApplication::processEvents();
    PixelArtEditor *editor = window->editor;
    QCOMPARE(editor->horizontalScrollBar()->isVisible(), scroll_bars);
    QCOMPARE(editor->verticalScrollBar()->isVisible(), scroll_bars);
    // The window as the program itself draws it, kept before the widgets are reset below.
    const QImage shown = window->grab().toImage();

    // The design: the two rules on the scroll area, and nothing else set on its parts.
    for (QAbstractScrollArea *area : {static_cast<QAbstractScrollArea *>(window->scroll_area),
                                      static_cast<QAbstractScrollArea *>(editor)}) {
        // Both the scroll area and the editor are returned to their defaults: a sunken styled
        // frame, the default palette and no sheet on any of their parts.
        area->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
        area->setPalette(QPalette());
        area->horizontalScrollBar()->setStyleSheet(QString());
        area->verticalScrollBar()->setStyleSheet(QString());
        area->viewport()->setStyleSheet(QString());
    }
    // Only these two rules are then set on the scroll area, so they cascade to every widget inside
    // it.
    window->scroll_area->setStyleSheet(
        QStringLiteral("* { background-color: grey; border: none; }\n"
                       "QScrollBar { background-color: #222326; }"));
    // Equal images mean the program's rules on the separate parts look exactly like the two rules
    // set on the scroll area.
    QCOMPARE(shown, window->grab().toImage());
}

void StartupTest::resourcePathInBuildTree()
{
    const QString program_dir = QCoreApplication::applicationDirPath();
    // Run from the build tree, resources are looked up in the program's own directory.
    QCOMPARE(resource_directory(), program_dir);
    QCOMPARE(resource_path(QStringLiteral("icons/brush.png")),
             program_dir + QStringLiteral("/icons/brush.png"));
    // Every tool icon the window loads must be present there.
    for (const char *icon : {"grab", "brush", "eraser", "paint-bucket"}) {
        const QString path = resource_path(QStringLiteral("icons/%1.png").arg(QLatin1String(icon)));
        QVERIFY2(QFile::exists(path), qPrintable(path));
    }
}

QTEST_MAIN(StartupTest)
#include "test_startup.moc"
