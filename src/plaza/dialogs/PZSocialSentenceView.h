#pragma once
// The like control's social sentence: a label of at most two lines that
// shrinks away and grows back with the new text when the text changes
// animated. Main thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "graphics/Color.h"
#include "ui/UIView.h"

namespace plat {
class UILabel;
}

class PZSocialSentenceView : public plat::UIView {
 public:
  // The text alignments as the host platform numbers them.
  enum : int64_t { AlignLeft = 0, AlignCenter = 1, AlignRight = 2, AlignJustified = 3, AlignNatural = 4 };
  // How long each half of the text change takes.
  static constexpr double kAnimationDuration = 0.2;

  explicit PZSocialSentenceView(const plat::CGRect& frame = {});

  // The stored text, which runs ahead of the label's during an animation.
  const std::optional<std::string>& text() const { return text_; }
  void setText(const std::optional<std::string>& text) { setText(text, false); }
  // Nothing when the text is the stored one; animated, the label shrinks to
  // a tenth over the duration, takes the text and grows back over another.
  void setText(const std::optional<std::string>& text, bool animated);

  int64_t textAlignment() const { return alignment_; }
  // Also moves the label's anchor: left to its left edge, right to its
  // right edge, the others to the middle.
  void setTextAlignment(int64_t alignment);
  plat::Color textColor() const;
  void setTextColor(const plat::Color& color);

  const std::shared_ptr<plat::UILabel>& textLabel() const { return textLabel_; }

  plat::CGSize intrinsicContentSize() const override;
  plat::CGSize sizeThatFits(plat::CGSize size) const override;
  void layoutSubviews() override;

 private:
  std::shared_ptr<plat::UILabel> textLabel_;
  std::optional<std::string> text_;
  int64_t alignment_ = AlignLeft;
};
