#pragma once
// An on/off switch: a tap flips it and sends value-changed; setting it by
// code sends nothing. It is made 51 x 31 whatever frame it is given.

#include "ui/UIControl.h"

namespace plat {

class UISwitch : public UIControl {
 public:
  static constexpr CGSize kSize{51, 31};
  explicit UISwitch(const CGRect& frame = {});

  bool isOn() const { return on_; }
  void setOn(bool on, bool animated = false);

  CGSize sizeThatFits(CGSize) const override { return kSize; }
  void touchesEnded(const TouchSet& touches, const UIEvent& event) override;
  void drawRect(GraphicsContext& ctx, const CGRect& rect) override;

 private:
  bool on_ = false;
};

}  // namespace plat
