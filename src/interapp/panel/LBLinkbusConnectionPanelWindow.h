#pragma once
// The connection panel's own window (above the app's, at status-bar level
// when the panel shows it): touches that meet no panel view pass through to
// the windows below, and it never stays the key window. Main thread.

#include "ui/UIWindow.h"

class LBLinkbusConnectionPanelWindow : public plat::UIWindow {
 public:
  using plat::UIWindow::UIWindow;
  // None where only the window itself would take the touch.
  plat::UIView* hitTest(plat::CGPoint p) override;
  // Hands the key on at once: to the frontmost window at the normal level.
  void becomeKeyWindow() override;
};
