#pragma once
// A view showing text: one line, truncated at the tail, unless told more.
//
// A label lays out only what it can show, whatever its text (a pasted log
// as a name): its first line, or its first lines when it shows more, and
// of them no more than its width holds at the smallest size it may shrink
// to (see textPart in graphics/Text.h). Where the text goes on past that
// part, past a line break too, an ellipsis ends it. What it draws, the size
// it shrinks to and its natural size are worked out on that part and kept
// while the text, its style and the width stay the same.

#include <cstdint>
#include <optional>
#include <string>

#include "graphics/Text.h"
#include "ui/UIView.h"

namespace plat {

class UILabel : public UIView {
 public:
  explicit UILabel(const CGRect& frame = {});

  const std::string& text() const { return text_; }
  void setText(std::string text);
  const Font& font() const { return style_.font; }
  void setFont(const Font& font);
  Color textColor() const { return color_; }
  void setTextColor(const Color& c);
  TextAlignment textAlignment() const { return style_.alignment; }
  void setTextAlignment(TextAlignment a);
  int numberOfLines() const { return style_.numberOfLines; }
  void setNumberOfLines(int n);
  LineBreakMode lineBreakMode() const { return style_.lineBreak; }
  void setLineBreakMode(LineBreakMode m);
  // A one-line text too wide for the bounds is drawn in a smaller size of
  // its font that fits, rather than truncated.
  bool adjustsFontSizeToFitWidth() const { return shrinks_; }
  void setAdjustsFontSizeToFitWidth(bool on);
  // The smallest share of the font's size shrinking may go to (0: no
  // limit); a text that does not fit even then is truncated.
  double minimumScaleFactor() const { return minimumScale_; }
  void setMinimumScaleFactor(double factor);
  // The style drawn now: the font, shrunk when it must.
  TextStyle drawnStyle() const;
  // What is drawn of the text now: the part shown, with its ellipsis.
  const std::string& shownText() const;
  // A copy of the text drawn under it in this colour, shadowOffset away;
  // none unless set.
  const std::optional<Color>& shadowColor() const { return shadowColor_; }
  void setShadowColor(std::optional<Color> c);
  CGSize shadowOffset() const { return shadowOffset_; }
  void setShadowOffset(CGSize offset);

  // The size of what the label shows, `size.width` wide at most (0: as
  // kWidestLine; one line is never wrapped).
  CGSize sizeThatFits(CGSize size) const override;
  // Centred vertically, as labels are.
  void drawRect(GraphicsContext& ctx, const CGRect& rect) override;

 protected:
  // The style as set, before any shrinking.
  const TextStyle& textStyle() const { return style_; }
  // Counts the changes of the text and of its style: what a kept layout
  // was made from is still shown while this holds.
  uint64_t textVersion() const { return textVersion_; }

 private:
  std::string text_;
  uint64_t textVersion_ = 0;
  TextStyle style_;
  Color color_ = Color::black();
  bool shrinks_ = false;
  double minimumScale_ = 0;
  std::optional<Color> shadowColor_;
  CGSize shadowOffset_{0, -1};

  // What the label shows at a width, and its measures: kept while the
  // text, its style, the shrinking and the width stay the same.
  struct Shown {
    bool valid = false;
    uint64_t version = 0;
    double width = 0, height = 0;
    bool shrinks = false;
    double minimumScale = 0;
    TextStyle style;
    std::string text;
    CGSize size;  // measured at `width`
  };
  const Shown& shown() const;
  mutable Shown shown_;
  // The natural size last asked for, kept as the above.
  mutable Shown natural_;
};

}  // namespace plat
