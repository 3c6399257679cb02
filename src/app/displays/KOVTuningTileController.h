#pragma once
// The base of every display tile: slides in and out, announces when it
// has left, and lets the user pull it down to open the tile chooser.
//
// Pulling follows the finger with a resistance that grows with the
// distance (the offset is the logarithm of the drag to base 1.2) under a
// shadow that darkens as the drag nears 100 points; beyond 100 points the
// tile springs back and kShowTileSwitch is posted, once per touch. Main
// thread only.

#include <string>

#include "services/KOVZELViewController.h"
#include "app/displays/KOVTuningTileProtocol.h"
#include "graphics/Geometry.h"

class KOVTuningTileController : public KOVZELViewController, public KOVTuningTileProtocol {
 public:
  // Slides take this long; showDelay waits as long first.
  static constexpr double kSlideDuration = 0.3;
  // A drag further than this opens the chooser.
  static constexpr double kSwitchDistance = 100;

  explicit KOVTuningTileController(std::string nibName = {});

  void viewDidLoad() override;

  void show() override;
  void show(bool animated) override;
  void showDelay() override;
  void hide() override;
  bool updateInformationWithFreq(TuningRST result, float a4, const std::string& temperament,
                                 int32_t transposition) override;
  void updateInformationA4(float a4, const std::string& temperament, const std::string& transposition) override;
  // Posts kTuningTileHided. Needs no tile: the notice must come even when
  // the tile was let go before its slide ended.
  static void doRelease();

  void touchesBegan(const plat::TouchSet& touches, const plat::UIEvent& event) override;
  void touchesMoved(const plat::TouchSet& touches, const plat::UIEvent& event) override;
  void touchesEnded(const plat::TouchSet& touches, const plat::UIEvent& event) override;
  void touchesCancelled(const plat::TouchSet& touches, const plat::UIEvent& event) override;

  // The drag shadow for `dragged` whole points, and its collapse.
  void showSd(int dragged);
  void hideSd();

  bool isHorizontaled() const { return isHorizontaled_; }
  void setIsHorizontaled(bool on) { isHorizontaled_ = on; }

  // How far the tile moves for a drag of dy points (more than 1), and the
  // shadow's opacity for a drag of d whole points.
  static double resistedOffset(double dy);
  static float shadowOpacity(int dragged);

 protected:
  // The per-device layouts of the tiles that move their parts for a
  // tablet or a tall phone held sideways.
  enum class DeviceLayout { Standard, PadPortrait, PadLandscape, TallPhoneLandscape };
  // The layout for this device and orientation; a tablet in landscape also
  // makes the tile 480 x 260 here.
  DeviceLayout applyDeviceLayout();
  // Applies the settings' Show Frequency and Show Cents switches through
  // showReadings; the tiles call it at load and on every pass of the
  // display loop, so that a switch acts from the next frame.
  void showReadingsAsSet();
  // Shows or hides the tile's measured frequency and cents; nothing for a
  // tile that shows neither.
  virtual void showReadings(bool freq, bool cent) { (void)freq, (void)cent; }

 private:
  // Moves the centre to (half the superview's width, y + dy).
  void slide(double dy, double delay, bool animated, bool releaseAfter);
  // dy of the event's touch from where it touched down, in the superview.
  double dragOf(const plat::UIEvent& event);
  void returnToBegin(bool collapseShadow);

  plat::CGPoint beginPoint_;
  plat::CGPoint beginCenter_;
  bool beginDragged_ = false;
  bool isHorizontaled_ = false;
};
