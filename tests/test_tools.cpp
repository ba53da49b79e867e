#include "canvas/editor.h"
#include "modal_driver.h"
#include "output_capture.h"
#include "window/fill_white.h"
#include "window/mainwindow.h"
#include "window/resource_path.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QFile>
#include <QGraphicsPixmapItem>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QToolBar>
#include <QToolTip>
#include <QtTest>

#include <cstdio>

namespace {

// The widgets of a tool bar, top to bottom.
QList<QWidget *> toolbar_widgets(QToolBar *toolbar)
{
    QList<QWidget *> widgets;
    for (QAction *action : toolbar->actions()) {
        if (QWidget *widget = toolbar->widgetForAction(action))
            widgets.append(widget);
    }
    return widgets;
}

std::unique_ptr<MainWindow> make_shown_window()
{
    auto window = make_window();
    window->show();
    // Only a hang takes a minute to show a window.
    if (!QTest::qWaitForWindowExposed(window.get(), 60000))
        return nullptr;
    return window;
}

QPushButton *palette_button(MainWindow *window, int row, int column)
{
    QWidget *palette = toolbar_widgets(window->toolbarLeft).value(0);
    auto *grid = palette ? qobject_cast<QGridLayout *>(palette->layout()) : nullptr;
    QLayoutItem *item = grid ? grid->itemAtPosition(row, column) : nullptr;
    return item ? qobject_cast<QPushButton *>(item->widget()) : nullptr;
}

// What a screen reader announces for the widget.
QString accessible_name(QWidget *widget)
{
    QAccessibleInterface *face = QAccessible::queryAccessibleInterface(widget);
    return face ? face->text(QAccessible::Name) : QString();
}

// The tip that hovering the widget pops up, or null.
QLabel *hover_tip(QWidget *widget)
{
    QToolTip::hideText();
    const QPoint centre = widget->rect().center();
    QHelpEvent hover(QEvent::ToolTip, centre, widget->mapToGlobal(centre));
    QApplication::sendEvent(widget, &hover);
    for (QWidget *shown : QApplication::topLevelWidgets()) {
        if (shown->inherits("QTipLabel") && shown->isVisible())
            return qobject_cast<QLabel *>(shown);
    }
    return nullptr;
}

// How far apart in brightness the tip's text and its background are, from 0 to 255: the
// background is its most common colour, the text the pixels farthest from it.
int tip_contrast(QLabel *tip)
{
    const QImage image = tip->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            counts[image.pixel(x, y)] += 1;
    }
    QRgb background = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > counts.value(background))
            background = it.key();
    }
    int farthest = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        farthest = qMax(farthest, qAbs(qGray(it.key()) - qGray(background)));
    return farthest;
}

// The tip on screen: its text and where it is; a null position when none shows.
QPair<QString, QPoint> shown_tip()
{
    for (QWidget *shown : QApplication::topLevelWidgets()) {
        if (shown->inherits("QTipLabel") && shown->isVisible())
            return {qobject_cast<QLabel *>(shown)->text(), shown->pos()};
    }
    return {};
}

// The pointer moving to a point of the button and resting there, as the toolkit reports
// it: a hover move, then the request for the tip.
void hover_at(QWidget *button, const QPoint &at)
{
    const QPoint global = button->mapToGlobal(at);
    QHoverEvent move(QEvent::HoverMove, QPointF(at), QPointF(global), QPointF(at));
    QApplication::sendEvent(button, &move);
    QHelpEvent rest(QEvent::ToolTip, at, global);
    QApplication::sendEvent(button, &rest);
}

// True when the tip's corner is just below and right of the pointer, as tips are placed.
bool beside(const QPoint &tip, const QPoint &pointer)
{
    const QPoint offset = tip - pointer;
    return offset.x() >= 0 && offset.x() <= 24 && offset.y() >= 0 && offset.y() <= 24;
}

QString plain_sheet(const QString &value)
{
    return QStringLiteral("background-color: %1; border: 2px solid black").arg(value);
}

const QStringList kPaletteValues = {"#000000", "#ffffff", "#808080", "#ff0000", "#008000",
                                    "#0000ff", "#ffff00", "#800080", "#a52a2a"};

