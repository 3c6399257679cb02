#pragma once
// The spectrogram: each frame scrolls the history down one row and records
// the tuner's current spectrum as the newest row at the top, then draws
// every row as a line strip coloured by level (black at 0 dB, red, yellow,
// white at 80 dB). Rows are one point apart, so a drawer H points high
// shows the last H frames (at most the history's rows).

#include "app/displays/KOVDrawerView.h"

class KOVSptgDrawerView final : public KOVDrawerView {
 public:
  using KOVDrawerView::KOVDrawerView;

  void drawView() override;

  // The newest row of a drawer `height` points high.
  static int newestRow(float height);
  // The level of a bin of power m (1 at 80 dB) and its colour.
  static float level(float power);
  static std::array<float, 4> colour(float level);

  // Of the last frame: columns recorded and vertices drawn per row.
  int columnsWritten() const { return columnsWritten_; }
  int verticesPerRow() const { return verticesPerRow_; }

  // Row r of the history.
  std::span<const float, kColumns> historyRow(int r) const {
    return std::span<const float, kColumns>(&sp_[static_cast<size_t>(r) * kColumns], kColumns);
  }

 protected:
  void clearHistory() override { sp_.fill(0.0f); }

 private:
  float* row(int r) { return &sp_[static_cast<size_t>(r) * kColumns]; }
  bool record(std::span<const float> spectrum, float width, int newest);
  int fillRow(int y, float width);

  std::array<float, static_cast<size_t>(kRows) * kColumns> sp_{};
  int columnsWritten_ = 0, verticesPerRow_ = 0;
};
