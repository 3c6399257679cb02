/*
 * Turns each spectrum frame into curve vertices and finds where the last note lies on the same
 * axis. drawView runs the frame: it fetches the spectrum, lets fillCurve set the vertices and
 * currentIndex_, draws, and then passes the marker to the label view. Curve and marker must use
 * the same axis offset, or the label would drift from its peak.
 */
#include "app/displays/KOVWaveDrawerView.h"

#include <algorithm>
#include <cmath>

#include "app/KOVSettings.h"
#include "app/displays/KOVWaveLabelView.h"

namespace {

// A bin of power 0 lies at minus infinity, far below the view; GL gets a
// level that is finite and still far below it.
constexpr float kFloorDb = -1000.0f;

}  // namespace

bool KOVWaveDrawerView::fillCurve(std::span<const float> spectrum, float w, float h, float superWidth) {
  const int32_t state = currentState(), range = currentRange();
  if (range != 0 && range != 1) return false;
  auto level = [&](float m) {
    // A level of 0 dB lies at h / 3, -40 dB at 0 and 80 dB at h. The floor lands at -8h; a NaN
    // fails the comparison and takes the floor too.
    const float db = 10.0f * std::log10(m);
    return h / 3 + h * (db > kFloorDb ? db : kFloorDb) / 120.0f;
  };
  int n = 0;
  if (state == 1) {
    const float end = linearEnd();
    const float step = linearStep(w);
    // Range 0 starts a tenth of the width further right on the axis, so that many points are taken
    // off curve and marker alike.
    const float left = range == 1 ? 0.0f : 0.1f * w;
    float pos = 0;
    do {
      setVertex(n, static_cast<float>(n) - left, level(power(spectrum, std::lround(pos))));
      ++n;
      pos += step;
    } while (pos < end && n < kColumns);
    const float marker = std::round(freq() * kBinsPerHz / step);
    currentIndex_ = marker - left;
  } else if (state == 0 || state == 2) {
    const auto& map = axisMap();
    const int32_t begin = axisBegin();
    const float bound = (state == 0 && range == 0 ? w : superWidth) + static_cast<float>(begin);
    for (int c = 0; static_cast<float>(c) < bound && c < kColumns; ++c) {
      // Columns with entry 0 get no vertex. So n can lag behind c, and x has to come from c.
      if (map[static_cast<size_t>(c)] != 0) {
        setVertex(n++, static_cast<float>(c - begin), level(power(spectrum, map[static_cast<size_t>(c)])));
      }
    }
    findMarker(superWidth);
  } else {
    return false;
  }
  vertexCount_ = n;
  return true;
}

// Takes the first column whose entry and successor enclose the note's bin; with begin 40, column
// 60 gives marker 20.
void KOVWaveDrawerView::findMarker(float superWidth) {
  const auto& map = axisMap();
  const int32_t begin = axisBegin();
  const float b = std::round(freq() * kBinsPerHz);
  const float bound = superWidth + static_cast<float>(begin);
  // The scan reads the entry after c, so it stops one short of the map's end.
  float marker = 0;
  for (int c = 0; static_cast<float>(c) < bound && c + 1 < kColumns; ++c) {
    if (static_cast<float>(map[static_cast<size_t>(c)]) <= b && static_cast<float>(map[static_cast<size_t>(c) + 1]) >= b) {
      marker = static_cast<float>(c - begin);
      break;
    }
  }
  if (currentRange() == 0) {
    const long edge = std::clamp(static_cast<long>(std::floor(bound)), 0L, static_cast<long>(kColumns - 1));
    // Beyond the right edge the marker goes 100 points outside the superview.
    if (b > static_cast<float>(map[static_cast<size_t>(edge)])) marker = std::floor(superWidth + 100);
    if (b < 0) marker = static_cast<float>(-100 - begin);
  }
  currentIndex_ = marker;
}

void KOVWaveDrawerView::drawView() {
  const std::span<const float> spec = beginSpectrumFrame(1.0f);
  if (spec.empty()) return;
  const float w = initWidth(), h = initHeight();
  const float s = superview() != nullptr ? static_cast<float>(superview()->bounds().width()) : w;
  // Cleared first, so an axis or range that fillCurve refuses draws no vertices instead of the
  // previous count.
  vertexCount_ = 0;
  fillCurve(spec, w, h, s);
  updateView(vertexCount_);
  endFrame();

  if (wlView_ == nullptr) return;
  if (KOVSettings::defaultSettings().smallerThanThread()) {
    plat::UIView::beginAnimations();
    plat::UIView::setAnimationDelay(1.0);
    wlView_->setAlpha(0.3);
    plat::UIView::commitAnimations();
  } else {
    wlView_->setAlpha(1.0);
  }
  // Frequency 0 leaves the label on its previous note.
  if (freq() != 0) wlView_->updateNote(note(), oct(), freq(), cent(), currentIndex_);
}

// Overwrites vertices 0 and 1 of the storage the curve uses; vertexCount_ stays that of the curve.
void KOVWaveDrawerView::drawAtIndex(float x) {
  setVertex(0, x, 0);
  setVertex(1, x, 480);
  for (int i = 0; i < 2; ++i) setColour(i, 248.0f / 255.0f, 105.0f / 255.0f, 1.0f / 255.0f, 1.0f);
  updateView(2);
}
