#pragma once
// The pieces the connection panel is drawn from, all in code: the panel's
// body (a light-grey gradient with rounded inner corners, a highlight and
// a shade along its rim, a dotted grip and a separator under its 50-point
// handle area), the recessed inset that opens beside an app's button, and a
// one-point divider. Edges: 0 the screen's right edge, 1 its left, 2 its
// bottom; any other value draws the gradient alone. Main thread.

#include <cstdint>
#include <memory>

#include "graphics/Geometry.h"
#include "ui/UIView.h"

namespace plat {
class GraphicsContext;
}

enum LBPanelEdge : int32_t { LBPanelEdgeRight = 0, LBPanelEdgeLeft = 1, LBPanelEdgeBottom = 2 };

// The rounded corners' radius, and the one of the rim's highlight and shade.
inline constexpr double kLBPanelCornerRadius = 8.7719298;
inline constexpr double kLBPanelRimRadius = kLBPanelCornerRadius + 3;
inline constexpr double kLBPanelHandleLength = 50;
// A corner's radius as a share of the side it belongs to.
inline constexpr double kLBPanelCornerFactor = 0.175438596;

class LBLinkbusConnectionPanelView : public plat::UIView {
 public:
  // Makes the 50 x 50 handle view at the top left (what the panel's drag
  // recogniser sits on); clear background; the layer casts a shadow
  // (opacity 0.3, offset (0, 1), radius 2).
  explicit LBLinkbusConnectionPanelView(const plat::CGRect& frame);

  // The view's own frame setter; keeps the content stretch in step.
  void setFrame(const plat::CGRect& frame);

  int32_t position() const { return position_; }
  // Redraws and updates the content stretch.
  void setPosition(int32_t position);
  bool handleTabMode() const { return handleTabMode_; }
  void setHandleTabMode(bool mode) { handleTabMode_ = mode; }
  const std::shared_ptr<plat::UIView>& handleView() const { return handleView_; }
  void setHandleView(std::shared_ptr<plat::UIView> view) { handleView_ = std::move(view); }

  // The part of the view that may be stretched when it is resized (unit
  // rectangle): everything but the handle area and the far rounded
  // corners. Unchanged in handle-tab mode.
  plat::CGRect contentStretch() const { return contentStretch_; }
  void updateContentStretch();

  void drawRect(plat::GraphicsContext& ctx, const plat::CGRect& rect) override;

  // Where the grip's dots go: (10, 15, 30, 20), or the bounds inset by 5
  // in handle-tab mode.
  plat::CGRect gripArea() const;

 private:
  bool handleTabMode_ = false;
  int32_t position_ = LBPanelEdgeRight;
  std::shared_ptr<plat::UIView> handleView_;
  plat::CGRect contentStretch_{0, 0, 1, 1};
};

// The well that opens beside an app's button for its switch and trigger
// buttons, its notch (6 deep, 12 wide) pointing at the button: up at the
// right and left edges, left at the bottom edge.
class LBLinkbusConnectionPanelInsetView : public plat::UIView {
 public:
  explicit LBLinkbusConnectionPanelInsetView(const plat::CGRect& frame);
  int32_t position() const { return position_; }
  // Only stores it: whoever changes it asks for the redraw.
  void setPosition(int32_t position) { position_ = position; }
  // Adds the outline for a rectangle (only its size counts) to the path.
  void renderPathInContext(plat::GraphicsContext& ctx, const plat::CGRect& rect) const;
  void drawRect(plat::GraphicsContext& ctx, const plat::CGRect& rect) override;

 private:
  int32_t position_ = LBPanelEdgeRight;
};

// A dark line with a light one beside it, across the longer side.
class LBLinkbusConnectionPanelDivider : public plat::UIView {
 public:
  using plat::UIView::UIView;
  void drawRect(plat::GraphicsContext& ctx, const plat::CGRect& rect) override;
};
