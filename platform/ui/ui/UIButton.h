#pragma once
// A button: per-state titles, images and background images (falling back to the normal
// state's), drawn side by side in the middle, the title in one font.

#include <map>
#include <optional>
#include <string>

#include "graphics/Image.h"
#include "graphics/Text.h"
#include "ui/UIControl.h"

namespace plat {

class UIButton : public UIControl {
 public:
  explicit UIButton(const CGRect& frame = {});

  void setTitle(std::string title, uint32_t state = kControlStateNormal);
  std::string titleForState(uint32_t state) const;
  void setImage(const Image& image, uint32_t state = kControlStateNormal);
  Image imageForState(uint32_t state) const;
  // Drawn stretched over the whole button, under the image and title.
  void setBackgroundImage(const Image& image, uint32_t state = kControlStateNormal);
  Image backgroundImageForState(uint32_t state) const;

  // The title's colour (white unless set) and the colour of a copy drawn
  // under it titleShadowOffset away (none unless set).
  void setTitleColor(const Color& color, uint32_t state = kControlStateNormal);
  Color titleColorForState(uint32_t state) const;
  void setTitleShadowColor(const Color& color, uint32_t state = kControlStateNormal);
  std::optional<Color> titleShadowColorForState(uint32_t state) const;
  CGSize titleShadowOffset() const { return titleShadowOffset_; }
  void setTitleShadowOffset(CGSize offset);

  // What shows in the current state.
  std::string currentTitle() const { return titleForState(state()); }
  Image currentImage() const { return imageForState(state()); }

  // The title's font, in every state.
  const Font& titleFont() const { return font_; }
  void setTitleFont(const Font& font);
  // A soft white glow in the middle while the button is touched.
  bool showsTouchWhenHighlighted() const { return showsTouch_; }
  void setShowsTouchWhenHighlighted(bool on);

  CGSize sizeThatFits(CGSize size) const override;
  void drawRect(GraphicsContext& ctx, const CGRect& rect) override;

 private:
  template <class T>
  static T pick(const std::map<uint32_t, T>& m, uint32_t state, T fallback);
  std::map<uint32_t, std::string> titles_;
  std::map<uint32_t, Image> images_;
  std::map<uint32_t, Image> backgroundImages_;
  std::map<uint32_t, Color> titleColors_;
  std::map<uint32_t, std::optional<Color>> titleShadowColors_;
  CGSize titleShadowOffset_{0, 0};
  Font font_ = Font::boldSystemFont(15);
  bool showsTouch_ = false;
};

}  // namespace plat
