/*
 * Injects pointer input through the XTest extension, looks up the socket behind an SDL window's X
 * connection, and sends a close request to a top-level window found by its title. The click and
 * the close request use connections opened here, apart from the one SDL holds. Titles are compared
 * as prefixes, so an empty title matches the first named window.
 */
#include "FakeClick.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cstring>

#include "testsupport/XCloseRequest.h"

namespace windowtest {

bool fakeClick(const std::string& display, int x, int y) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return false;
  XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
  XTestFakeButtonEvent(d, 1, True, CurrentTime);
  XTestFakeButtonEvent(d, 1, False, CurrentTime);
  // Waits until the server has processed the three requests, so the click has been made when the
  // function returns.
  XSync(d, False);
  XCloseDisplay(d);
  return true;
}

int connectionOfWindow(const std::string& title) {
  // The window's own identifiers count up from 1.
  for (Uint32 id = 1; id < 1000; ++id) {
    SDL_Window* w = SDL_GetWindowFromID(id);
    if (!w || std::strncmp(SDL_GetWindowTitle(w), title.c_str(), title.size()) != 0) continue;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(w, &info) && info.subsystem == SDL_SYSWM_X11) return ConnectionNumber(info.info.x11.display);
  }
  return -1;
}

WindowManager::WindowManager(const std::string& display, const std::string& title) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return;
  display_ = d;
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) return;
  // Only direct children of the root are searched, from the bottom of the stacking order up, and
  // the first match wins.
  for (unsigned i = 0; i < count && !window_; ++i) {
    char* name = nullptr;
    if (XFetchName(d, children[i], &name) && name) {
      if (std::strncmp(name, title.c_str(), title.size()) == 0) window_ = children[i];
      XFree(name);
    }
  }
  if (children) XFree(children);
}

WindowManager::~WindowManager() {
  if (display_) XCloseDisplay(static_cast<Display*>(display_));
}

bool WindowManager::requestClose() {
  if (!window_) return false;
  return testsupport::sendCloseRequest(static_cast<Display*>(display_), window_);
}

}  // namespace windowtest
