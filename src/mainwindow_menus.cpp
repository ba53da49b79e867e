/*
 * Main window members for menu buttons, opening an image and updating buttons.
 */
#include "mainwindow.h"

#include "editor.h"

void MainWindow::add_menu_buttons() { }

void MainWindow::open_image() { }

void MainWindow::update_buttons() { }
