#include "window/mainwindow.h"

#include "canvas/canvas_pictures.h"
#include "canvas/editor.h"
#include "core/canvas_limits.h"
#include "interaction/long_work.h"
#include "core/memory_budget.h"
#include "core/memory_release.h"
#include "window/canvas_size_input.h"
#include "window/dialog.h"

#include <QMessageBox>
#include <QPalette>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QToolBar>

#include <utility>

namespace {

// Runs the New Canvas dialog until it is cancelled or holds a valid size.
bool ask_canvas_size(int *width, int *height)
{
    InputDialog dialog;
    while (dialog.exec() == QDialog::Accepted) {
        const auto [width_text, height_text] = dialog.getInputs();
        const bool width_ok = parse_canvas_side(width_text, width);
        const bool height_ok = parse_canvas_side(height_text, height);
        if (width_ok && height_ok && canvas_fits_in_memory(QSize(*width, *height)))
            return true;
        if (width_ok && height_ok) {
            // Refused before anything is allocated: the machine would swap or the process be
            // killed while the canvas is built or painted.
            QMessageBox::information(
                &dialog, QStringLiteral("Invalid canvas size"),
                QStringLiteral("A %1 x %2 canvas needs %3 MB of memory; this computer can "
                               "spare %4 MB for one. Choose a smaller size.")
                    .arg(*width)
                    .arg(*height)
                    .arg(canvas_editor_bytes(QSize(*width, *height)) >> 20)
                    .arg(picture_memory_budget() >> 20));
            continue;
        }
        const QString field = width_ok ? QStringLiteral("Height") : QStringLiteral("Width");
        QMessageBox::information(&dialog, QStringLiteral("Invalid canvas size"),
                                 QStringLiteral("%1 must be a whole number from 1 to %2.")
                                     .arg(field)
                                     .arg(max_canvas_side));
    }
    return false;
}

} // namespace

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , editor(nullptr)
    , grab_btn(nullptr)
    , brush_btn(nullptr)
    , eraser_btn(nullptr)
    , fill_btn(nullptr)
    , brush_size(nullptr)
    , clear_btn(nullptr)
    , zoom_out_btn(nullptr)
    , zoom_in_btn(nullptr)
    , print_btn(nullptr)
    , menu(nullptr)
    , file_menu(nullptr)
    , open_action(nullptr)
    , new_action(nullptr)
    , export_action(nullptr)
    , print_preview_action(nullptr)
    , edit_menu(nullptr)
    , undo_btn(nullptr)
    , picked_color(0, 0, 0)
{
    setWindowTitle(QStringLiteral("Marvek's Pixel Art Editor"));
    resize(1200, 800);

    dialog_counter = 0;
    tool_buttons.clear();

    scroll_area = new QScrollArea(this);
    scroll_area->setWidgetResizable(true);
    setCentralWidget(scroll_area);

    toolbarLeft = new QToolBar(QStringLiteral("Colors"), this);
    toolbarLeft->setOrientation(Qt::Vertical);
    addToolBar(Qt::LeftToolBarArea, toolbarLeft);
    toolbarLeft->setMovable(false);

    toolbarRight = new QToolBar(QStringLiteral("Tools"), this);
    toolbarRight->setOrientation(Qt::Vertical);
    addToolBar(Qt::RightToolBarArea, toolbarRight);
    toolbarRight->setMovable(false);

    show_dialog();
    if (!editor)
        return; // the first dialog was cancelled: the program ends without a window

    add_grab_tool();
    add_brush_tool();
    add_eraser_tool();
    add_color_buttons();
    add_brushsize_slider();
    add_clear_button();
    add_menu_buttons();
    add_print_button();
    add_zoom_button();
    add_fill_tool();

    set_toolbarRight_styles();
    set_toolbarLeft_styles();
    set_scrollarea_styles();
}

void MainWindow::show_dialog()
{
    const bool replacing = dialog_counter > 0;
    CanvasPictures pictures;
    for (;;) {
        int width = 0;
        int height = 0;
        if (!ask_canvas_size(&width, &height))
            return;
        LongWork work(this, QStringLiteral("Making a new canvas\u2026"));
        if (build_new_canvas(QSize(width, height), &work, &pictures))
            break;
        // Cancelled: the canvas there is stays; at start-up there is none yet, so the size
        // is asked for again.
        if (replacing)
            return;
    }

    install_editor(new PixelArtEditor(std::move(pictures)));
}

void MainWindow::install_editor(PixelArtEditor *new_editor)
{
    // An opened picture lives in memory shared with the helper, which takes long to free
    // when it is large: it goes aside, the rest with the old canvas.
    if (editor)
        release_later(std::exchange(editor->image, QImage()));
    editor = new_editor;
    // The scroll area owns its widget and destroys the previous canvas.
    scroll_area->setWidget(editor);
    // At start-up the controls and the styles are made afterwards, for this canvas.
    if (dialog_counter > 0) {
        update_buttons();
        set_scrollarea_styles();
    }
    apply_controls();
    dialog_counter += 1;
}

void MainWindow::apply_controls()
{
    // The new canvas paints as the controls show: a checked eraser that painted black, or
    // a box at 5 that drew 1 pixel wide, would be a control that lies. Controls not yet
    // made at start-up show what a new canvas starts with anyway.
    for (QPushButton *button : std::as_const(tool_buttons)) {
        if (button->isChecked())
            (editor->*tool_switches.value(button))();
    }
    editor->current_color = picked_color;
    if (brush_size)
        update_brush(brush_size->value());
}

void MainWindow::set_toolbarRight_styles()
{
    toolbarRight->setStyleSheet(QStringLiteral(
        "QPushButton { background-color: #3c3e42; border: 1px solid black; padding: 5px; }\n"
        "QPushButton:checked { background-color: #1a5feb; }\n"
        "QToolBar { background-color: #222326; }"));
}

void MainWindow::set_toolbarLeft_styles()
{
    toolbarLeft->setStyleSheet(QStringLiteral(
        "QPushButton { background-color: #3c3e42; border: 1px solid black; padding: 5px; "
        "color: white; }\n"
        "QLabel { color: white; }\n"
        "QPushButton:checked { background-color: #1a5feb; }\n"
        "* { background-color: #222326; }"));
}

void MainWindow::set_scrollarea_styles()
{
    // Not set on the scroll area or the canvas view: every dialog the canvas opens is their
    // child, and a style sheet above a dialog changes how it is drawn even where no rule
    // matches it. The rules go to the parts of the area around the canvas instead, and
    // the frames are taken off as their borders.
    const QString rules = QStringLiteral("* { background-color: grey; border: none; }\n"
                                         "QScrollBar { background-color: #222326; }");
    for (QAbstractScrollArea *area : {static_cast<QAbstractScrollArea *>(scroll_area),
                                      static_cast<QAbstractScrollArea *>(editor)}) {
        area->setFrameShape(QFrame::NoFrame);
        area->horizontalScrollBar()->setStyleSheet(rules);
        area->verticalScrollBar()->setStyleSheet(rules);
    }
    editor->viewport()->setStyleSheet(rules);
    // The corner between the canvas's scroll bars is the view's own, drawn in its colour.
    QPalette corner = editor->palette();
    corner.setColor(QPalette::Window, QColor::fromString(u"grey"));
    editor->setPalette(corner);
}
