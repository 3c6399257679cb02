#pragma once
// A bar of buttons along the bottom (or top) of a screen: one bar button
// per item, spread evenly from left to right, each calling its item's
// action when tapped. The buttons are controls: disabling one greys it.
// Main thread only.

#include <memory>
#include <vector>

#include "ui/UINavigationController.h"

namespace plat {

class UIToolbar : public UIView {
 public:
  static constexpr double kHeight = 44;
  explicit UIToolbar(const CGRect& frame = {});

  const std::vector<std::shared_ptr<UIBarButtonItem>>& items() const { return items_; }
  void setItems(std::vector<std::shared_ptr<UIBarButtonItem>> items);
  // The button shown for items()[index]; null past the end.
  UIBarButton* buttonAt(size_t index) const;

  void layoutSubviews() override;
  void drawRect(GraphicsContext& ctx, const CGRect& rect) override;

 private:
  std::vector<std::shared_ptr<UIBarButtonItem>> items_;
  std::vector<std::shared_ptr<UIBarButton>> buttons_;
};

}  // namespace plat
