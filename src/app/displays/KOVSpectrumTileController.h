#pragma once
// What the two spectrum tiles (the FFT curve and the spectrogram) share: a
// GL drawer over its grid on a panel, three axis buttons (tags 1000 decade,
// 1001 linear, 1002 octave), the range button (tag 100, selected when wide)
// and the lock. Axis and range are stored in the user defaults under the
// tile's keys and restored whenever the view loads; each change is logged
// under the tile's event names. The lock freezes the tile and is not
// stored. Main thread only.

#include <cstdint>

#include "app/displays/KOVTuningTileController.h"

class KOVDrawerView;
class KOVSpectrumBGView;
namespace plat {
class UIButton;
class UIImageView;
class Value;
}  // namespace plat

class KOVSpectrumTileController : public KOVTuningTileController {
 public:
  static constexpr int64_t kFirstAxisTag = 1000;
  static constexpr int64_t kRangeTag = 100;

  // The tile's stored keys and logged events, with their parameter names
  // "state_value", "range_value" and "locked_value".
  struct Names {
    const char* stateKey;
    const char* rangeKey;
    const char* stateEvent;
    const char* rangeEvent;
    const char* lockEvent;
  };

  // Frames of the panel, grid and drawer for one device and layout.
  struct Layout {
    plat::CGRect cbg, bg, wd;
  };
  struct Layouts {
    Layout padPortrait, padLandscape, tallPhoneLandscape;
  };

  // Lays out the panel, grid and drawer, then restores axis and range.
  void viewDidLoad() override;

  void setMode(plat::UIButton& sender);
  void setRange(plat::UIButton& sender);
  void lockUnlock();

  int32_t currentState() const { return currentState_; }
  int32_t currentRange() const { return currentRange_; }
  bool locked() const { return locked_; }

  plat::UIView* viewCBG() const { return viewCBG_; }
  KOVSpectrumBGView* background() const { return viewBG_; }
  KOVDrawerView* drawer() const { return viewWD_; }
  plat::UIImageView* imgLock() const { return imgLock_; }

 protected:
  KOVSpectrumTileController(std::string nibName, const Names& names, const Layouts& layouts,
                            bool keepUntaggedButtons);

  // Adds the tile's views to `root` as its layout file holds them: the
  // panel (as wide as the drawer, from 5 points down to 20 points below the
  // grid's top), `background` and `drawer` at their decoded frames, then a
  // row of buttons (axes, range, lock) at `buttonsTop`.
  void buildTile(const std::shared_ptr<plat::UIView>& root, const std::shared_ptr<KOVSpectrumBGView>& background,
                 const std::shared_ptr<KOVDrawerView>& drawer, double buttonsTop);

 private:
  // Applies `set` (a change of axis or range) to the grid and redraws it,
  // then the same for the drawer.
  template <class Set>
  void setAndRedraw(const Set& set);
  void select(plat::UIButton& button, bool on);
  void logValue(const char* event, const char* parameter, const plat::Value& value) const;

  Names names_;
  Layouts layouts_;
  bool keepUntaggedButtons_;
  plat::UIView* viewCBG_ = nullptr;
  KOVSpectrumBGView* viewBG_ = nullptr;
  KOVDrawerView* viewWD_ = nullptr;
  plat::UIImageView* imgLock_ = nullptr;
  int32_t currentState_ = 0, currentRange_ = 0;
  bool locked_ = false;
};
