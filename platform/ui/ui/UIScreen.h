#pragma once
// The screen the program runs on and the kind of device.
//
// A phone screen is 320 x 480 points, or 320 x 568 for the 4-inch model,
// at a scale of 1 or 2 pixels per point; tests and the window pick one.

#include "graphics/Geometry.h"

namespace plat {

enum class UserInterfaceIdiom { Phone, Pad };

class UIScreen {
 public:
  static UIScreen& mainScreen();

  CGRect bounds() const { return {0, 0, size_.width, size_.height}; }
  double scale() const { return scale_; }
  // The size in pixels of the current mode, e.g. 640 x 1136.
  CGSize currentModeSize() const { return {size_.width * scale_, size_.height * scale_}; }
  void configure(CGSize points, double scale) { size_ = points, scale_ = scale; }

  static UserInterfaceIdiom userInterfaceIdiom();
  static void setUserInterfaceIdiom(UserInterfaceIdiom idiom);

 private:
  CGSize size_{320, 480};
  double scale_ = 2.0;
};

}  // namespace plat
