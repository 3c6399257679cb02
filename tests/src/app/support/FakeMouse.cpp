#include "FakeMouse.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace apptest {

namespace {
Display* dpy(void* d) { return static_cast<Display*>(d); }
}  // namespace

FakeMouse::FakeMouse(const std::string& display) : display_(XOpenDisplay(display.c_str())) {}

FakeMouse::~FakeMouse() {
  if (display_ != nullptr) XCloseDisplay(dpy(display_));
}

void FakeMouse::moveTo(int x, int y) {
  XTestFakeMotionEvent(dpy(display_), -1, x, y, CurrentTime);
  XSync(dpy(display_), False);
}

void FakeMouse::press() {
  XTestFakeButtonEvent(dpy(display_), 1, True, CurrentTime);
  XSync(dpy(display_), False);
}

void FakeMouse::release() {
  XTestFakeButtonEvent(dpy(display_), 1, False, CurrentTime);
  XSync(dpy(display_), False);
}

}  // namespace apptest
