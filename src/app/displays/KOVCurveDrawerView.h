#pragma once
// The curve tile's scrolling pitch curve. Every accepted display tick adds
// the cents (as an x position, -50 cents at the left edge, +50 at the right)
// and the frequency at the top of a history whose samples are 5 points
// apart, so the curve moves down as it grows; its grid lines scroll with
// it. Each stretch is coloured by the deviation band it lies in: green
// within 5 cents, amber within 20, red beyond, at half strength for samples
// not recorded live. A small marker rides the top edge at the newest
// position.
//
// The history belongs to the process, not to one drawer: a curve tile
// shown again continues the curve until the note or octave changes.
// Main thread only.

#include <cstdint>
#include <memory>
#include <vector>

#include "graphics/Color.h"
#include "tuner/TuningRST.h"
#include "ui/UIView.h"

class KOVCurvePosView;

class KOVCurveDrawerView : public plat::UIView {
 public:
  // Rows are this far apart; a redraw moves the grid as far.
  static constexpr double kRowHeight = 5;
  static constexpr plat::Color kGridColor = plat::Color::rgb255(136, 136, 136, 0.4);
  // The deviation bands' edges, in cents either side of the note: in tune
  // within kInTuneCents, near within kNearCents, off beyond.
  static constexpr int kInTuneCents = 5, kNearCents = 20;

  // The grid's divisions across the width: 20, or 40 on a tablet.
  static int gridDivisions();

  using plat::UIView::UIView;

  // Once the layout has sized the drawer: adds the marker at its middle and
  // makes it the shared marker.
  void awakeFromNib();
  // One display tick: live, the tuner's current result joins the history
  // (which restarts when note or octave changed) and the curve is redrawn;
  // not live, the grid moves on only while the settings' always-update flag
  // is on.
  void draw(bool live);
  // Adds one sample for a drawer of that frame.
  void insertPos(const plat::CGRect& frame, const TuningRST& result, bool live);
  void drawRect(plat::GraphicsContext& ctx, const plat::CGRect& rect) override;

  // The colour of a position; within `fraction` of the width from the
  // middle, both ends included.
  plat::Color getColor(double x, bool live) const;
  bool between(double x, double fraction) const;

  bool isHorizontaled() const { return isHorizontaled_; }
  void setIsHorizontaled(bool on) { isHorizontaled_ = on; }

  // One straight piece of the curve as drawn.
  struct Stroke {
    double x1, y1, x2, y2;
    plat::Color color;
  };
  // The pieces of the curve for the current history and width.
  std::vector<Stroke> curveStrokes() const;
  // The grid's spacing, whole points; 0 when the drawer is too narrow for a
  // grid.
  int32_t gridSpacing() const;

  // The shared history, newest first: positions (negated when not live)
  // and frequencies; the grid's offset; the shared marker.
  static const std::vector<float>& positions();
  static const std::vector<float>& frequencies();
  static int32_t gridOffset();
  static KOVCurvePosView* marker();
  // Forgets the history, the last result, the grid offset and the marker.
  static void resetHistory();

 private:
  // Grid spacing: the width over gridDivisions().
  float spacing() const;
  void drawLine(plat::GraphicsContext& ctx);
  bool isHorizontaled_ = false;
};
