/*
 * Both save entry points have empty bodies here; calling them does nothing.
 */
#include "editor.h"

void PixelArtEditor::open_save_dialog() { }

void PixelArtEditor::export_canvas(const QString &, int) { }
