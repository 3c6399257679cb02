#include "WindowClick.h"

// Before X11's headers, whose macros clash with C++ code.
#include "graphics/Image.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/Xatom.h>
#include <X11/extensions/XTest.h>
#include <poll.h>
#include <sys/select.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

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
bool pollDisplayUntil(Display* d, double timeoutSeconds, Ready ready) {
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

// Presses and releases the keys named, the first held while the others
// are pressed in turn (a modifier and its key), with the pointer over the
// window at (wx, wy).
void pressChord(Display* d, int wx, int wy, const char* modifier, const char* key) {
  XTestFakeMotionEvent(d, -1, wx + 10, wy + 10, CurrentTime);
  const KeyCode held = XKeysymToKeycode(d, XStringToKeysym(modifier));
  const KeyCode code = XKeysymToKeycode(d, XStringToKeysym(key));
  XTestFakeKeyEvent(d, held, True, CurrentTime);
  XTestFakeKeyEvent(d, code, True, CurrentTime);
  XTestFakeKeyEvent(d, code, False, CurrentTime);
  XTestFakeKeyEvent(d, held, False, CurrentTime);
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
  const bool shown = pollDisplayUntil(d, timeoutSeconds, [&] { return mappedWindowAt(d, &wx, &wy) && ready(pixel); });
  then(d, wx, wy, shown);
  XCloseDisplay(d);
  return shown;
}

}  // namespace

struct ClipboardText::Holder {
  std::string display, text;
  std::atomic<bool> stop{false}, held{false};
  std::atomic<int> handedOver{0};
  std::atomic<int> taking{0};  // 0 while the clipboard is being taken, 1 held, -1 not
  std::thread thread;

  // Answers one request for the selection: the targets it offers, or the
  // text itself in one property.
  void answer(Display* d, const XSelectionRequestEvent& request, Atom targets, Atom utf8) {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = d;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.time = request.time;
    const Atom property = request.property != None ? request.property : request.target;
    reply.property = None;
    if (request.target == targets) {
      const Atom offered[] = {targets, utf8, XA_STRING};
      XChangeProperty(d, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(offered), 3);
      reply.property = property;
    } else if (request.target == utf8 || request.target == XA_STRING) {
      XChangeProperty(d, request.requestor, property, request.target, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
      reply.property = property;
      ++handedOver;
    }
    XSendEvent(d, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    XFlush(d);
  }

  void run() {
    Display* d = XOpenDisplay(display.c_str());
    if (!d) {
      taking = -1;
      return;
    }
    const Window window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    const Atom clipboard = XInternAtom(d, "CLIPBOARD", False), targets = XInternAtom(d, "TARGETS", False),
               utf8 = XInternAtom(d, "UTF8_STRING", False);
    XSetSelectionOwner(d, clipboard, window, CurrentTime);
    held = XGetSelectionOwner(d, clipboard) == window;
    taking = held ? 1 : -1;
    while (held && !stop) {
      while (XPending(d) > 0) {
        XEvent e;
        XNextEvent(d, &e);
        if (e.type == SelectionRequest) answer(d, e.xselectionrequest, targets, utf8);
        if (e.type == SelectionClear) held = false;
      }
      pollfd p{ConnectionNumber(d), POLLIN, 0};
      poll(&p, 1, 20);
    }
    XDestroyWindow(d, window);
    XCloseDisplay(d);
  }
};

ClipboardText::ClipboardText(const std::string& display, std::string text) : holder_(std::make_unique<Holder>()) {
  holder_->display = display;
  holder_->text = std::move(text);
  holder_->thread = std::thread([h = holder_.get()] { h->run(); });
  // Taken, or not, before anyone is told to paste.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (holder_->taking == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

ClipboardText::~ClipboardText() {
  holder_->stop = true;
  holder_->thread.join();
}

bool ClipboardText::held() const { return holder_->held; }
int ClipboardText::handedOver() const { return holder_->handedOver; }

bool pasteInFirstWindowWhen(const std::string& display, const std::function<bool(const PixelReader&)>& ready,
                            double timeoutSeconds) {
  return whenShown(display, ready, timeoutSeconds, [](Display* d, int wx, int wy, bool shown) {
    if (shown) pressChord(d, wx, wy, "Control_L", "v");
  });
}

bool typeInFirstWindow(const std::string& display, const std::string& text, double secondsBetweenKeys,
                       double timeoutSeconds) {
  return whenShown(
      display, [](const PixelReader&) { return true; }, timeoutSeconds,
      [&](Display* d, int wx, int wy, bool shown) {
        if (!shown) return;
        for (size_t i = 0; i < text.size(); ++i) {
          if (i > 0) std::this_thread::sleep_for(std::chrono::duration<double>(secondsBetweenKeys));
          const char c = text[i];
          const std::string name = c == ' ' ? "space" : c == '.' ? "period" : std::string(1, c);
          pressKey(d, wx, wy, name.c_str());
        }
      });
}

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
  if (pollDisplayUntil(d, timeoutSeconds, [&] { return firstMappedWindow(d, &window, &a); })) {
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
  const bool shown =
      pollDisplayUntil(d, 10, [&] { return XGetWindowAttributes(d, window, &a) && a.map_state == IsViewable; });
  if (shown) XSetInputFocus(d, window, RevertToParent, CurrentTime);
  XSync(d, False);
  XSetErrorHandler(previous);
  XCloseDisplay(d);
  return shown;
}

bool writeFirstWindowPNG(const std::string& display, const std::string& path) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return false;
  Window window = 0;
  XWindowAttributes a;
  XImage* image = firstMappedWindow(d, &window, &a)
                      ? XGetImage(d, window, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap)
                      : nullptr;
  bool written = false;
  if (image) {
    std::vector<uint32_t> pixels(size_t(image->width) * size_t(image->height));
    for (int y = 0; y < image->height; ++y)
      for (int x = 0; x < image->width; ++x)
        pixels[size_t(y) * size_t(image->width) + size_t(x)] = 0xFF000000u | uint32_t(XGetPixel(image, x, y) & 0xFFFFFF);
    written = plat::Image::fromBytes(image->width, image->height, image->width * 4,
                                     reinterpret_cast<const uint8_t*>(pixels.data()))
                  .writePNG(path);
    XDestroyImage(image);
  }
  XCloseDisplay(d);
  return written;
}

bool pressKeyUntilWidth(const std::string& display, const char* key, int width, double timeoutSeconds) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return false;
  XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
  int wx = 0, wy = 0;
  bool done = false;
  if (pollDisplayUntil(d, timeoutSeconds, [&] { return mappedWindowAt(d, &wx, &wy); })) {
    pressKey(d, wx, wy, key);
    done = pollDisplayUntil(d, timeoutSeconds, [&] { return mappedWindowWidth(d) == width; });
  }
  XCloseDisplay(d);
  return done;
}

}  // namespace program
