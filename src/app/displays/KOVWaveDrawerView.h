#pragma once
// The FFT tile's curve: the tuner's power spectrum on the current axis and
// range, 120 dB over the drawer's height (0 dB a third of the way up), and
// the marker of the last valid note, which the label view follows.

#include "app/displays/KOVDrawerView.h"

class KOVWaveLabelView;

class KOVWaveDrawerView final : public KOVDrawerView {
 public:
  using KOVDrawerView::KOVDrawerView;

  void drawView() override;
  // A two-vertex strip from (x, 0) to (x, 480) in the marker colour.
  void drawAtIndex(float x);

  // The marker: points from the drawer's left edge, set each frame.
  float currentIndex() const { return currentIndex_; }
  // Vertices of the last frame's curve.
  int vertexCount() const { return vertexCount_; }
  KOVWaveLabelView* wlView() const { return wlView_; }
  void setWlView(KOVWaveLabelView* view) { wlView_ = view; }
  float lblPos() const { return lblPos_; }
  void setLblPos(float pos) { lblPos_ = pos; }

 private:
  // Fills the vertices for the axis and range; false for an unknown one.
  bool fillCurve(std::span<const float> spectrum, float width, float height, float superWidth);
  void findMarker(float superWidth);

  float currentIndex_ = 0;
  int vertexCount_ = 0;
  KOVWaveLabelView* wlView_ = nullptr;  // not owned; a sibling in the tile
  float lblPos_ = 0;
};
