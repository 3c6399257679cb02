#pragma once
// The like control's count box: PZLikeBoxView holds a label inside
// PZLikeBoxBorderView, which draws a rounded border with a small caret on one
// edge pointing at the button. Main thread only.

#include <cstdint>
#include <memory>

#include "graphics/Color.h"
#include "ui/UIView.h"

namespace plat {
class UILabel;
}

// The edge that carries the caret; any other value draws no border.
enum : uint64_t {
  PZLikeBoxCaretPositionTop = 0,
  PZLikeBoxCaretPositionLeft = 1,
  PZLikeBoxCaretPositionBottom = 2,
  PZLikeBoxCaretPositionRight = 3,
};

class PZLikeBoxBorderView : public plat::UIView {
 public:
  explicit PZLikeBoxBorderView(const plat::CGRect& frame = {});

  double borderCornerRadius() const { return borderCornerRadius_; }
  void setBorderCornerRadius(double radius);
  double borderWidth() const { return borderWidth_; }
  void setBorderWidth(double width);
  uint64_t caretPosition() const { return caretPosition_; }
  void setCaretPosition(uint64_t position);
  const std::shared_ptr<plat::UIView>& contentView() const { return contentView_; }
  void setContentView(std::shared_ptr<plat::UIView> view);
  plat::Color fillColor() const { return fillColor_; }
  void setFillColor(const plat::Color& color);
  plat::Color foregroundColor() const { return foregroundColor_; }
  void setForegroundColor(const plat::Color& color);

  // Half the border width rounded up to whole device pixels on every side,
  // and 6 points more on the caret's edge.
  plat::UIEdgeInsets borderInsets() const;
  // The border insets and 4 points on every side.
  plat::UIEdgeInsets contentInsets() const;

  plat::CGSize intrinsicContentSize() const override;
  plat::CGSize sizeThatFits(plat::CGSize size) const override;
  void layoutSubviews() override;
  void drawRect(plat::GraphicsContext& ctx, const plat::CGRect& rect) override;

 private:
  double borderCornerRadius_ = 3.0;
  double borderWidth_ = 1.0;
  uint64_t caretPosition_ = PZLikeBoxCaretPositionTop;
  std::shared_ptr<plat::UIView> contentView_;
  plat::Color fillColor_;
  plat::Color foregroundColor_;
};

class PZLikeBoxView : public plat::UIView {
 public:
  explicit PZLikeBoxView(const plat::CGRect& frame = {});

  uint64_t caretPosition() const { return caretPosition_; }
  void setCaretPosition(uint64_t position);
  uint64_t likeCount() const { return likeCount_; }
  void setLikeCount(uint64_t count) { setLikeCount(count, false); }
  // The animated flag has no effect.
  void setLikeCount(uint64_t count, bool animated);

  const std::shared_ptr<PZLikeBoxBorderView>& borderView() const { return borderView_; }
  const std::shared_ptr<plat::UILabel>& likeCountLabel() const { return likeCountLabel_; }

  plat::CGSize intrinsicContentSize() const override;
  plat::CGSize sizeThatFits(plat::CGSize size) const override;
  void layoutSubviews() override;

 private:
  std::shared_ptr<PZLikeBoxBorderView> borderView_;
  std::shared_ptr<plat::UILabel> likeCountLabel_;
  uint64_t caretPosition_ = PZLikeBoxCaretPositionTop;
  uint64_t likeCount_ = 0;
};
