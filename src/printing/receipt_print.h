#pragma once

#include <QImage>

class QWidget;

enum class PrintStart {
    AtOnce, // the Print button
    AfterPreview, // File > Print Preview: the receipt is shown first, and printed from there
};

enum class Enlargement {
    ForCanvas, // a narrow canvas gets hard edges before the smooth scaling
    None, // the picture was made for printing already
};

// The one way to a receipt: the canvas, enlarged with hard edges first when it is narrow,
// scaled to the paper, reduced to one bit, framed and cut, composed as one ESC/POS job and
// sent to the printer. After a preview the job is composed without any printer, shown dot
// for dot, and only the preview's Print sends those very bytes.
//
// Progress and each outcome are lines on standard output, unexpected USB errors lines on
// standard error; an outcome that needs the person is also shown in a box over the window.
// The window is served meanwhile; work still going after half a second shows a progress
// dialog that can cancel it.
void print_receipt(const QImage &canvas, QWidget *window, PrintStart start = PrintStart::AtOnce,
                   Enlargement enlargement = Enlargement::ForCanvas);
