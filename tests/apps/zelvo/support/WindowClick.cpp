#include "WindowClick.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <sys/select.h>

#include <chrono>

namespace program {

namespace {

// The screen position of the first mapped child of the root window.
bool mappedWindowAt(Display* d, int* x, int* y) {
  Window root = DefaultRootWindow(d), parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(d, root, &root, &parent, &children, &count)) return false;
  bool found = false;
  for (unsigned i = 0; i < count && !found; ++i) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable) continue;
    Window ignored = 0;
    found = XTranslateCoordinates(d, children[i], root, 0, 0, x, y, &ignored);
  }
  if (children) XFree(children);
  return found;
}

bool isWhite(Display* d, int x, int y) {
  XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, 1, 1, AllPlanes, ZPixmap);
  if (!image) return false;
  const unsigned long pixel = XGetPixel(image, 0, 0);
  XDestroyImage(image);
  return (pixel & 0xFFFFFF) == 0xFFFFFF;
}

}  // namespace

bool clickRowInFirstWindow(const std::string& display, int x, int y, double timeoutSeconds) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return false;
  XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
  int wx = 0, wy = 0;
  bool ready = false;
  while (!(ready = mappedWindowAt(d, &wx, &wy) && isWhite(d, wx + x, wy + y))) {
    const double left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    // The program draws without telling the server's clients: look again
    // after a window change or a frame's time.
    const double wait = left < 0.02 ? left : 0.02;
    const int fd = ConnectionNumber(d);
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd, &set);
    timeval tv{0, static_cast<suseconds_t>(wait * 1e6)};
    if (XPending(d) == 0) select(fd + 1, &set, nullptr, nullptr, &tv);
    while (XPending(d) > 0) {
      XEvent e;
      XNextEvent(d, &e);
    }
  }
  if (ready) {
    XTestFakeMotionEvent(d, -1, wx + x, wy + y, CurrentTime);
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XSync(d, False);
  }
  XCloseDisplay(d);
  return ready;
}

}  // namespace program
