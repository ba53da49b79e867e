#include "window/mainwindow.h"

#include "canvas/editor.h"
#include "printing/escpos/receipt.h"

#include <QPushButton>
#include <QToolBar>

#include <cstdio>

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

    // A narrow canvas would be blurred by the smooth scaling to the paper's width: give
    // every pixel hard edges first. Qt's fast scaling places the blocks right at this
    // factor but passes the pixels through premultiplied form, which changes
    // semi-transparent and transparent ones; repeating them by hand keeps them exact.
    // The enlargement goes to the job as it is: an editor around it would only cost the
    // time to build a display nobody sees.
    const QImage enlarged = receipt::enlarge(picture, receipt::enlargement_for(picture.size()));
    if (enlarged.isNull()) {
        std::fputs("Print failed: not enough memory to enlarge the picture.\n", stderr);
        std::fflush(stderr);
        return;
    }
    editor->print_image(enlarged);
}