// Whether a mark around the swatch reads on the tool bar, as the swatch is drawn there: its
// outermost pixels stand out from the tool bar's background, and from the pixels just inside
// them, so that the mark neither fades into the bar nor runs into the colour.
bool mark_reads(QToolBar *toolbar, QPushButton *swatch)
{
    const QImage bar = toolbar->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRect at(swatch->mapTo(toolbar, QPoint(0, 0)), swatch->size());
    const QRgb background = bar.pixel(at.left() - 3, at.center().y());
    const int y = at.center().y();
    const QRgb ring = bar.pixel(at.left(), y);
    int x = at.left();
    while (x < at.right() && bar.pixel(x, y) == ring)
        ++x;
    const QRgb inside = bar.pixel(x, y);
    constexpr int kContrast = 100;
    return qAbs(qGray(ring) - qGray(background)) >= kContrast
        && qAbs(qGray(ring) - qGray(inside)) >= kContrast;
}

QPushButton *red_button(MainWindow *window)
{
    return palette_button(window, 1, 0);
}

// A left click on canvas pixel (x, y), through the view's own handlers.
void click_pixel(PixelArtEditor *editor, int x, int y)
{
    const QPoint pos = editor->mapFromScene(QPointF(x + 0.5, y + 0.5));
    QTest::mouseClick(editor->viewport(), Qt::LeftButton, Qt::NoModifier, pos);
}

// The widest run of pixels in one row and in one column that satisfy `hit`.
template<typename Hit>
QSize extent(const QImage &image, Hit hit)
{
    int widest = 0;
    int tallest = 0;
    for (int y = 0; y < image.height(); ++y) {
        int count = 0;
        for (int x = 0; x < image.width(); ++x)
            count += hit(image.pixel(x, y)) ? 1 : 0;
        widest = qMax(widest, count);
    }
    for (int x = 0; x < image.width(); ++x) {
        int count = 0;
        for (int y = 0; y < image.height(); ++y)
            count += hit(image.pixel(x, y)) ? 1 : 0;
        tallest = qMax(tallest, count);
    }
    return QSize(widest, tallest);
}

bool is_visible(QRgb pixel)
{
    return qAlpha(pixel) > 0;
}

bool only_white_or_clear(const QImage &image, int *visible)
{
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    *visible = 0;
    for (int y = 0; y < argb.height(); ++y) {
        for (int x = 0; x < argb.width(); ++x) {
            const QRgb pixel = argb.pixel(x, y);
            if (qAlpha(pixel) == 0)
                continue;
            if (pixel != qRgba(255, 255, 255, 255))
                return false;
            *visible += 1;
        }
    }
    return true;
}

const char kIconReportFlag[] = "--report-tool-icons";

// Runs in a copy of this program placed beside an incomplete icons folder: builds the
// window and prints, per tool button, whether it has an icon and whether it still works.
int report_tool_icons()
{
    auto window = make_window();
    if (!window)
        return 1;
    const QList<QPair<const char *, QPushButton *>> buttons = {
        {"grab", window->grab_btn},
        {"brush", window->brush_btn},
        {"eraser", window->eraser_btn},
        {"fill", window->fill_btn},
    };
    for (const auto &[name, button] : buttons) {
        button->click();
        std::printf("%s icon=%d size=%dx%d checked=%d state=%s\n", name, !button->icon().isNull(),
                    button->width(), button->height(), button->isChecked(),
                    qPrintable(window->editor->state));
    }
    return 0;
}

} // namespace

class ToolsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void toolButtonsAtStart();
    void toolIconsAreWhiteSilhouettes();
    void toolButtonClick_data();
    void toolButtonClick();
    void handlersReachTheCurrentEditor();
    void palette_data();
    void palette();
    void pickedColourIsMarked();
    void controlsSayWhatTheyAre();
    void paletteTipStaysWhereItAppeared();
    void leftToolBarOrder();
    void brushSizeBox();
    void brushSizeSetsTheDot_data();
    void brushSizeSetsTheDot();
    void dragPaintsABandAsWideAsTheBrush_data();
    void dragPaintsABandAsWideAsTheBrush();
    void clearKeepsToolColourSizeAndZoom();
    void clearIsUndoneFromTheMenu();
    void colourChoiceWhileErasing();
    void fillWhite_data();
    void fillWhite();
    void fillWhiteHardensAntialiasedEdges();
    void missingOrBrokenIconGivesPlainButton();
};

void ToolsTest::toolButtonsAtStart()
{
    auto window = make_window();
    QVERIFY(window);
    const QList<QPushButton *> expected
        = {window->grab_btn, window->brush_btn, window->eraser_btn, window->fill_btn};
    // The fill tool is created last of all controls, yet sits at the bottom of the tools.
    QCOMPARE(window->tool_buttons, expected);
    const QList<QWidget *> right = toolbar_widgets(window->toolbarRight);
    QCOMPARE(right, QList<QWidget *>(expected.begin(), expected.end()));

    for (QPushButton *button : expected) {
        QVERIFY(button->isCheckable());
        QCOMPARE(button->minimumSize(), QSize(40, 40));
        QCOMPARE(button->maximumSize(), QSize(40, 40));
        QCOMPARE(button->isChecked(), button == window->brush_btn);
        QVERIFY(!button->icon().isNull());
    }
    QCOMPARE(window->editor->state, QStringLiteral("draw_mode_on"));
}

