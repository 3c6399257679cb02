/*
 * A button that draws its image unscaled and centred over a stretched background, and runs one
 * replaceable callback when a touch ends inside it.
 */
#include "interapp/panel/LBButton.h"

#include <cmath>

#include "graphics/GraphicsContext.h"

LBButton::LBButton(const plat::CGRect& frame) : plat::UIButton(frame) {}

LBButton::~LBButton() {
  target_ = nullptr;
  context_.reset();
}

void LBButton::setTarget(const void* target, Selector selector, std::shared_ptr<void> context) {
  target_ = target;
  selector_ = std::move(selector);
  context_ = std::move(context);
  // The control event is hooked up once. The lambda reads the selector at the time of the tap, so
  // later calls only swap the fields; a second registration would fire the action twice.
  if (registered_) return;
  registered_ = true;
  addTarget(this, [this](plat::UIControl&) { triggerAction(); }, plat::kControlEventTouchUpInside);
}

void LBButton::triggerAction() {
  if (selector_) selector_(*this);
}

plat::CGRect LBButton::imageRectForContentRect(const plat::CGRect& contentRect) const {
  plat::Image image = imageForState(state());
  if (image.isNull()) image = imageForState(plat::kControlStateNormal);
  const plat::CGSize size = image.size();
  // Only sizes count here, so the caller adds the origin. A 20-wide image in 45 gives 12.5,
  // rounded to 13; a larger image gets a negative offset and overhangs evenly.
  return {std::round((contentRect.width() - size.width) / 2), std::round((contentRect.height() - size.height) / 2),
          size.width, size.height};
}

void LBButton::drawRect(plat::GraphicsContext& ctx, const plat::CGRect&) {
  const plat::CGRect b = bounds();
  if (plat::Image background = backgroundImageForState(state())) ctx.drawImage(background, b);
  plat::Image image = imageForState(state());
  // The same fallback as in imageRectForContentRect, so the rectangle fits the image drawn.
  if (image.isNull()) image = imageForState(plat::kControlStateNormal);
  if (image.isNull()) return;
  const plat::CGRect at = imageRectForContentRect(b);
  ctx.drawImage(image, {b.minX() + at.minX(), b.minY() + at.minY(), at.width(), at.height()});
}
