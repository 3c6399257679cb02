#include "ui/UIButton.h"

#include <algorithm>

#include "graphics/GraphicsContext.h"

namespace plat {

namespace {
constexpr double kImageTitleGap = 4;
// How far the glow of a touched button reaches from its middle.
constexpr double kGlowRadius = 20;
}  // namespace

UIButton::UIButton(const CGRect& frame) : UIControl(frame) {}

template <class T>
T UIButton::pick(const std::map<uint32_t, T>& m, uint32_t state, T fallback) {
  if (auto it = m.find(state); it != m.end()) return it->second;
  // A combined state falls back to its strongest single state, then normal.
  for (uint32_t single : {kControlStateDisabled, kControlStateHighlighted, kControlStateSelected}) {
    if (!(state & single)) continue;
    if (auto it = m.find(single); it != m.end()) return it->second;
  }
  if (auto it = m.find(kControlStateNormal); it != m.end()) return it->second;
  return fallback;
}

void UIButton::setTitle(std::string title, uint32_t state) {
  titles_[state] = std::move(title);
  setNeedsDisplay();
}

std::string UIButton::titleForState(uint32_t state) const { return pick(titles_, state, std::string()); }

void UIButton::setImage(const Image& image, uint32_t state) {
  images_[state] = image;
  setNeedsDisplay();
}

Image UIButton::imageForState(uint32_t state) const { return pick(images_, state, Image()); }

void UIButton::setBackgroundImage(const Image& image, uint32_t state) {
  backgroundImages_[state] = image;
  setNeedsDisplay();
}

Image UIButton::backgroundImageForState(uint32_t state) const { return pick(backgroundImages_, state, Image()); }

void UIButton::setTitleColor(const Color& color, uint32_t state) {
  titleColors_[state] = color;
  setNeedsDisplay();
}

Color UIButton::titleColorForState(uint32_t state) const { return pick(titleColors_, state, Color::white(1)); }

void UIButton::setTitleShadowColor(const Color& color, uint32_t state) {
  titleShadowColors_[state] = color;
  setNeedsDisplay();
}

std::optional<Color> UIButton::titleShadowColorForState(uint32_t state) const {
  return pick(titleShadowColors_, state, std::optional<Color>());
}

void UIButton::setTitleShadowOffset(CGSize offset) {
  titleShadowOffset_ = offset;
  setNeedsDisplay();
}

void UIButton::setTitleFont(const Font& font) {
  font_ = font;
  setNeedsDisplay();
}

namespace {

// What a button shows of its title: its first line, as far as a line goes
// (a title from outside may be a page long).
std::string shownTitle(const std::string& title, const Font& font) {
  return textPart(title, 1, kWidestLine, font.size).text;
}

}  // namespace

CGSize UIButton::sizeThatFits(CGSize) const {
  const std::string title = shownTitle(currentTitle(), font_);
  CGSize text = title.empty() ? CGSize{} : measureText(title, {font_});
  CGSize image = currentImage().size();
  double gap = text.width > 0 && image.width > 0 ? kImageTitleGap : 0;
  return {text.width + image.width + gap, std::max(text.height, image.height)};
}

void UIButton::setShowsTouchWhenHighlighted(bool on) {
  showsTouch_ = on;
  setNeedsDisplay();
}

void UIButton::drawRect(GraphicsContext& ctx, const CGRect&) {
  CGRect b = bounds();
  uint32_t s = state();
  if (showsTouch_ && isHighlighted()) {
    const CGPoint c{b.midX(), b.midY()};
    ctx.drawRadialGradient(c, 0, c, kGlowRadius, {{0, Color::white(1, 0.8)}, {1, Color::white(1, 0)}}, false);
  }
  if (Image background = backgroundImageForState(s)) ctx.drawImage(background, b);
  Image image = imageForState(s);
  const std::string title = shownTitle(titleForState(s), font_);
  CGSize text = title.empty() ? CGSize{} : measureText(title, {font_});
  CGSize is = image.size();
  double gap = text.width > 0 && is.width > 0 ? kImageTitleGap : 0;
  double x = b.midX() - (is.width + gap + text.width) / 2;
  if (image) ctx.drawImage(image, {x, b.midY() - is.height / 2, is.width, is.height});
  if (!title.empty()) {
    TextStyle style{font_, TextAlignment::Left, LineBreakMode::Clip, 1};
    const CGRect area{x + is.width + gap, b.midY() - text.height / 2, text.width + 1, text.height};
    if (const std::optional<Color> shadow = titleShadowColorForState(s)) {
      ctx.drawText(title, area.offsetBy(titleShadowOffset_.width, titleShadowOffset_.height), style, *shadow);
    }
    ctx.drawText(title, area, style, titleColorForState(s));
  }
}

}  // namespace plat
