#pragma once
// A bar of buttons along the bottom (or top) of a screen: one bar button
// per item, spread evenly from left to right, each calling its item's
// action when tapped. The buttons are controls: disabling one greys it.
//
// The bar is filled with its tint, or its style's colour without one
// (light grey, or near black for the black style). A translucent bar lets
// what lies behind it through that fill; nothing behind it is frosted.
// Bars are opaque unless made translucent. Main thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "ui/UINavigationController.h"

namespace plat {

class UIToolbar : public UIView {
 public:
  static constexpr double kHeight = 44;
  enum BarStyle : int64_t { Default = 0, Black = 1 };
  // How much of what lies behind a translucent bar its fill lets through.
  static constexpr double kTranslucentAlpha = 0.85;
  explicit UIToolbar(const CGRect& frame = {});

  int64_t barStyle() const { return style_; }
  void setBarStyle(int64_t style);
  bool isTranslucent() const { return translucent_; }
  void setTranslucent(bool on);
  const std::optional<Color>& barTintColor() const { return tint_; }
  void setBarTintColor(std::optional<Color> tint);

  const std::vector<std::shared_ptr<UIBarButtonItem>>& items() const { return items_; }
  void setItems(std::vector<std::shared_ptr<UIBarButtonItem>> items);
  // The button shown for items()[index]; null past the end.
  UIBarButton* buttonAt(size_t index) const;

  void layoutSubviews() override;
  void drawRect(GraphicsContext& ctx, const CGRect& rect) override;

 private:
  void fill();
  int64_t style_ = Default;
  bool translucent_ = false;
  std::optional<Color> tint_;
  std::vector<std::shared_ptr<UIBarButtonItem>> items_;
  std::vector<std::shared_ptr<UIBarButton>> buttons_;
};

}  // namespace plat
