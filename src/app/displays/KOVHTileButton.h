#pragma once
// A mode button of the main screen's landscape layout (quick and manual
// mode). It remembers its resting centre y, which the tablet layout lowers.
// Main thread only.

#include <cstdint>

#include "ui/UIButton.h"

class KOVHTileButton : public plat::UIButton {
 public:
  using plat::UIButton::UIButton;

  // Call once the layout has placed the button: takes its centre y as the
  // resting one and sets the title font.
  void awakeFromNib();
  // Moves the resting centre y by `points`.
  void renewDefaultY(int32_t points) { defaulty_ += static_cast<float>(points); }
  float defaulty() const { return defaulty_; }

 private:
  float defaulty_ = 0;
};
