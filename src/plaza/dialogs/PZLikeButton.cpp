/*
 * Draws the background and title itself and leaves the icon to a child image view, so that the
 * icon can shrink and grow on its own. Sizing runs from the title outwards: the measured text
 * gives the content height, and the insets follow from that. Layout runs the other way, from the
 * button's height to the insets. layoutSubviews stores those insets in contentEdgeInsets_, which
 * the title drawing and the icon animation read later, so a layout has to come before either.
 */
#include "plaza/dialogs/PZLikeButton.h"

#include <algorithm>
#include <cmath>

#include "foundation/Bundle.h"
#include "graphics/GraphicsContext.h"
#include "graphics/Text.h"
#include "plaza/dialogs/PZLikeButtonBackgroundPNG.h"
#include "plaza/dialogs/PZLikeButtonBackgroundSelectedPNG.h"
#include "plaza/dialogs/PZLikeButtonIconPNG.h"
#include "plaza/dialogs/PZLikeButtonIconSelectedPNG.h"
#include "ui/UIImageView.h"

namespace {

constexpr double kInsetRatio = 7.0 / 13.0;

plat::CGRect insetRect(const plat::CGRect& r, const plat::UIEdgeInsets& i) {
  return {r.origin.x + i.left, r.origin.y + i.top, r.size.width - i.left - i.right, r.size.height - i.top - i.bottom};
}

// The value is rounded to single precision first, so a result a hair under a whole number, such as
// 5.9999999999, counts as 6 and not 5.
float floorF(double v) { return std::floor(static_cast<float>(v)); }
float ceilF(double v) { return std::ceil(static_cast<float>(v)); }

}  // namespace

PZLikeButton::PZLikeButton(const plat::CGRect& frame)
    : UIButton(frame), iconImageView_(std::make_shared<plat::UIImageView>()) {
  // Three of the 7 points are fixed on each side, so only the 1 point in the middle stretches and
  // the corners keep their shape.
  const plat::UIEdgeInsets caps{3, 3, 3, 3};
  setBackgroundImage(PZLikeButtonBackgroundPNG::image().resizableImageWithCapInsets(caps));
  setBackgroundImage(PZLikeButtonBackgroundSelectedPNG::image().resizableImageWithCapInsets(caps),
                     plat::kControlStateSelected);
  addSubview(iconImageView_);
  iconImageNormal_ = PZLikeButtonIconPNG::image().resizableImageWithCapInsets({});
  iconImageSelected_ = PZLikeButtonIconSelectedPNG::image().resizableImageWithCapInsets({});
  // An empty default gives the key itself.
  plat::Bundle& bundle = plat::Bundle::mainBundle();
  setTitle(bundle.localizedStringForKey("Like", ""));
  setTitle(bundle.localizedStringForKey("Liked", ""), plat::kControlStateSelected);
  setTitleFont(plat::Font::boldSystemFont(13));
  updateIconForState();
}

void PZLikeButton::setSelected(bool selected, bool animated) {
  // An animated change keeps the old selected state until the icon has shrunk, so this compares
  // with the old state until then.
  if (selected == isSelected()) return;
  if (!animated) {
    UIButton::setSelected(selected);
    updateIconForState();
    return;
  }
  auto icon = iconImageView_;
  const plat::CGRect from = icon->frame();
  // Keeps layoutSubviews from putting the icon back at full size while it shrinks and grows.
  iconAnimating_ = true;
  // The completion blocks hold this pointer, which keeps the button alive until the animation
  // ends. The button must therefore be owned by a shared_ptr.
  auto self = std::static_pointer_cast<PZLikeButton>(shared_from_this());
  plat::UIView::animateWithDuration(
      kAnimationDuration, [icon, from] { icon->setFrame({from.midX(), from.midY(), 0, 0}); },
      [self, selected](bool) {
        // The state and image change while the icon has no size, so the swap itself is not seen.
        self->UIButton::setSelected(selected);
        self->updateIconForState();
        // Worked out afresh from the current bounds, as a layout during the shrinking skips the
        // icon.
        const plat::CGRect to = self->imageRectForContentRect(insetRect(self->bounds(), self->contentEdgeInsets_));
        auto icon = self->iconImageView_;
        // No spring here: a plain animation twice as long.
        plat::UIView::animateWithDuration(
            2 * kAnimationDuration, [icon, to] { icon->setFrame(to); },
            [self](bool) { self->iconAnimating_ = false; });
      });
}

