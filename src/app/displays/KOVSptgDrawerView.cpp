#include "app/displays/KOVSptgDrawerView.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// A bin of power 0 is black; its level stays finite for GL.
constexpr float kFloorLevel = -10.0f;

}  // namespace

int KOVSptgDrawerView::newestRow(float height) {
  // A drawer taller than the history shows the history's rows only.
  return std::clamp(static_cast<int>(height), 0, kRows - 1);
}

float KOVSptgDrawerView::level(float m) {
  const float v = 10.0f * std::log10(m) / 80.0f;
  return v > kFloorLevel ? v : kFloorLevel;
}

std::array<float, 4> KOVSptgDrawerView::colour(float v) {
  auto unit = [](float c) { return std::clamp(c, 0.0f, 1.0f); };
  return {unit(3 * v), unit(3 * v - 1), unit(3 * v - 2), 1.0f};
}

bool KOVSptgDrawerView::record(std::span<const float> spectrum, float w, int newest) {
  const int32_t state = currentState(), range = currentRange();
  if ((range != 0 && range != 1) || state < 0 || state > 2) return false;
  // Every row takes the one above it; the top row keeps its own.
  std::memmove(row(0), row(1), sizeof(float) * static_cast<size_t>(kColumns) * (kRows - 1));
  float* out = row(newest);
  int c = 0;
  if (state == 1) {
    const float end = linearEnd();
    const float step = linearStep(w);
    float pos = 0;
    do {
      out[c++] = level(power(spectrum, std::lround(pos)));
      pos += step;
    } while (pos < end && c < kColumns);
  } else {
    const auto& map = axisMap();
    const float bound = w + static_cast<float>(axisBegin());
    for (int col = 0; static_cast<float>(col) < bound && col < kColumns; ++col) {
      if (map[static_cast<size_t>(col)] != 0) {
        out[col] = level(power(spectrum, map[static_cast<size_t>(col)]));
        c = col + 1;
      }
    }
  }
  columnsWritten_ = c;
  return true;
}

int KOVSptgDrawerView::fillRow(int y, float w) {
  const int32_t state = currentState(), range = currentRange();
  const float* levels = historyRow(y).data();
  const auto fy = static_cast<float>(y);
  int n = 0;
  auto vertex = [&](float x, int col) {
    setVertex(n, x, fy);
    const auto c = colour(levels[col]);
    setColour(n, c[0], c[1], c[2], c[3]);
    ++n;
  };
  if (state == 1) {
    const bool wide = range == 1;
    const float end = linearEnd();
    const float step = linearStep(w);
    // The wide counter keeps whole bins only; a drawer so wide that the
    // step is below one bin would never move it, so the arrays bound it.
    float p = 1.0f;
    do {
      vertex(wide ? static_cast<float>(n) : static_cast<float>(n) - 0.1f * w, n);
      p = wide ? std::trunc(p + step) : p + step;
    } while (p < end && n < kColumns);
  } else {
    const auto& map = axisMap();
    const int32_t begin = axisBegin();
    const float bound = w + static_cast<float>(begin);
    if (bound > 1) {
      for (int c = 1; static_cast<float>(c + 1) < bound && c < kColumns; ++c) {
        if (map[static_cast<size_t>(c)] != 0) vertex(static_cast<float>(c - begin), c);
      }
    }
  }
  return n;
}

void KOVSptgDrawerView::drawView() {
  const std::span<const float> spec = beginSpectrumFrame(static_cast<float>(contentScaleFactor()));
  if (spec.empty()) return;
  const float w = initWidth(), h = initHeight();
  const int newest = newestRow(h);
  if (record(spec, w, newest) && h >= 1) {
    for (int y = 1; static_cast<float>(y) <= h && y <= newest; ++y) {
      verticesPerRow_ = fillRow(y, w);
      updateView(verticesPerRow_);
    }
  }
  endFrame();
}
