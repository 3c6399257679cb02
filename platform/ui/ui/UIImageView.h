#pragma once
// A view showing an image, stretched to its bounds unless told otherwise.

#include "graphics/Image.h"
#include "ui/UIView.h"

namespace plat {

enum class ContentMode { ScaleToFill, ScaleAspectFit, ScaleAspectFill, Center };

class UIImageView : public UIView {
 public:
  explicit UIImageView(const CGRect& frame = {});
  explicit UIImageView(const Image& image);

  const Image& image() const { return image_; }
  void setImage(const Image& image);
  ContentMode contentMode() const { return mode_; }
  void setContentMode(ContentMode mode);

  CGSize sizeThatFits(CGSize) const override { return image_.size(); }
  void drawRect(GraphicsContext& ctx, const CGRect& rect) override;

 private:
  Image image_;
  ContentMode mode_ = ContentMode::ScaleToFill;
};

// Where an image of `size` goes in `area` for the mode.
CGRect placeImage(CGSize size, const CGRect& area, ContentMode mode);

}  // namespace plat
