#pragma once

#include <QString>

// Reads one side typed into the New Canvas dialog: a whole decimal number from 1 to
// max_canvas_side, white space around it allowed. Returns false and leaves *side alone
// otherwise.
bool parse_canvas_side(const QString &text, int *side);
