#pragma once
// A view showing a blurred, tinted copy of what lies behind it.
//
// The copy is a snapshot of the superview (or of a view given instead),
// taken at a reduced scale, blurred by repeated box convolution and shown
// as the layer's contents. A dynamic view in a window is refreshed in turn
// with the others by the shared KOVBlurScheduler; a static one renders once
// whenever it is marked for display, on the next turn of the main run loop.
// `snap` freezes a view after one refresh: the calibration page's backdrop.
// Main thread only.

#include <cstdint>
#include <memory>
#include <optional>

#include "graphics/Color.h"
#include "graphics/Image.h"
#include "ui/UIView.h"

class KOVBlurView : public plat::UIView {
 public:
  explicit KOVBlurView(const plat::CGRect& frame = {});
  // Blurs `viewToBlur` (not owned; it must outlive this view) instead of the
  // superview.
  KOVBlurView(const plat::CGRect& frame, plat::UIView* viewToBlur);
  ~KOVBlurView() override;

  // Applies the defaults to every property not assigned yet; the
  // constructors call it.
  void setUp();

  bool isBlurEnabled() const { return blurEnabled_; }
  void setBlurEnabled(bool on);
  bool isDynamic() const { return dynamic_; }
  void setDynamic(bool on);
  unsigned iterations() const { return iterations_; }
  void setIterations(unsigned n);
  double blurRadius() const { return blurRadius_; }
  void setBlurRadius(double points);
  // Least seconds between two refreshes; 0 or less is stored as 1/60.
  double updateInterval() const { return updateInterval_; }
  void setUpdateInterval(double seconds);
  // Added at a quarter of its strength; none or a clear colour adds nothing.
  const std::optional<plat::Color>& tintColor() const { return tintColor_; }
  void setTintColor(std::optional<plat::Color> tint);
  plat::UIView* viewSelfSuperView() const { return viewSelfSuperView_; }
  // Host seconds of the last snapshot.
  std::optional<double> lastUpdate() const { return lastUpdate_; }

  // Marks the content for display and, once per turn of the main run loop,
  // renders the blur synchronously.
  void setNeedsDisplay();
  void didMoveToSuperview() override;
  void didMoveToWindow() override;
  // Registered with the scheduler exactly while in a window, dynamic and
  // blur-enabled.
  void schedule();
  // The synchronous render: a snapshot blurred here and set as the layer's
  // contents, when blurring is on everywhere and here, and this view and its
  // superview have a size.
  void displayLayer();
  // The reduced copy of `view` under this view's frame, without this view;
  // records the time as lastUpdate.
  plat::Image snapshotOfSuperview(plat::UIView& view);
  // The scale snapshots are taken at: 0.5, or less where the blur radius
  // in pixels would otherwise be large.
  double snapshotScale() const;
  // One refresh through the scheduler with a black tint, then frozen 0.01 s
  // later with a last synchronous render.
  void snap();

  // For every blur view, through the shared scheduler.
  static void setBlurEnabledForAll(bool on);
  static void setUpdatesEnabled();
  static void setUpdatesDisabled();

 private:
  plat::UIView* viewSelfSuperView_ = nullptr;
  bool blurEnabled_ = true, dynamic_ = true;
  unsigned iterations_ = 0;
  double blurRadius_ = 0, updateInterval_ = 0;
  std::optional<plat::Color> tintColor_;
  std::optional<double> lastUpdate_;
  bool iterationsSet_ = false, blurRadiusSet_ = false, dynamicSet_ = false, blurEnabledSet_ = false;
  bool displayPending_ = false;
  // Outlives the view for the delayed calls that hold it weakly.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The blur: `iterations` passes of a k x k box (k = radius x the image's
// scale, truncated, made odd; edge pixels extended; each pass rounded to
// nearest), then, for a tint whose alpha is above 0, the tint at alpha 0.25
// added channel by channel. An image of no size comes back as it is.
plat::Image KOVBlurredImage(const plat::Image& image, double radius, unsigned iterations,
                            const std::optional<plat::Color>& tint);

// One pass of the box over premultiplied 32-bit pixels, every byte of a
// pixel alike: `out` gets the rounded mean of the k x k neighbourhood of
// each pixel of `in`, coordinates outside clamped to the edge. Both buffers
// are `height` rows of `bytesPerRow` bytes.
void KOVBoxConvolve(const uint8_t* in, uint8_t* out, int width, int height, int bytesPerRow, int k);