void ToolsTest::toolIconsAreWhiteSilhouettes()
{
    auto window = make_window();
    QVERIFY(window);
    for (QPushButton *button : std::as_const(window->tool_buttons)) {
        // As the button shows it, on an ordinary and on a high-density screen.
        for (const qreal ratio : {1.0, 2.0}) {
            const QImage shown = button->icon().pixmap(button->iconSize(), ratio).toImage();
            int visible = 0;
            QVERIFY2(only_white_or_clear(shown, &visible), "icon edges must stay hard");
            QVERIFY(visible > shown.width() * shown.height() / 10);
            // Inside the border and padding of a 40 x 40 button.
            QVERIFY(button->iconSize().width() <= 28 && button->iconSize().height() <= 28);
        }
    }
}

void ToolsTest::toolButtonClick_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("state");
    QTest::newRow("grab") << 0 << QStringLiteral("grab_mode_on");
    QTest::newRow("brush") << 1 << QStringLiteral("draw_mode_on");
    QTest::newRow("eraser") << 2 << QStringLiteral("eraser_mode_on");
    QTest::newRow("fill") << 3 << QStringLiteral("fill_mode_on");
}

void ToolsTest::toolButtonClick()
{
    QFETCH(int, index);
    QFETCH(QString, state);
    auto window = make_shown_window();
    QVERIFY(window);
    const QList<QPushButton *> buttons = window->tool_buttons;

    // Start from another tool, so each row also shows the previous one being unchecked.
    QPushButton *other = buttons.at((index + 1) % buttons.size());
    QTest::mouseClick(other, Qt::LeftButton);
    QTest::mouseClick(buttons.at(index), Qt::LeftButton);
    for (QPushButton *button : buttons)
        QCOMPARE(button->isChecked(), button == buttons.at(index));
    QCOMPARE(window->editor->state, state);

    // A click on the checked button keeps it checked and runs its switch again.
    window->editor->state = QStringLiteral("draw_mode_on") == state
        ? QStringLiteral("eraser_mode_on")
        : QStringLiteral("draw_mode_on");
    QTest::mouseClick(buttons.at(index), Qt::LeftButton);
    for (QPushButton *button : buttons)
        QCOMPARE(button->isChecked(), button == buttons.at(index));
    QCOMPARE(window->editor->state, state);
}

void ToolsTest::handlersReachTheCurrentEditor()
{
    auto window = make_window();
    QVERIFY(window);
    PixelArtEditor *first = window->editor;
    // Swap the canvas under the controls without rebinding anything.
    auto *replacement = new PixelArtEditor(8, 8);
    window->editor = replacement;
    window->scroll_area->setWidget(replacement); // destroys `first`
    Q_UNUSED(first);

    window->eraser_btn->click();
    QCOMPARE(replacement->state, QStringLiteral("eraser_mode_on"));
    red_button(window.get())->click();
    QCOMPARE(replacement->current_color, QColor(255, 0, 0));
    window->brush_size->setValue(9);
    QCOMPARE(replacement->brush_size, 9);
    window->update_brush(4);
    QCOMPARE(replacement->brush_size, 4);
    window->setColor(QColor(0, 0, 255));
    QCOMPARE(replacement->current_color, QColor(0, 0, 255));
}

void ToolsTest::palette_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("value");
    QTest::newRow("black") << 0 << 0 << QStringLiteral("#000000");
    QTest::newRow("white") << 0 << 1 << QStringLiteral("#ffffff");
    QTest::newRow("gray") << 0 << 2 << QStringLiteral("#808080");
    QTest::newRow("red") << 1 << 0 << QStringLiteral("#ff0000");
    QTest::newRow("green") << 1 << 1 << QStringLiteral("#008000");
    QTest::newRow("blue") << 1 << 2 << QStringLiteral("#0000ff");
    QTest::newRow("yellow") << 2 << 0 << QStringLiteral("#ffff00");
    QTest::newRow("purple") << 2 << 1 << QStringLiteral("#800080");
    QTest::newRow("brown") << 2 << 2 << QStringLiteral("#a52a2a");
}

