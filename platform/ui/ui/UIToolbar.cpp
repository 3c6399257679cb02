/*
 * Keeps one button for each item and fills the bar with a single colour. The three colour setters
 * store their value and call fill(), which works the background out afresh; setItems rebuilds the
 * buttons and leaves placing them to layoutSubviews.
 */
#include "ui/UIToolbar.h"

#include <algorithm>

#include "graphics/GraphicsContext.h"

namespace plat {

UIToolbar::UIToolbar(const CGRect& frame) : UIView(frame) { fill(); }

void UIToolbar::setBarStyle(int64_t style) {
  style_ = style;
  fill();
}

void UIToolbar::setTranslucent(bool on) {
  translucent_ = on;
  fill();
}

void UIToolbar::setBarTintColor(std::optional<Color> tint) {
  tint_ = tint;
  fill();
}

void UIToolbar::fill() {
  // The tint wins over the style, and a style other than Black counts as the light one.
  Color c = tint_ ? *tint_ : style_ == Black ? Color::white(0.08) : Color::white(0.96);
  // Scales the alpha the colour already has: a tint of alpha 0.5 ends at 0.425.
  if (translucent_) c = c.withAlpha(c.a * kTranslucentAlpha);
  setBackgroundColor(c);
}

void UIToolbar::setItems(std::vector<std::shared_ptr<UIBarButtonItem>> items) {
  for (auto& button : buttons_) button->removeFromSuperview();
  buttons_.clear();
  items_ = std::move(items);
  for (const auto& item : items_) {
    auto button = std::make_shared<UIBarButton>(item->title(), item->isDone());
    // Held weakly, so a button that outlives its item does nothing when tapped.
    std::weak_ptr<UIBarButtonItem> weak = item;
    button->addTarget(
        this,
        [weak](UIControl&) {
          if (auto alive = weak.lock()) alive->trigger();
        },
        kControlEventTouchUpInside);
    addSubview(button);
    buttons_.push_back(std::move(button));
  }
  setNeedsLayout();
}

UIBarButton* UIToolbar::buttonAt(size_t index) const {
  return index < buttons_.size() ? buttons_[index].get() : nullptr;
}

void UIToolbar::layoutSubviews() {
  if (buttons_.empty()) return;
  const CGRect b = bounds();
  const double slot = b.width() / double(buttons_.size());
  for (size_t i = 0; i < buttons_.size(); ++i) {
    // Each button as wide as its title, in the middle of its share.
    const double width = std::min(slot, buttons_[i]->sizeThatFits({}).width);
    // In a bar 300 wide with three buttons a slot is 100, so a second button 40 wide spans 130 to
    // 170.
    buttons_[i]->setFrame({b.minX() + slot * (double(i) + 0.5) - width / 2, b.minY(), width, b.height()});
  }
}

void UIToolbar::drawRect(GraphicsContext& ctx, const CGRect&) {
  // A hairline along the top edge.
  ctx.setFillColor(Color::white(0.7));
  ctx.fillRect({bounds().minX(), bounds().minY(), bounds().width(), 0.5});
}

}  // namespace plat
