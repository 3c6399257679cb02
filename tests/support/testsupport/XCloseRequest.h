#pragma once
// What a window manager sends a top-level window for its close button
// (WM_DELETE_WINDOW), for tests that drive a window through its own X
// connection. Include it only beside <X11/Xlib.h>, in the sources kept
// apart for it (its macros clash with C++ code), and link x11.

#include <X11/Xlib.h>

namespace testsupport {

// Sends the request and waits until the server has handled it, so that it is
// on its way to the window's connection; false if it could not be sent.
inline bool sendCloseRequest(Display* d, Window window) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = window;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  const Status sent = XSendEvent(d, window, False, NoEventMask, &e);
  XSync(d, False);
  return sent != 0;
}

}  // namespace testsupport