void ToolsTest::palette()
{
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(QString, value);
    auto window = make_shown_window();
    QVERIFY(window);
    QWidget *container = toolbar_widgets(window->toolbarLeft).value(0);
    QVERIFY(container);
    auto *grid = qobject_cast<QGridLayout *>(container->layout());
    QVERIFY(grid);
    QCOMPARE(grid->count(), 9);
    QCOMPARE(grid->columnCount(), 3);

    QPushButton *button = palette_button(window.get(), row, column);
    QVERIFY(button);
    // Start from a colour no palette entry has, and away from the brush.
    window->setColor(QColor(1, 2, 3));
    QCOMPARE(button->styleSheet(), plain_sheet(value));
    QCOMPARE(button->minimumSize(), QSize(20, 20));
    QCOMPARE(button->maximumSize(), QSize(20, 20));

    window->eraser_btn->click();
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(window->editor->current_color, QColor::fromString(value));
    QCOMPARE(window->editor->current_color.alpha(), 255);
    // The palette marks the colour, holds no checked button and leaves the tool alone.
    QVERIFY(!button->isCheckable());
    QCOMPARE(window->editor->state, QStringLiteral("eraser_mode_on"));
    QVERIFY(window->eraser_btn->isChecked());
}

void ToolsTest::pickedColourIsMarked()
{
    auto window = make_shown_window();
    QVERIFY(window);
    QList<QPushButton *> swatches;
    for (int index = 0; index < kPaletteValues.size(); ++index)
        swatches.append(palette_button(window.get(), index / 3, index % 3));
    QVERIFY(!swatches.contains(nullptr));

    // Black at start, then whichever was clicked last, the same one twice too.
    QList<int> picks = {0};
    for (int index = 0; index < swatches.size(); ++index)
        picks.append(index);
    picks.append(8);
    picks.append(1);
    bool first = true;
    for (const int picked : std::as_const(picks)) {
        if (!first)
            QTest::mouseClick(swatches.at(picked), Qt::LeftButton);
        first = false;
        const QString &what = kPaletteValues.at(picked);
        for (int index = 0; index < swatches.size(); ++index) {
            QPushButton *swatch = swatches.at(index);
            const QString &value = kPaletteValues.at(index);
            if (index == picked) {
                QVERIFY2(swatch->styleSheet() != plain_sheet(value), qPrintable(what));
                QVERIFY2(swatch->styleSheet().contains(value), qPrintable(what));
                QVERIFY2(mark_reads(window->toolbarLeft, swatch), qPrintable(what));
            } else {
                QCOMPARE(swatch->styleSheet(), plain_sheet(value));
                QVERIFY2(!mark_reads(window->toolbarLeft, swatch),
                         qPrintable(value + " unpicked, " + what + " picked"));
            }
            QCOMPARE(swatch->size(), QSize(20, 20));
        }
    }
}

void ToolsTest::controlsSayWhatTheyAre()
{
    auto window = make_shown_window();
    QVERIFY(window);
    struct Named
    {
        QPushButton *control;
        QString name;
    };
    QList<Named> controls = {
        {window->grab_btn, "Hand"},
        {window->brush_btn, "Brush"},
        {window->eraser_btn, "Eraser"},
        {window->fill_btn, "Fill"},
    };
    // The palette reads row by row.
    const QStringList colours
        = {"black", "white", "gray", "red", "green", "blue", "yellow", "purple", "brown"};
    for (int index = 0; index < colours.size(); ++index)
        controls.append({palette_button(window.get(), index / 3, index % 3), colours.at(index)});

    for (const auto &[control, name] : std::as_const(controls)) {
        QVERIFY2(control, qPrintable(name));
        QCOMPARE(accessible_name(control), name);
        QLabel *tip = hover_tip(control);
        QVERIFY2(tip, qPrintable(name));
        QCOMPARE(tip->text(), name);
        // The palette's colours must not leak into the tip: black text on black, blue, red...
        QVERIFY2(tip_contrast(tip) >= 100, qPrintable(name));
        // The name is for hovering and screen readers; the button still shows only its icon
        // or colour.
        QVERIFY(control->text().isEmpty());
    }

    // The label above the box is a widget of its own.
    QCOMPARE(accessible_name(window->brush_size), QStringLiteral("Brush size"));
}

