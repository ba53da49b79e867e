/*
 * Main window tool members: the button adders have empty bodies and add_tool_button returns no
 * button, while activate_tool, setColor and update_brush pass straight on to the action or the
 * editor.
 */
#include "mainwindow.h"

#include "editor.h"
#include "fill_white.h"
#include "resource_path.h"

#include <QPushButton>

QPushButton *MainWindow::add_tool_button(const QString &, bool, void (PixelArtEditor::*)())
{
    return nullptr;
}

void MainWindow::add_grab_tool() { }
void MainWindow::add_brush_tool() { }
void MainWindow::add_eraser_tool() { }
void MainWindow::add_fill_tool() { }
void MainWindow::add_color_buttons() { }
void MainWindow::add_brushsize_slider() { }
void MainWindow::add_clear_button() { }
void MainWindow::add_zoom_button() { }

// The button argument is not used; only the action runs.
void MainWindow::activate_tool(QPushButton *, const std::function<void()> &action)
{
    action();
}

void MainWindow::setColor(const QColor &color)
{
    // Needs editor to be set, as it is used without a check.
    editor->current_color = color;
}

void MainWindow::update_brush(int value)
{
    editor->set_brush_size(value);
}
