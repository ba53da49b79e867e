#pragma once

// Largest width or height of a canvas, new or opened.
inline constexpr int max_canvas_side = 16384;
