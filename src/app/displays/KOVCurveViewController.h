#pragma once
// The curve tile: the pitch of the last seconds as a line scrolling down
// over the deviation bands, a strip of chevrons lighting the current
// deviation, a cents scale and the note in large type. One layout serves
// both orientations; its size follows the device. The note's colour
// follows the chevron drawn at the previous tick. Main thread only.

#include <cstdint>
#include <memory>

#include "app/displays/KOVNoteViewController.h"

class KOVCurveBackground;
class KOVCurveCentsView;
class KOVCurveDrawerView;
class KOVCurveTitleView;

class KOVCurveViewController : public KOVNoteViewController {
 public:
  KOVCurveViewController() : KOVNoteViewController("KOVCurveViewController") {}

  void loadView() override;
  // Sizes the tile for the device and orientation and lays out its parts.
  void viewDidLoad() override;

  bool updateInformationWithFreq(TuningRST result, float a4, const std::string& temperament,
                                 int32_t transposition) override;
  void setNoteFont(const TuningRST& result) override;
  // The labels take their colour from the chevrons instead.
  void setLabelColor(const plat::Color&, double, double) override {}

  // The note's colour for a chevron zone: white in tune, amber near, red
  // off; amber and red at half strength when not live.
  static plat::Color getColor(int32_t zone, bool live);
  // Puts the mark and octave just right of the note's text.
  void setSharpPos();

  KOVCurveDrawerView* viewWD() const { return viewWD_; }
  plat::UIView* viewCBG() const { return viewCBG_; }
  KOVCurveBackground* viewBG() const { return viewBG_; }
  KOVCurveCentsView* viewCents() const { return viewCents_; }
  KOVCurveTitleView* viewTitle() const { return viewTitle_; }

 private:
  void layoutParts();

  KOVCurveDrawerView* viewWD_ = nullptr;
  plat::UIView* viewCBG_ = nullptr;
  KOVCurveBackground* viewBG_ = nullptr;
  KOVCurveCentsView* viewCents_ = nullptr;
  KOVCurveTitleView* viewTitle_ = nullptr;
  plat::UIView* titleBackground_ = nullptr;
};