void ToolsTest::leftToolBarOrder()
{
    auto window = make_window();
    QVERIFY(window);
    const QList<QWidget *> left = toolbar_widgets(window->toolbarLeft);
    QCOMPARE(left.size(), 7);

    QVERIFY(qobject_cast<QGridLayout *>(left.at(0)->layout()));
    auto *size_label = qobject_cast<QLabel *>(left.at(1));
    QVERIFY(size_label);
    QCOMPARE(size_label->text(), QStringLiteral("Brush size"));
    QCOMPARE(size_label->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    QCOMPARE(left.at(2), window->brush_size);
    QCOMPARE(left.at(3), window->clear_btn);
    QCOMPARE(window->clear_btn->text(), QStringLiteral("Clear"));
    QVERIFY(window->print_btn);
    QCOMPARE(left.at(4), window->print_btn);
    auto *zoom_label = qobject_cast<QLabel *>(left.at(5));
    QVERIFY(zoom_label);
    QCOMPARE(zoom_label->text(), QStringLiteral("Zoom:"));
    QCOMPARE(zoom_label->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);

    auto *row = qobject_cast<QHBoxLayout *>(left.at(6)->layout());
    QVERIFY(row);
    QCOMPARE(row->count(), 2);
    QCOMPARE(row->itemAt(0)->widget(), window->zoom_out_btn);
    QCOMPARE(row->itemAt(1)->widget(), window->zoom_in_btn);
    QCOMPARE(window->zoom_out_btn->text(), QStringLiteral("-"));
    QCOMPARE(window->zoom_in_btn->text(), QStringLiteral("+"));
}

void ToolsTest::brushSizeBox()
{
    auto window = make_window();
    QVERIFY(window);
    QSpinBox *box = window->brush_size;
    QCOMPARE(box->minimum(), 1);
    QCOMPARE(box->maximum(), 20);
    QCOMPARE(box->value(), 1);

    // Every rule of the box's own sheet, whatever the white space between them.
    QString sheet = box->styleSheet().simplified();
    sheet.replace(QStringLiteral("; }"), QStringLiteral(" }"));
    // The longer rules are split over two literals.
    // NOLINTBEGIN(bugprone-suspicious-missing-comma)
    const QStringList rules = {
        "QSpinBox { color: white; padding: 20px; height: 20px; width: 50px }",
        "QSpinBox::up-button { subcontrol-origin: border; subcontrol-position: top right; "
        "width: 30px; height: 30px }",
        "QSpinBox::up-arrow { width: 20px; height: 20px }",
        "QSpinBox::down-button { subcontrol-origin: border; subcontrol-position: bottom right; "
        "width: 30px; height: 30px }",
        "QSpinBox::down-arrow { width: 20px; height: 20px }",
    };
    // NOLINTEND(bugprone-suspicious-missing-comma)
    QCOMPARE(sheet, rules.join(QLatin1Char(' ')));

    box->setValue(20);
    QCOMPARE(window->editor->brush_size, 20);
    box->setValue(25);
    QCOMPARE(box->value(), 20);
    box->setValue(1);
    QCOMPARE(window->editor->brush_size, 1);
}

void ToolsTest::brushSizeSetsTheDot_data()
{
    QTest::addColumn<int>("size");
    for (int size = 1; size <= 20; ++size)
        QTest::addRow("%d", size) << size;
}

// A click with the brush, then with the eraser on the same pixel of a picture filled
// around the dot: both cover the same pixels, a dot exactly as wide and high as the box
// says. Its box alone tells every size from every other.
void ToolsTest::brushSizeSetsTheDot()
{
    QFETCH(int, size);
    auto window = make_shown_window();
    QVERIFY(window);
    PixelArtEditor *editor = window->editor;
    window->brush_size->setValue(size);
    const QPoint pressed(30, 31);
    click_pixel(editor, pressed.x(), pressed.y());
    const QImage brushed = editor->image.copy();
    red_button(window.get())->click();
    window->fill_btn->click();
    click_pixel(editor, 0, 0);
    window->eraser_btn->click();
    click_pixel(editor, pressed.x(), pressed.y());
    const QImage &erased = editor->image;

    const QRgb black = qRgb(0, 0, 0);
    const QRgb red = qRgb(255, 0, 0);
    QRect box;
    for (int y = 0; y < brushed.height(); ++y) {
        for (int x = 0; x < brushed.width(); ++x) {
            const bool in = brushed.pixel(x, y) == black;
            QVERIFY2(in || brushed.pixel(x, y) == 0u, "the brush paints its colour or nothing");
            // The eraser clears the whole dot to transparent black, and nothing more.
            QCOMPARE(erased.pixel(x, y), in ? 0u : red);
            if (in)
                box |= QRect(x, y, 1, 1);
        }
    }
    const int half = (size - 1) / 2;
    const QRect expected_box = size % 2 == 1
        ? QRect(QPoint(pressed.x() - half, pressed.y() - half),
                QPoint(pressed.x() + half, pressed.y() + half))
        : QRect(QPoint(pressed.x() - size / 2, pressed.y() - size / 2),
                QPoint(pressed.x() + size / 2 - 1, pressed.y() + size / 2 - 1));
    QCOMPARE(box, expected_box);

    const auto in = [&](int column, int row) {
        return brushed.pixel(box.left() + column, box.top() + row) == black;
    };
    const int last = size - 1;
    for (int row = 0; row <= last; ++row) {
        int runs = 0;
        for (int column = 0; column <= last; ++column) {
            runs += in(column, row) && (column == 0 || !in(column - 1, row)) ? 1 : 0;
            QCOMPARE(in(column, row), in(last - column, row));
            QCOMPARE(in(column, row), in(column, last - row));
            QCOMPARE(in(column, row), in(row, column));
        }
        QCOMPARE(runs, 1);
    }
    const bool corners = in(0, 0) || in(last, 0) || in(0, last) || in(last, last);
    QCOMPARE(corners, size <= 2);
}

void ToolsTest::dragPaintsABandAsWideAsTheBrush_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("erasing");
    QTest::addColumn<bool>("vertical");
    for (const int size : {1, 2, 3, 4, 5, 6, 7, 12, 19, 20}) {
        for (const bool erasing : {false, true}) {
            for (const bool vertical : {false, true})
                QTest::addRow("%s %d, %s", erasing ? "eraser" : "brush", size,
                              vertical ? "down" : "across")
                    << size << erasing << vertical;
        }
    }
}

