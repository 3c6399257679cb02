#include "WindowClick.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <sys/select.h>

#include <chrono>

#include "testsupport/XCloseRequest.h"

namespace program {

namespace {

// The first mapped child of the root window and its attributes; false
// without one.
bool firstMappedWindow(Display* d, Window* window, XWindowAttributes* attributes) {
  Window root = DefaultRootWindow(d), parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(d, root, &root, &parent, &children, &count)) return false;
  bool found = false;
  for (unsigned i = 0; i < count && !found; ++i) {
    found = XGetWindowAttributes(d, children[i], attributes) && attributes->map_state == IsViewable;
    if (found) *window = children[i];
  }
  if (children) XFree(children);
  return found;
}

// The screen position of the first mapped child of the root window.
bool mappedWindowAt(Display* d, int* x, int* y) {
  Window window = 0, ignored = 0;
  XWindowAttributes a;
  return firstMappedWindow(d, &window, &a) &&
         XTranslateCoordinates(d, window, DefaultRootWindow(d), 0, 0, x, y, &ignored);
}

// The colour at (x, y) of the screen; a value above 0xFFFFFF when it cannot
// be read.
unsigned long colourAt(Display* d, int x, int y) {
  XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, 1, 1, AllPlanes, ZPixmap);
  if (!image) return ~0ul;
  const unsigned long pixel = XGetPixel(image, 0, 0) & 0xFFFFFF;
  XDestroyImage(image);
  return pixel;
}

// The width of the first mapped child of the root window; 0 without one.
int mappedWindowWidth(Display* d) {
  Window window = 0;
  XWindowAttributes a;
  return firstMappedWindow(d, &window, &a) ? a.width : 0;
}

// Looks again after each window change or a frame's time until `ready`
// answers true or the deadline passes: the program draws without telling
// the server's clients.
template <class Ready>
bool waitFor(Display* d, double timeoutSeconds, Ready ready) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
  bool done = false;
  while (!(done = ready())) {
    const double left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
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
  return done;
}

void click(Display* d, int x, int y) {
  XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
  XTestFakeButtonEvent(d, 1, True, CurrentTime);
  XTestFakeButtonEvent(d, 1, False, CurrentTime);
  XSync(d, False);
}

// Presses and releases a key (an X key name) with the pointer over the
// window at (wx, wy): the key goes to the window under the pointer's focus.
void pressKey(Display* d, int wx, int wy, const char* key) {
  XTestFakeMotionEvent(d, -1, wx + 10, wy + 10, CurrentTime);
  const KeyCode code = XKeysymToKeycode(d, XStringToKeysym(key));
  XTestFakeKeyEvent(d, code, True, CurrentTime);
  XTestFakeKeyEvent(d, code, False, CurrentTime);
  XSync(d, False);
}

// Opens the display, waits until `ready` finds the first window showing what
// it waits for, then hands `then` the display, the window's position and
// whether it showed in time.
bool whenShown(const std::string& display, const std::function<bool(const PixelReader&)>& ready,
               double timeoutSeconds, const std::function<void(Display*, int wx, int wy, bool shown)>& then) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return false;
  XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
  int wx = 0, wy = 0;
  const PixelReader pixel = [&](int x, int y) { return static_cast<unsigned>(colourAt(d, wx + x, wy + y)); };
  const bool shown = waitFor(d, timeoutSeconds, [&] { return mappedWindowAt(d, &wx, &wy) && ready(pixel); });
  then(d, wx, wy, shown);
  XCloseDisplay(d);
  return shown;
}

}  // namespace

bool clickInFirstWindowWhen(const std::string& display, const std::function<bool(const PixelReader&)>& ready, int cx,
                            int cy, double timeoutSeconds) {
  return whenShown(display, ready, timeoutSeconds, [&](Display* d, int wx, int wy, bool shown) {
    if (shown) click(d, wx + cx, wy + cy);
  });
}

bool pressKeyInFirstWindowWhen(const std::string& display, const std::function<bool(const PixelReader&)>& ready,
                               const char* key, double timeoutSeconds) {
  return whenShown(display, ready, timeoutSeconds, [&](Display* d, int wx, int wy, bool shown) {
    if (shown) pressKey(d, wx, wy, key);
  });
}

bool waitForFirstWindow(const std::string& display, const std::function<bool(const PixelReader&)>& ready,
                        double timeoutSeconds) {
  return whenShown(display, ready, timeoutSeconds, [](Display*, int, int, bool) {});
}

bool closeFirstWindowWhen(const std::string& display, const std::function<bool(const PixelReader&)>& ready,
                          double timeoutSeconds) {
  return whenShown(display, ready, timeoutSeconds, [](Display* d, int, int, bool) {
    Window window = 0;
    XWindowAttributes a;
    // Closed in any case, so that a run that went wrong ends now rather than
    // at the end of its recording.
    if (!firstMappedWindow(d, &window, &a)) return;
    testsupport::sendCloseRequest(d, window);
  });
}

bool clickInFirstWindowWhen(const std::string& display, int x, int y, unsigned rgb, int cx, int cy,
                            double timeoutSeconds) {
  return clickInFirstWindowWhen(
      display, [&](const PixelReader& pixel) { return pixel(x, y) == rgb; }, cx, cy, timeoutSeconds);
}

bool closeFirstWindowWhen(const std::string& display, int x, int y, unsigned rgb, double timeoutSeconds) {
  return closeFirstWindowWhen(display, [&](const PixelReader& pixel) { return pixel(x, y) == rgb; }, timeoutSeconds);
}

unsigned long hideFirstWindow(const std::string& display, double timeoutSeconds) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return 0;
  XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
  Window window = 0;
  XWindowAttributes a;
  if (waitFor(d, timeoutSeconds, [&] { return firstMappedWindow(d, &window, &a); })) {
    XUnmapWindow(d, window);
    XSync(d, False);
  } else {
    window = 0;
  }
  XCloseDisplay(d);
  return window;
}

bool showWindow(const std::string& display, unsigned long window) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return false;
  // A window whose program ended meanwhile is an answer, not an error that
  // ends the test's own process.
  const XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
  XMapWindow(d, window);
  XSync(d, False);
  // A window manager gives a restored window the focus; only a viewable
  // window can take it.
  XWindowAttributes a;
  const bool shown = waitFor(d, 10, [&] { return XGetWindowAttributes(d, window, &a) && a.map_state == IsViewable; });
  if (shown) XSetInputFocus(d, window, RevertToParent, CurrentTime);
  XSync(d, False);
  XSetErrorHandler(previous);
  XCloseDisplay(d);
  return shown;
}

bool pressKeyUntilWidth(const std::string& display, const char* key, int width, double timeoutSeconds) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return false;
  XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
  int wx = 0, wy = 0;
  bool done = false;
  if (waitFor(d, timeoutSeconds, [&] { return mappedWindowAt(d, &wx, &wy); })) {
    pressKey(d, wx, wy, key);
    done = waitFor(d, timeoutSeconds, [&] { return mappedWindowWidth(d) == width; });
  }
  XCloseDisplay(d);
  return done;
}

}  // namespace program
