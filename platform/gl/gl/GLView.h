#pragma once
// A view whose content is a GL drawable: a context gives a renderbuffer
// its storage from the view (the view's size in pixels at its content
// scale) and presents the rendered pixels to it; the view then draws the
// last presented picture stretched over its bounds, as any other content of
// the tree (windows, PNGs, headless alike). Main thread only.

#include <string>

#include "ui/UIView.h"

namespace plat {

class GLView : public UIView {
 public:
  using UIView::UIView;

  // The drawable's properties; kept for the context, which renders into
  // RGBA8 and never retains the previous frame.
  bool retainedBacking() const { return retainedBacking_; }
  void setRetainedBacking(bool on) { retainedBacking_ = on; }
  const std::string& colorFormat() const { return colorFormat_; }
  void setColorFormat(std::string format) { colorFormat_ = std::move(format); }
  bool isOpaque() const { return opaque_; }
  void setOpaque(bool on) { opaque_ = on; }

  // The last presented frame (null before the first).
  const Image& presented() const { return presented_; }
  // Called by the context: shows `frame` from the next drawing on.
  void present(Image frame);
  // The context's way, with no picture made per frame: it fills the frame
  // handed out (the one not shown, unless someone still holds it), then
  // presents it.
  Image& frameToFill(int pixelWidth, int pixelHeight, double scale);
  void presentFilled();

  void drawRect(GraphicsContext& ctx, const CGRect& rect) override;

 private:
  bool retainedBacking_ = false;
  bool opaque_ = true;
  std::string colorFormat_ = "RGBA8";
  Image presented_;
  Image spare_;  // the frame shown before, filled next
};

}  // namespace plat