plat::CGRect PZLikeButton::imageRectForContentRect(const plat::CGRect& content) const {
  return {content.origin.x, content.origin.y, content.height(), content.height()};
}

plat::CGRect PZLikeButton::titleRectForContentRect(const plat::CGRect& content) const {
  const plat::CGRect image = imageRectForContentRect(content);
  const plat::UIEdgeInsets& c = contentEdgeInsets_;
  // image.maxX() includes the content's left offset, so the title ends one left inset before the
  // button's edge although the right inset is 0. A button of 100 x 26 has insets of 7 and an icon
  // from 7 to 19; the title starts at 26 and is 93 - 19 - 7 = 67 wide, ending at 93.
  return {image.maxX() + c.left, content.minY(), content.width() - image.maxX() - c.left, content.height()};
}

plat::UIEdgeInsets PZLikeButton::contentEdgeInsetsForHeight(double height) {
  const double inset = floorF(height * kInsetRatio * 0.5);
  return {inset, inset, inset, 0};
}

plat::UIEdgeInsets PZLikeButton::contentEdgeInsetsForContentHeight(double contentHeight) {
  // Here the ratio is the content's share of the full height: 14 / (7/13) = 26 leaves 12 to split,
  // so 6 on each side.
  const double inset = floorF((contentHeight / kInsetRatio - contentHeight) * 0.5);
  return {inset, inset, inset, inset};
}

plat::CGSize PZLikeButton::sizeWithTitleSize(plat::CGSize titleSize) {
  const double th = ceilF(titleSize.height);
  // titleSize already gives whole points, so the extra half makes the width one point more: 30
  // becomes 31. With a height of 16 the inset is 6, and the button 6 + 16 + 6 + 31 + 6 = 65 by 28.
  const double tw = ceilF(titleSize.width + 0.5);
  const plat::UIEdgeInsets c = contentEdgeInsetsForContentHeight(th);
  // The icon is a square as high as the title, and the left inset stands
  // both before the icon and between icon and title.
  return {c.left + th + c.left + tw + c.right, c.top + th + c.bottom};
}

plat::CGSize PZLikeButton::titleSize(const std::string& title) const {
  const plat::CGSize size = plat::measureText(title, {titleFont(), plat::TextAlignment::Left, plat::LineBreakMode::Clip, 1});
  return {ceilF(size.width), ceilF(size.height)};
}

// Follows the current title, so unlike sizeThatFits it can change with the state.
plat::CGSize PZLikeButton::intrinsicContentSize() const { return sizeWithTitleSize(titleSize(currentTitle())); }

plat::CGSize PZLikeButton::sizeThatFits(plat::CGSize) const {
  const plat::CGSize normal = sizeWithTitleSize(titleSize(titleForState(plat::kControlStateNormal)));
  const plat::CGSize selected = sizeWithTitleSize(titleSize(titleForState(plat::kControlStateSelected)));
  return {std::max(normal.width, selected.width), std::max(normal.height, selected.height)};
}

void PZLikeButton::layoutSubviews() {
  const plat::UIEdgeInsets insets = contentEdgeInsetsForHeight(bounds().height());
  if (!iconAnimating_) iconImageView_->setFrame(imageRectForContentRect(insetRect(bounds(), insets)));
  // Stored even while the icon animates, because drawRect and the growing half of the animation
  // need the current insets.
  contentEdgeInsets_ = insets;
  UIButton::layoutSubviews();
}

void PZLikeButton::drawRect(plat::GraphicsContext& ctx, const plat::CGRect&) {
  if (plat::Image background = backgroundImageForState(state())) ctx.drawImage(background, bounds());
  const std::string title = currentTitle();
  if (title.empty()) return;
  const plat::CGRect content = insetRect(bounds(), contentEdgeInsets_);
  const plat::CGRect rect = titleRectForContentRect(content);
  const plat::CGSize size = titleSize(title);
  plat::TextStyle style{titleFont(), plat::TextAlignment::Left, plat::LineBreakMode::Clip, 1};
  // Centres the single line of text vertically by its measured height.
  ctx.drawText(title, {rect.minX(), rect.midY() - size.height / 2, rect.width(), size.height}, style,
               plat::Color::white(1));
}

// The image view knows nothing of the button's state, so this has to follow every change of the
// selection.
void PZLikeButton::updateIconForState() {
  iconImageView_->setImage(isSelected() ? iconImageSelected_ : iconImageNormal_);
}
