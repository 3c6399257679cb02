/*
 * Sends fake pointer motion and left-button events over its own X connection, which must have
 * opened before any call. Press and release are separate, so a caller can move in between to drag.
 */
#include "FakeMouse.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace apptest {

namespace {
Display* mouseDisplay(void* d) { return static_cast<Display*>(d); }
}  // namespace

FakeMouse::FakeMouse(const std::string& display) : display_(XOpenDisplay(display.c_str())) {}

FakeMouse::~FakeMouse() {
  if (display_ != nullptr) XCloseDisplay(mouseDisplay(display_));
}

void FakeMouse::moveTo(int x, int y) {
  // Screen -1 means the one the pointer is on.
  XTestFakeMotionEvent(mouseDisplay(display_), -1, x, y, CurrentTime);
  XSync(mouseDisplay(display_), False);
}

void FakeMouse::press() {
  XTestFakeButtonEvent(mouseDisplay(display_), 1, True, CurrentTime);
  XSync(mouseDisplay(display_), False);
}

void FakeMouse::release() {
  XTestFakeButtonEvent(mouseDisplay(display_), 1, False, CurrentTime);
  XSync(mouseDisplay(display_), False);
}

}  // namespace apptest
