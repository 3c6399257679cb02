#pragma once
// The like button: a thumb icon (its own image view, which shrinks and
// springs back when the selection changes animated) and the title "Like" or
// "Liked" over a rounded background, sized so that both titles fit. Main
// thread only.

#include <memory>

#include "graphics/Image.h"
#include "ui/UIButton.h"

namespace plat {
class UIImageView;
}

class PZLikeButton : public plat::UIButton {
 public:
  // Each half of the selection change takes this long (the spring back twice
  // as long).
  static constexpr double kAnimationDuration = 0.2;

  explicit PZLikeButton(const plat::CGRect& frame = {});

  void setSelected(bool selected) { setSelected(selected, false); }
  void setSelected(bool selected, bool animated);

  // A square at the content rectangle's origin as high as it.
  plat::CGRect imageRectForContentRect(const plat::CGRect& content) const;
  // Right of the icon, after the left content inset once more.
  plat::CGRect titleRectForContentRect(const plat::CGRect& content) const;
  const plat::UIEdgeInsets& contentEdgeInsets() const { return contentEdgeInsets_; }

  plat::CGSize intrinsicContentSize() const override;
  // The larger of the sizes for both titles, so the same in both states.
  plat::CGSize sizeThatFits(plat::CGSize size) const override;
  void layoutSubviews() override;
  void drawRect(plat::GraphicsContext& ctx, const plat::CGRect& rect) override;

  // Top, left and bottom: half of 7/13 of the height, rounded down.
  static plat::UIEdgeInsets contentEdgeInsetsForHeight(double height);
  static plat::UIEdgeInsets contentEdgeInsetsForContentHeight(double contentHeight);
  static plat::CGSize sizeWithTitleSize(plat::CGSize titleSize);

  const std::shared_ptr<plat::UIImageView>& iconImageView() const { return iconImageView_; }
  const plat::Image& iconImageNormal() const { return iconImageNormal_; }
  const plat::Image& iconImageSelected() const { return iconImageSelected_; }

 private:
  void updateIconForState();
  plat::CGSize titleSize(const std::string& title) const;

  plat::Image iconImageNormal_;
  plat::Image iconImageSelected_;
  std::shared_ptr<plat::UIImageView> iconImageView_;
  plat::UIEdgeInsets contentEdgeInsets_;
  bool iconAnimating_ = false;
};