// Each column a horizontal drag passes over gets exactly `size` pixels, the dot's rows; a
// vertical drag the same in each row.
void ToolsTest::dragPaintsABandAsWideAsTheBrush()
{
    QFETCH(int, size);
    QFETCH(bool, erasing);
    QFETCH(bool, vertical);
    auto window = make_shown_window();
    QVERIFY(window);
    PixelArtEditor *editor = window->editor;
    window->brush_size->setValue(size);
    if (erasing) {
        window->fill_btn->click();
        click_pixel(editor, 0, 0); // black all over
        window->eraser_btn->click();
    }
    const QRgb mark = erasing ? 0u : qRgb(0, 0, 0);
    // Along the line, across it, in canvas pixels.
    const auto canvas_point = [vertical](int along, int across) {
        return vertical ? QPoint(across, along) : QPoint(along, across);
    };
    const int across = 31;
    QWidget *viewport = editor->viewport();
    const auto send = [&](QEvent::Type type, int along) {
        const QPoint pixel = canvas_point(along, across);
        const QPoint pos = editor->mapFromScene(QPointF(pixel.x() + 0.5, pixel.y() + 0.5));
        QMouseEvent event(type, QPointF(pos), QPointF(viewport->mapToGlobal(pos)),
                          type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(viewport, &event);
    };
    send(QEvent::MouseButtonPress, 10);
    send(QEvent::MouseMove, 30);
    send(QEvent::MouseMove, 50);
    send(QEvent::MouseButtonRelease, 50);

    const int first = across - size / 2; // odd sizes centred, even ones a pixel up or left
    for (int along = 0; along < 64; ++along) {
        QList<int> marked;
        for (int offset = 0; offset < 64; ++offset) {
            const QPoint pixel = canvas_point(along, offset);
            if (editor->image.pixel(pixel) == mark)
                marked.append(offset);
        }
        QList<int> expected;
        if (along >= 10 && along <= 50) {
            for (int offset = first; offset < first + size; ++offset)
                expected.append(offset);
        }
        // Beyond the ends only the end dots reach, and no further than their boxes.
        const bool beyond = along < 10 - size / 2 || along > 50 + (size - 1) / 2;
        if (along >= 10 && along <= 50)
            QVERIFY2(marked == expected, qPrintable(QStringLiteral("at %1").arg(along)));
        else if (beyond)
            QVERIFY2(marked.isEmpty(), qPrintable(QStringLiteral("at %1").arg(along)));
    }
}

void ToolsTest::clearKeepsToolColourSizeAndZoom()
{
    auto window = make_shown_window();
    QVERIFY(window);
    PixelArtEditor *editor = window->editor;
    window->brush_size->setValue(3);
    click_pixel(editor, 5, 5);
    QVERIFY(is_visible(editor->image.pixel(5, 5)));

    window->eraser_btn->click();
    red_button(window.get())->click();
    window->brush_size->setValue(5);
    window->zoom_in_btn->click();
    window->zoom_in_btn->click();
    window->zoom_out_btn->click();
    QVERIFY(qFuzzyCompare(editor->transform().m11(), 11.0));

    QTest::mouseClick(window->clear_btn, Qt::LeftButton);

    QCOMPARE(editor->image.size(), QSize(64, 64));
    QCOMPARE(extent(editor->image, is_visible), QSize(0, 0));
    QCOMPARE(editor->state, QStringLiteral("eraser_mode_on"));
    QVERIFY(window->eraser_btn->isChecked());
    QVERIFY(!window->brush_btn->isChecked());
    QCOMPARE(editor->current_color, QColor(255, 0, 0));
    QCOMPARE(editor->brush_size, 5);
    QCOMPARE(window->brush_size->value(), 5);
    QVERIFY(qFuzzyCompare(editor->transform().m11(), 11.0));
    QVERIFY(qFuzzyCompare(editor->transform().m22(), 11.0));
}

void ToolsTest::clearIsUndoneFromTheMenu()
{
    auto window = make_shown_window();
    QVERIFY(window);
    PixelArtEditor *editor = window->editor;
    click_pixel(editor, 5, 5);
    const QImage before_last_stroke = editor->image.copy();
    red_button(window.get())->click();
    window->brush_size->setValue(4);
    click_pixel(editor, 40, 30);
    const QImage before_clear = editor->image.copy();
    const auto shown = [editor] {
        return editor->pixmap_item->pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
    };

    QTest::mouseClick(window->clear_btn, Qt::LeftButton);
    QCOMPARE(extent(editor->image, is_visible), QSize(0, 0));

    for (const QImage &expected : {before_clear, before_last_stroke}) {
        OutputCapture out;
        window->undo_btn->trigger();
        QCOMPARE(out.text(), QByteArray("you pressed undo\n"));
        QCOMPARE(editor->image, expected);
        QCOMPARE(shown(), expected);
    }
}

void ToolsTest::colourChoiceWhileErasing()
{
    auto window = make_shown_window();
    QVERIFY(window);
    PixelArtEditor *editor = window->editor;
    click_pixel(editor, 10, 10);
    QCOMPARE(editor->image.pixelColor(10, 10), QColor(0, 0, 0));

    window->eraser_btn->click();
    red_button(window.get())->click();
    QCOMPARE(editor->state, QStringLiteral("eraser_mode_on"));
    click_pixel(editor, 10, 10);
    QCOMPARE(editor->image.pixel(10, 10), qRgba(0, 0, 0, 0));

    window->brush_btn->click();
    click_pixel(editor, 12, 12);
    QCOMPARE(editor->image.pixelColor(12, 12), QColor(255, 0, 0));
    QCOMPARE(extent(editor->image, is_visible), QSize(1, 1));
}

void ToolsTest::fillWhite_data()
{
    QTest::addColumn<QImage>("image");
    QTest::addColumn<QList<bool>>("visible");

    // Three pixels each: the results must be white where shown and clear elsewhere.
    QImage straight(3, 1, QImage::Format_ARGB32);
    straight.setPixel(0, 0, qRgba(10, 20, 30, 1));
    straight.setPixel(1, 0, qRgba(255, 0, 0, 0));
    straight.setPixel(2, 0, qRgba(0, 0, 0, 255));
    QTest::newRow("alpha 1, clear red, opaque black")
        << straight << QList<bool> {true, false, true};

    QImage premultiplied(3, 1, QImage::Format_ARGB32_Premultiplied);
    premultiplied.setPixel(0, 0, qPremultiply(qRgba(200, 100, 50, 128)));
    premultiplied.setPixel(1, 0, qRgba(0, 0, 0, 0));
    premultiplied.setPixel(2, 0, qPremultiply(qRgba(255, 255, 255, 1)));
    QTest::newRow("premultiplied") << premultiplied << QList<bool> {true, false, true};

    QImage opaque(3, 1, QImage::Format_RGB32);
    opaque.fill(QColor(0, 0, 0));
    QTest::newRow("no alpha channel") << opaque << QList<bool> {true, true, true};
}

void ToolsTest::fillWhite()
{
    QFETCH(QImage, image);
    QFETCH(QList<bool>, visible);

    const QImage white = fill_white(image).toImage().convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(white.size(), image.size());
    for (int x = 0; x < visible.size(); ++x) {
        const QRgb expected = visible.at(x) ? qRgba(255, 255, 255, 255) : qRgba(0, 0, 0, 0);
        QCOMPARE(qAlpha(white.pixel(x, 0)), qAlpha(expected));
        if (visible.at(x))
            QCOMPARE(white.pixel(x, 0), expected);
    }
}

void ToolsTest::fillWhiteHardensAntialiasedEdges()
{
    QImage disc(32, 32, QImage::Format_ARGB32);
    disc.fill(Qt::transparent);
    QPainter painter(&disc);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(30, 60, 90));
    painter.drawEllipse(QRectF(3.3, 4.1, 21.7, 19.2));
    painter.end();
    int faint = 0;
    int shown = 0;
    for (int y = 0; y < disc.height(); ++y) {
        for (int x = 0; x < disc.width(); ++x) {
            const int alpha = qAlpha(disc.pixel(x, y));
            faint += (alpha > 0 && alpha < 255) ? 1 : 0;
            shown += alpha > 0 ? 1 : 0;
        }
    }
    QVERIFY(faint > 0);

    int visible = 0;
    QVERIFY(only_white_or_clear(fill_white(disc).toImage(), &visible));
    QCOMPARE(visible, shown);
}

