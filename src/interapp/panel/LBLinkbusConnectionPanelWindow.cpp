/*
 * Keeps the panel's window from taking touches meant for the app or holding on to key status.
 */
#include "interapp/panel/LBLinkbusConnectionPanelWindow.h"

plat::UIView* LBLinkbusConnectionPanelWindow::hitTest(plat::CGPoint p) {
  plat::UIView* hit = plat::UIWindow::hitTest(p);
  return hit == this ? nullptr : hit;
}

void LBLinkbusConnectionPanelWindow::becomeKeyWindow() {
  const auto windows = plat::UIWindow::windows();  // a copy: making a window key may reorder them
  // Searched from the end, where the frontmost window stands.
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
    if ((*it)->windowLevel() == plat::kWindowLevelNormal) {
      (*it)->makeKeyWindow();
      return;
    }
  }
}
