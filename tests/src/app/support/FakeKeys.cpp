/*
 * Turns key names and text into fake key events over its own connection to an X display, held from
 * constructor to destructor. A failed open leaves a null pointer, so callers check isOpen() before
 * press() or type(), which hand it straight to Xlib.
 */
#include "FakeKeys.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>

#include <cctype>

namespace apptest {

namespace {
Display* keysDisplay(void* d) { return static_cast<Display*>(d); }
}  // namespace

FakeKeys::FakeKeys(const std::string& display) : display_(XOpenDisplay(display.c_str())) {}

FakeKeys::~FakeKeys() {
  if (display_ != nullptr) XCloseDisplay(keysDisplay(display_));
}

bool FakeKeys::press(const std::string& keyName, bool shift) {
  const KeySym sym = XStringToKeysym(keyName.c_str());
  const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(keysDisplay(display_), sym);
  if (code == 0) return false;
  const KeyCode shiftCode = XKeysymToKeycode(keysDisplay(display_), XK_Shift_L);
  // Shift encloses the key: for "b" with Shift the events are Shift down, b down, b up, Shift up.
  if (shift) XTestFakeKeyEvent(keysDisplay(display_), shiftCode, True, CurrentTime);
  XTestFakeKeyEvent(keysDisplay(display_), code, True, CurrentTime);
  XTestFakeKeyEvent(keysDisplay(display_), code, False, CurrentTime);
  if (shift) XTestFakeKeyEvent(keysDisplay(display_), shiftCode, False, CurrentTime);
  // Waits until the server has processed the requests; False keeps queued events.
  XSync(keysDisplay(display_), False);
  return true;
}

bool FakeKeys::type(const std::string& text) {
  for (char c : text) {
    bool ok = false;
    if (c == ' ') ok = press("space");
    else if (c == '.') ok = press("period");
    else if (c == '-') ok = press("minus");
    else if (std::isupper(static_cast<unsigned char>(c))) ok = press(std::string(1, char(std::tolower(c))), true);
    else ok = press(std::string(1, c));
    // Stops at the first character without a key; those before it stay typed. Empty text succeeds.
    if (!ok) return false;
  }
  return true;
}

}  // namespace apptest
