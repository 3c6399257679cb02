#pragma once
// What every display tile offers the main screen, and the notifications
// the tiles post (no object) for it.

#include <cstdint>
#include <string>

#include "tuner/TuningRST.h"

// A tile was dragged down far enough: open the tile chooser.
inline constexpr const char* kShowTileSwitch = "kShowTileSwitch";
// The tile being replaced has slid out: remove it and build the next.
inline constexpr const char* kTuningTileHided = "kTuningTileHided";

class KOVTuningTileProtocol {
 public:
  virtual ~KOVTuningTileProtocol() = default;
  virtual void show() = 0;
  virtual void show(bool animated) = 0;
  virtual void hide() = 0;
  virtual void showDelay() = 0;
  // True when the tile showed a valid, stable note.
  virtual bool updateInformationWithFreq(TuningRST result, float a4, const std::string& temperament,
                                         int32_t transposition) = 0;
  virtual void updateInformationA4(float a4, const std::string& temperament, const std::string& transposition) = 0;
};
