// The README's picture, drawn through the real window's controls and mouse handlers.

#include "readme_drawing.h"

#include "canvas/editor.h"
#include "window/mainwindow.h"

#include <QApplication>
#include <QPushButton>
#include <QSpinBox>
#include <QToolBar>
#include <QtTest>

namespace {

// . transparent, K black, W white, R red, G green, Y yellow, B brown
const char *const kMushroom[] = {
    "......KKKK......", "....KKRRRRKK....", "...KWWRRRRWWK...", "..KWWWRRRRWWWK..",
    "..KWWRRRRRRWWK..", ".KRRRRRRRRRRRRK.", ".KRRWWWRRWWWRRK.", "KRRWWWWWRWWWWRRK",
    "KRRWWWWWRWWWWRRK", "KRRRWWWRRRWWWRRK", "KRRRRRRRRRRRRRRK", ".KKKWWWWWWWWKKK.",
    "..KWWKWWWWKWWK..", "..KWWKWWWWKWWK..", "...KWWWWWWWWK...", "....KKKKKKKK....",
};

// Finds a palette button by the start of its style sheet, "background-color: " plus the colour's
// #rrggbb name; when no button in the left toolbar matches, it returns null and pick then does
// nothing.
QPushButton *palette_button(MainWindow &window, const QColor &color)
{
    const QString sheet = QStringLiteral("background-color: %1;").arg(color.name());
    for (QPushButton *button : window.toolbarLeft->findChildren<QPushButton *>()) {
        if (button->styleSheet().startsWith(sheet))
            return button;
    }
    return nullptr;
}

void pick(MainWindow &window, const QColor &color)
{
    if (QPushButton *button = palette_button(window, color))
        QTest::mouseClick(button, Qt::LeftButton);
}

// Maps the centre of a canvas pixel to viewport coordinates, e.g. pixel (8, 3) becomes scene point
// (8.5, 3.5), so that a click lands inside that pixel at any zoom.
QPoint on_screen(PixelArtEditor *editor, int x, int y)
{
    return editor->mapFromScene(QPointF(x + 0.5, y + 0.5));
}

} // namespace

void draw_readme_picture(MainWindow &window)
{
    PixelArtEditor *editor = window.editor;
    QWidget *canvas = editor->viewport();
    // Only these three colours are painted; '.' cells are never clicked and stay as they are. Each
    // colour paints only its own cells, so the hash's order does not matter.
    const QHash<char, QColor> colors = {
        {'K', QColor("black")},
        {'W', QColor("white")},
        {'R', QColor("red")},
    };
    // Offsetting by (8, 3) puts the 16 x 16 mushroom at columns 8 to 23 and rows 3 to 18, clear of
    // the grass on row 20 and the sun at columns 26 to 29.
    const QPoint origin(8, 3);
    for (auto it = colors.cbegin(); it != colors.cend(); ++it) {
        pick(window, it.value());
        for (int row = 0; row < 16; ++row) {
            for (int column = 0; column < 16; ++column) {
                if (kMushroom[row][column] == it.key())
                    QTest::mouseClick(canvas, Qt::LeftButton, Qt::NoModifier,
                                      on_screen(editor, origin.x() + column, origin.y() + row));
            }
        }
    }

    // A stroke of grass, two pixels wide, through the brush-size box and a drag.
    pick(window, QColor("green"));
    // Set before the press, so that the whole stroke is two pixels wide.
    window.brush_size->setValue(2);
    QTest::mousePress(canvas, Qt::LeftButton, Qt::NoModifier, on_screen(editor, 0, 20));
    // A move event with the left button held, so the canvas sees a drag along row 20 from column 0
    // to column 31.
    QMouseEvent drag(QEvent::MouseMove, on_screen(editor, 31, 20),
                     canvas->mapToGlobal(on_screen(editor, 31, 20)), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(canvas, &drag);
    QTest::mouseRelease(canvas, Qt::LeftButton, Qt::NoModifier, on_screen(editor, 31, 20));

    // A yellow sun, filled inside a drawn outline.
    pick(window, QColor("yellow"));
    // Back to one pixel, so that each outline click paints a single pixel.
    window.brush_size->setValue(1);
    // These eight pixels ring the four pixels at columns 27 to 28 and rows 2 to 3, which the fill
    // click at (27, 2) then fills.
    for (const QPoint &p : {QPoint(27, 1), QPoint(28, 1), QPoint(26, 2), QPoint(29, 2),
                            QPoint(26, 3), QPoint(29, 3), QPoint(27, 4), QPoint(28, 4)})
        QTest::mouseClick(canvas, Qt::LeftButton, Qt::NoModifier, on_screen(editor, p.x(), p.y()));
    QTest::mouseClick(window.fill_btn, Qt::LeftButton);
    QTest::mouseClick(canvas, Qt::LeftButton, Qt::NoModifier, on_screen(editor, 27, 2));
    QTest::mouseClick(window.brush_btn, Qt::LeftButton);

    // Four zoom-in steps after the drawing is done.
    for (int i = 0; i < 4; ++i)
        QTest::mouseClick(window.zoom_in_btn, Qt::LeftButton);
}
