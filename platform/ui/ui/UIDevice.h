#pragma once
// The device's notices.

namespace plat {

// Posted (no object) when the device turns, before the interface follows.
inline constexpr const char* kDeviceOrientationDidChangeNotification = "UIDeviceOrientationDidChangeNotification";

}  // namespace plat
