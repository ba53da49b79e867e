#include "window/mainwindow.h"

#include "canvas/editor.h"
#include "printing/escpos/receipt.h"
#include "printing/receipt_print.h"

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
    if (!editor)
        return;
    const QImage &picture = editor->image;
    if (picture.width() >= receipt::enlargement_threshold) {
        editor->print_pic(editor);
        return;
    }

    // A narrow canvas would be blurred by the smooth scaling to the paper's width: every
    // pixel gets hard edges first, as part of the job, so that the window is served while
    // it is enlarged too. The copy keeps what is printed as it was when Print was pressed.
    const QImage copy = picture;
    print_receipt(copy, receipt::enlargement_for(copy.size()), this);
}