void ToolsTest::missingOrBrokenIconGivesPlainButton()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString program = folder.filePath(QStringLiteral("tools-probe"));
    QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), program));
    QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::ExeOwner));
    QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("icons")));
    // grab and fill are in place, brush is not a picture, eraser is missing.
    for (const char *name : {"icons/grab.png", "icons/paint-bucket.png"})
        QVERIFY(
            QFile::copy(resource_path(QLatin1String(name)), folder.filePath(QLatin1String(name))));
    QFile broken(folder.filePath(QStringLiteral("icons/brush.png")));
    QVERIFY(broken.open(QIODevice::WriteOnly));
    broken.write("this is not a picture");
    broken.close();

    QProcess probe;
    probe.start(program, {QLatin1String(kIconReportFlag)});
    // Only a hang keeps it this long, on a loaded machine too.
    QVERIFY(probe.waitForFinished(240000));
    const QString err = QString::fromLocal8Bit(probe.readAllStandardError());
    QCOMPARE(probe.exitCode(), 0);
    const QStringList lines = QString::fromLocal8Bit(probe.readAllStandardOutput())
                                  .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QStringList expected = {
        "grab icon=1 size=40x40 checked=1 state=grab_mode_on",
        "brush icon=0 size=40x40 checked=1 state=draw_mode_on",
        "eraser icon=0 size=40x40 checked=1 state=eraser_mode_on",
        "fill icon=1 size=40x40 checked=1 state=fill_mode_on",
    };
    QCOMPARE(lines, expected);
    // Nothing is reported about the missing files.
    QVERIFY2(!err.contains(QLatin1String("png"), Qt::CaseInsensitive), qPrintable(err));
    QVERIFY2(!err.contains(QLatin1String("icon"), Qt::CaseInsensitive), qPrintable(err));
}

