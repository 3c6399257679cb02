#pragma once
// Clicks a view of a window on the X display as a user would: the mouse
// moves over the point, the button goes down, the main loop runs a moment
// and the button comes up.

#include "graphics/Geometry.h"

namespace plat {
class UIView;
}

namespace apptest {

class FakeMouse;

// `at` is in the view's coordinates (a table's scroll with it); (wx, wy) is
// where the window sits on the screen, one pixel a point.
void clickView(FakeMouse& mouse, int wx, int wy, plat::UIView& view, plat::CGPoint at);
// The middle of the view's bounds.
void clickMiddle(FakeMouse& mouse, int wx, int wy, plat::UIView& view);

}  // namespace apptest
