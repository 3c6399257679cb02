#pragma once
// The note band's strip: twelve cells (tags 1000 + note) with the current
// notation's names, a blue highlight (tag 99) behind the chosen note's name
// in manual mode, and a circular scroll. A touch or drag chooses the tone
// note under it, the cells beyond either end counting as the end cells.
// Main thread only.

#include <cstdint>
#include <memory>

#include "app/displays/KOVDisplayAssets.h"
#include "graphics/Color.h"
#include "ui/UIView.h"

class KOVBandLine : public plat::UIView {
 public:
  static constexpr int64_t kFirstCellTag = 1000;
  static constexpr int64_t kHighlightTag = 99;
  static constexpr int32_t kCells = 12;
  static constexpr plat::Color kBlue = KOVPalette::kBlue;
  static constexpr plat::Color kGold = KOVPalette::kGold;

  explicit KOVBandLine(const plat::CGRect& frame);

  // Relabels the cells from the current notation.
  void setNames();
  // Removes every highlight; in manual mode highlights note n.
  void drawNote(int32_t n);
  // Moves the cells by the change from the last note and cents, wrapping.
  void moveToNote(int32_t note, float cent);

  void touchesBegan(const plat::TouchSet& touches, const plat::UIEvent& event) override;
  void touchesMoved(const plat::TouchSet& touches, const plat::UIEvent& event) override;

  plat::UIView* cell(int32_t i) const;
  plat::UIView* view1() const { return view1_.get(); }
  bool isManualMode() const { return isManualMode_; }
  void setIsManualMode(bool manual) { isManualMode_ = manual; }
  int32_t currentNote() const { return currentNote_; }
  void setCurrentNote(int32_t note) { currentNote_ = note; }

  // The cell under x on a strip `width` wide with `cells` cells, kept
  // within the strip.
  static int32_t cellAt(double x, double width, int32_t cells);
  // Replaces the highlights of `strip`'s cells: `on` gets a view of `color`
  // with `frame`, behind its label or (`onTop`) in front of it.
  static void highlight(plat::UIView& strip, int32_t cells, int32_t on, const plat::Color& color,
                        const plat::CGRect& frame, bool onTop);

 private:
  void chooseNote(const plat::TouchSet& touches);

  std::shared_ptr<plat::UIView> view1_;
  plat::CGPoint position1_;
  int32_t lastNote_ = 1;
  float lastCent_ = 0;
  bool isManualMode_ = false;
  int32_t currentNote_ = 0;
};