// A tip stays where it came up while the pointer moves about the same button, and
// follows the pointer to the next button.
void ToolsTest::paletteTipStaysWhereItAppeared()
{
    auto window = make_shown_window();
    QVERIFY(window);
    QPushButton *red = palette_button(window.get(), 1, 0);
    QPushButton *blue = palette_button(window.get(), 1, 2);
    QVERIFY(red && blue);
    QToolTip::hideText();

    const QPoint entry(3, 3);
    hover_at(red, entry);
    const auto [text, appeared] = shown_tip();
    QCOMPARE(text, QStringLiteral("red"));
    QVERIFY2(beside(appeared, red->mapToGlobal(entry)),
             qPrintable(QStringLiteral("tip at (%1, %2)").arg(appeared.x()).arg(appeared.y())));

    // The corners of the 20 x 20 button, its middle and the entry point again.
    for (const QPoint &at : {QPoint(16, 16), QPoint(16, 3), QPoint(3, 16), QPoint(10, 10), entry}) {
        hover_at(red, at);
        const auto [now_text, now] = shown_tip();
        QCOMPARE(now_text, QStringLiteral("red"));
        QVERIFY2(now == appeared,
                 qPrintable(QStringLiteral("after (%1, %2) the tip moved to (%3, %4)")
                                .arg(at.x())
                                .arg(at.y())
                                .arg(now.x())
                                .arg(now.y())));
    }

    hover_at(blue, entry);
    const auto [next_text, next] = shown_tip();
    QCOMPARE(next_text, QStringLiteral("blue"));
    QVERIFY(beside(next, blue->mapToGlobal(entry)));
}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc == 2 && qstrcmp(argv[1], kIconReportFlag) == 0)
        return report_tool_icons();
    ToolsTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_tools.moc"
