#pragma once

#include <QSize>
#include <QtGlobal>

// Bytes the program lets one picture (an opened image, an exported enlargement) or one
// canvas's undo history take: a quarter of physical memory.
qint64 picture_memory_budget();

// The decoding helper works within the budget the editor gives it, not one of its own.
void adopt_picture_memory_budget(qint64 bytes);

// Bytes an editor holds for a canvas of this size: the picture, the pixmap that shows it
// and the checkerboard under it, each 32 bits a pixel.
qint64 canvas_editor_bytes(const QSize &size);

// Whether an editor for a canvas of this size fits in the budget.
bool canvas_fits_in_memory(const QSize &size);
