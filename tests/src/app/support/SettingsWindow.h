#pragma once
// A controller in a real 320 x 480 window on a private X display, driven by
// that display's mouse and keyboard as a user drives it; the settings flow,
// on its advanced face, is the one most tests show there.

#include <functional>
#include <memory>
#include <string>

#include "graphics/Geometry.h"

class KOVSettingNavView;

namespace plat {
class UIView;
class UIViewController;
class UIWindow;
class Window;
}  // namespace plat

namespace apptest {

class FakeKeys;
class FakeMouse;

struct ShownWindow {
  FakeMouse& mouse;
  FakeKeys& keys;
  plat::Window& window;
  plat::UIWindow& root;
  int wx = 0, wy = 0;  // where the window sits on the screen

  // `at` is in the view's coordinates (a table's scroll with it).
  void click(plat::UIView& view, plat::CGPoint at);
  void clickMiddle(plat::UIView& view);
};

struct SettingsWindow : ShownWindow {
  KOVSettingNavView& flow;
};

// Nothing animates.
bool settled();

// Runs the main loop on the real clock until `done`: the X server answers in
// its own time. The deadline only ends a run that went wrong.
bool runUntil(const std::function<bool()>& done, double seconds = 60);

// Starts a display (the test is skipped without one), shows `controller` at
// the root of a window titled `title` and, once the window has drawn and
// settled, runs `body`; the window and the display close after it.
void inWindow(const std::string& title, const std::shared_ptr<plat::UIViewController>& controller,
              const std::function<void(ShownWindow&)>& body);

// The same with the settings flow, on its advanced face.
void inSettingsWindow(const std::string& title, const std::function<void(SettingsWindow&)>& body);

// The share of a view's pixels that the window's presented frame shows as
// the view draws itself: 1 when it is wholly in sight, less where something
// covers it or (unless `inWindowOnly`, which counts only the pixels that fall
// in the window) it lies outside the window. 0 for a view wholly outside.
double shownShare(plat::Window& window, plat::UIView& view, bool inWindowOnly = false);

}  // namespace apptest
