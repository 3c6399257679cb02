#pragma once
// The note wheel of the tone mode: a round face with the notation's twelve
// names laid around it like the hours of a clock, C at the top.
//
// In quick mode (detection) a pointer turns to 30 degrees per note plus 0.3
// per cent of the detected result, and touches pass through. In manual mode
// (the reference tone) a touch or drag on the face picks the tone's note,
// which is stored in the settings model and painted as a blue ring sector
// between radius 60 and the rim.
//
// The view is square: everything is laid out around (w/2, w/2). The ring of
// names is rebuilt from the current notation on every kNoteStateChanged.
// Main thread only.

#include <cstdint>
#include <memory>

#include "app/displays/KOVTunerBase.h"

class KOVDialGaugeView;
namespace plat {
class UIImageView;
}

class KOVPitchWheelView : public KOVTunerBase {
 public:
  // The inner radius of the chosen note's sector.
  static constexpr double kSectorInnerRadius = 60;
  static constexpr double kCapSize = 112;

  // A wheel w x w (the frame's width) with its face, pointer and centre
  // cap; shows the stored tone note and follows kNoteStateChanged.
  explicit KOVPitchWheelView(const plat::CGRect& frame);
  ~KOVPitchWheelView() override;

  // Replaces the ring of names with one built from the current notation.
  void addDialGaugeView();
  void noteStateChanged() { addDialGaugeView(); }

  void drawRect(plat::GraphicsContext& ctx, const plat::CGRect& rect) override;
  // Only points on the face belong to the wheel.
  plat::UIView* hitTest(plat::CGPoint p) override;
  void touchesBegan(const plat::TouchSet& touches, const plat::UIEvent& event) override;
  void touchesMoved(const plat::TouchSet& touches, const plat::UIEvent& event) override;
  void touchesEnded(const plat::TouchSet&, const plat::UIEvent&) override {}

  void setIsManualMode(bool manual);
  bool isManualMode() const { return isManualMode_; }
  // Manual mode: shows the stored tone note. Quick mode: turns the pointer
  // to a valid result.
  void updateInformationWithFreq(TuningRST result) override;

  // The note under a point of a wheel `width` wide, counted clockwise from
  // the border between B and C; halves of a degree round away from zero.
  static int32_t noteAt(plat::CGPoint p, double width);
  // The pointer's angle in degrees for a result.
  static float pointerDegrees(const TuningRST& result);

  bool playing() const { return playing_; }
  void setPlaying(bool on) { playing_ = on; }
  int32_t playOctave() const { return playOctave_; }
  void setPlayOctave(int32_t octave) { playOctave_ = octave; }
  int32_t note() const { return note_; }
  void setNote(int32_t note) { note_ = note; }
  int32_t lastNote() const { return lastNote_; }
  void setLastNote(int32_t note) { lastNote_ = note; }

  plat::UIImageView* imgWheel() const { return imgWheel_.get(); }
  plat::UIImageView* imgPoint() const { return imgPoint_.get(); }
  plat::UIImageView* imgWheelMid() const { return imgWheelMid_.get(); }
  KOVDialGaugeView* viewDialGauge() const { return viewDialGauge_.get(); }

 private:
  void chooseNote(const plat::TouchSet& touches, bool moved);

  bool playing_ = false;
  bool isManualMode_ = false;
  int32_t playOctave_ = 0;
  int32_t note_ = 0;
  int32_t lastNote_ = 0;
  std::shared_ptr<plat::UIImageView> imgWheel_, imgPoint_, imgWheelMid_;
  std::shared_ptr<KOVDialGaugeView> viewDialGauge_;
};
