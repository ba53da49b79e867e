/*
 * Main window members for the print button and for printing.
 */
#include "mainwindow.h"

#include "editor.h"

void MainWindow::add_print_button() { }

void MainWindow::print_function() { }
