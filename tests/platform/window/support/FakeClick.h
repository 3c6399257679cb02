#pragma once
// Clicks the left button at a screen position of an X display, as a user
// would, and asks a window to close as a window manager's close button does
// (kept apart: X11's headers define macros that clash with C++ code).

#include <string>

namespace windowtest {

bool fakeClick(const std::string& display, int x, int y);

// The descriptor of the connection to the display of this process's shown
// window whose title begins with `title`; -1 without one.
int connectionOfWindow(const std::string& title);

// A connection of its own to the display, for the window manager's messages
// to the top-level window whose title begins with `title`.
class WindowManager {
 public:
  WindowManager(const std::string& display, const std::string& title);
  ~WindowManager();
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;

  bool found() const { return window_ != 0; }
  // Sends the close request (WM_DELETE_WINDOW) and waits until the server
  // has handled it, so that it is on its way to the window's connection.
  bool requestClose();

 private:
  void* display_ = nullptr;
  unsigned long window_ = 0;
};

}  // namespace windowtest
