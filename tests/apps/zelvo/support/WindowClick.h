#pragma once
// Clicks a table row in the program's window on an X display, as a user
// would: waits (up to a deadline) for the first top-level window to be
// mapped and to show white, as a row does, at the position, then clicks the
// left button there. Kept apart: X11's headers define macros that clash
// with C++ code.

#include <string>

namespace program {

bool clickRowInFirstWindow(const std::string& display, int x, int y, double timeoutSeconds);

// Waits for the pixel at (x, y) of the first window to take the colour
// 0xRRGGBB, then clicks at (cx, cy) of that window.
bool clickInFirstWindowWhen(const std::string& display, int x, int y, unsigned rgb, int cx, int cy,
                            double timeoutSeconds);

// Presses the key (an X key name such as "r") and waits for the first
// window to become `width` pixels wide.
bool pressKeyUntilWidth(const std::string& display, const char* key, int width, double timeoutSeconds);

}  // namespace program
