#include "window/mainwindow.h"

#include "canvas/editor.h"
#include "printing/receipt_print.h"

#include <QAction>
#include <QPushButton>
#include <QToolBar>

void MainWindow::add_print_button()
{
    print_btn = new QPushButton(QStringLiteral("Print"));
    connect(print_btn, &QPushButton::clicked, this, &MainWindow::print_function);
    toolbarLeft->addWidget(print_btn);
}

void MainWindow::print_function()
{
    // A narrow canvas is enlarged as part of the job, so that the window is served while
    // it is made.
    if (editor)
        print_receipt(editor->image, this);
}

void MainWindow::print_preview()
{
    if (editor)
        print_receipt(editor->image, this, PrintStart::AfterPreview);
}
