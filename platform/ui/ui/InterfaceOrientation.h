#pragma once
// The four ways the interface can stand, and masks of them.

namespace plat {

enum class InterfaceOrientation { Portrait = 1, PortraitUpsideDown = 2, LandscapeRight = 3, LandscapeLeft = 4 };

// Bits of an orientation mask.
constexpr unsigned orientationMask(InterfaceOrientation o) { return 1u << static_cast<unsigned>(o); }
constexpr unsigned kOrientationMaskPortrait = orientationMask(InterfaceOrientation::Portrait);
constexpr unsigned kOrientationMaskLandscape =
    orientationMask(InterfaceOrientation::LandscapeLeft) | orientationMask(InterfaceOrientation::LandscapeRight);
constexpr unsigned kOrientationMaskAllButUpsideDown = kOrientationMaskPortrait | kOrientationMaskLandscape;

inline bool isLandscape(InterfaceOrientation o) {
  return o == InterfaceOrientation::LandscapeLeft || o == InterfaceOrientation::LandscapeRight;
}

}  // namespace plat
