#pragma once
// Posted with the window as object once UIWindow::setDeviceOrientation has
// turned it (its frame and its controllers laid out anew): what lies over a
// window in a window of its own (the alerts) follows it.

namespace plat {

inline constexpr const char* kWindowDidTurnNotification = "plat.WindowDidTurn";

}  // namespace plat
