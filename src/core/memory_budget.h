#pragma once

#include <QtGlobal>

// Bytes the program lets one picture (an opened image, an exported enlargement) or one
// canvas's undo history take: a quarter of physical memory.
qint64 picture_memory_budget();
