#include "editor.h"

void PixelArtEditor::print_pic(PixelArtEditor *) { }
