#pragma once

class MainWindow;

// Draws a mushroom under a yellow sun on green grass into the window's 32 x 24 canvas
// through its palette, brush size box, fill button and mouse handlers, then zooms in.
void draw_readme_picture(MainWindow &window);
