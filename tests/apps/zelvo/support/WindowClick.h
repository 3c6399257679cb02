#pragma once
// Clicks a table row in the program's window on an X display, as a user
// would: waits (up to a deadline) for the first top-level window to be
// mapped and to show white, as a row does, at the position, then clicks the
// left button there. Kept apart: X11's headers define macros that clash
// with C++ code.

#include <string>

namespace program {

bool clickRowInFirstWindow(const std::string& display, int x, int y, double timeoutSeconds);

}  // namespace program
