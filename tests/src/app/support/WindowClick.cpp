/*
 * Converts a view's point to screen pixels and holds the button there while the main loop runs for
 * 0.05 seconds, which lets the window handle the press before the release.
 */
#include "WindowClick.h"

#include "foundation/RunLoop.h"
#include "FakeMouse.h"
#include "ui/UIView.h"

namespace apptest {

void clickView(FakeMouse& mouse, int wx, int wy, plat::UIView& view, plat::CGPoint at) {
  const plat::CGPoint p = view.convertPointToView(at, nullptr);
  mouse.moveTo(wx + int(p.x), wy + int(p.y));
  mouse.press();
  plat::RunLoop::main().runFor(0.05);
  mouse.release();
}

void clickMiddle(FakeMouse& mouse, int wx, int wy, plat::UIView& view) {
  clickView(mouse, wx, wy, view, {view.bounds().midX(), view.bounds().midY()});
}

}  // namespace apptest
