#include "canvas/editor.h"

#include "printing/receipt_print.h"

// The source's picture is printed as it is: enlarging a narrow canvas is the caller's
// choice, made by the window's Print.
void PixelArtEditor::print_pic(PixelArtEditor *source)
{
    print_receipt((source ? source : this)->image, window(), PrintStart::AtOnce, Enlargement::None);
}
