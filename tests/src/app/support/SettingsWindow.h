#pragma once
// The settings flow, on its advanced face, in a real 320 x 480 window on a
// private X display, driven by that display's mouse and keyboard as a user
// drives it.

#include <functional>
#include <string>

#include "graphics/Geometry.h"

class KOVSettingNavView;

namespace plat {
class UIView;
class UIWindow;
class Window;
}  // namespace plat

namespace apptest {

class FakeKeys;
class FakeMouse;

struct SettingsWindow {
  FakeMouse& mouse;
  FakeKeys& keys;
  plat::Window& window;
  KOVSettingNavView& flow;
  plat::UIWindow& root;
  int wx = 0, wy = 0;  // where the window sits on the screen

  // `at` is in the view's coordinates (a table's scroll with it).
  void click(plat::UIView& view, plat::CGPoint at);
  void clickMiddle(plat::UIView& view);
};

// Nothing animates.
bool settled();

// Starts a display (the test is skipped without one), shows the flow in a
// window titled `title` and, once the window has drawn and settled, runs
// `body`; the window and the display close after it.
void inSettingsWindow(const std::string& title, const std::function<void(SettingsWindow&)>& body);

}  // namespace apptest
