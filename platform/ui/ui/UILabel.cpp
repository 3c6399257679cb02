#include "ui/UILabel.h"

#include <algorithm>
#include <cmath>

#include "graphics/GraphicsContext.h"

namespace plat {

UILabel::UILabel(const CGRect& frame) : UIView(frame) {
  style_.numberOfLines = 1;
  style_.lineBreak = LineBreakMode::TruncateTail;
  setUserInteractionEnabled(false);
}

void UILabel::setText(std::string text) {
  if (text == text_) return;
  text_ = std::move(text);
  ++textVersion_;
  setNeedsDisplay();
}

void UILabel::setFont(const Font& font) {
  if (font == style_.font) return;
  style_.font = font;
  ++textVersion_;
  setNeedsDisplay();
}
void UILabel::setTextColor(const Color& c) {
  if (c == color_) return;  // a tick repeating a colour redraws nothing
  color_ = c;
  setNeedsDisplay();
}
void UILabel::setTextAlignment(TextAlignment a) {
  if (a == style_.alignment) return;
  style_.alignment = a;
  ++textVersion_;
  setNeedsDisplay();
}
void UILabel::setNumberOfLines(int n) { style_.numberOfLines = n, ++textVersion_, setNeedsDisplay(); }
void UILabel::setLineBreakMode(LineBreakMode m) { style_.lineBreak = m, ++textVersion_, setNeedsDisplay(); }

namespace {

constexpr const char* kEllipsis = "\u2026";

// The lines a label shows: as set, or for as many as fit (0) those its
// height holds at `fontSize`.
int linesShown(int numberOfLines, double height, double fontSize) {
  if (numberOfLines > 0) return numberOfLines;
  return int(std::clamp(std::ceil(height / std::max(1.0, fontSize)), 1.0, 10000.0)) + 1;
}

// The part of `text` shown, with an ellipsis where the text goes on.
std::string partShown(const std::string& text, const TextStyle& style, int lines, double width, double smallest) {
  TextPart part = textPart(text, lines, width, smallest);
  if (part.cut && style.lineBreak != LineBreakMode::Clip) part.text += kEllipsis;
  return std::move(part.text);
}

}  // namespace

CGSize UILabel::sizeThatFits(CGSize size) const {
  TextStyle style = style_;
  if (style.numberOfLines == 1) style.lineBreak = LineBreakMode::Clip;
  const double width = style.numberOfLines == 1 ? 0 : size.width;
  if (natural_.valid && natural_.version == textVersion_ && natural_.width == size.width) return natural_.size;
  // A wrapped text as many lines long as it needs is measured whole; no
  // other is wider than the widest line.
  const double room = size.width > 0 ? size.width : kWidestLine;
  const std::string text =
      style.numberOfLines == 0 ? text_ : partShown(text_, style_, style.numberOfLines, room, style.font.size);
  CGSize measured = measureText(text, style, width);
  if (style.numberOfLines != 0) measured.width = std::min(measured.width, std::max(room, kWidestLine));
  natural_ = {true, textVersion_, size.width, 0, false, 0, style, std::string(), measured};
  return natural_.size;
}

void UILabel::setAdjustsFontSizeToFitWidth(bool on) {
  shrinks_ = on;
  setNeedsDisplay();
}

void UILabel::setMinimumScaleFactor(double factor) { minimumScale_ = factor, setNeedsDisplay(); }

const UILabel::Shown& UILabel::shown() const {
  const double width = bounds().width(), height = bounds().height();
  if (shown_.valid && shown_.version == textVersion_ && shown_.width == width && shown_.height == height &&
      shown_.shrinks == shrinks_ && shown_.minimumScale == minimumScale_) {
    return shown_;
  }
  TextStyle style = style_;
  const bool shrinks = shrinks_ && style.numberOfLines == 1 && !text_.empty() && width > 0;
  const double smallest = shrinks ? std::max(1.0, style_.font.size * minimumScale_) : style_.font.size;
  std::string text = partShown(text_, style_, linesShown(style.numberOfLines, height, smallest),
                               width > 0 ? width : kWidestLine, smallest);
  if (shrinks) {
    const double wide = measureText(text, style).width;
    if (wide > width) style.font.size = std::max(smallest, std::floor(style.font.size * width / wide * 2) / 2);
    // Whole-point rounding of the measure may still leave it a hair too wide.
    while (style.font.size - 0.5 >= smallest && measureText(text, style).width > width) style.font.size -= 0.5;
  }
  const CGSize size = text.empty() ? CGSize{} : measureText(text, style, width);
  shown_ = {true, textVersion_, width, height, shrinks_, minimumScale_, style, std::move(text), size};
  return shown_;
}

TextStyle UILabel::drawnStyle() const { return shown().style; }

const std::string& UILabel::shownText() const { return shown().text; }

void UILabel::setShadowColor(std::optional<Color> c) {
  shadowColor_ = c;
  setNeedsDisplay();
}

void UILabel::setShadowOffset(CGSize offset) {
  shadowOffset_ = offset;
  setNeedsDisplay();
}

void UILabel::drawRect(GraphicsContext& ctx, const CGRect& rect) {
  if (text_.empty()) return;
  const CGRect b = bounds();
  const Shown& s = shown();
  const double h = std::min(s.size.height, b.height());
  const CGRect area{b.minX(), b.minY() + (b.height() - h) / 2, b.width(), h};
  if (shadowColor_) {
    ctx.drawText(s.text, area.offsetBy(shadowOffset_.width, shadowOffset_.height), s.style, *shadowColor_);
  }
  ctx.drawText(s.text, area, s.style, color_);
  (void)rect;
}

}  // namespace plat
