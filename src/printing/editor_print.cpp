#include "canvas/editor.h"

#include "printing/receipt_print.h"

void PixelArtEditor::print_pic(PixelArtEditor *source)
{
    print_image((source ? source : this)->image);
}

void PixelArtEditor::print_image(const QImage &picture)
{
    // A copy: the window is served while the job runs, and nothing then may change what
    // is printed.
    print_receipt(QImage(picture), 1, window());
}
