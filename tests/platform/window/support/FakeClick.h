#pragma once
// Clicks the left button at a screen position of an X display, as a user
// would (kept apart: X11's headers define macros that clash with C++ code).

#include <string>

namespace windowtest {

bool fakeClick(const std::string& display, int x, int y);

}  // namespace windowtest
