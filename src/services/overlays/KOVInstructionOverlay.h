#pragma once
// What the main screen asks of an instruction or what's-new overlay: show a
// page set, take itself away, and say which set it shows, so that a
// rotation can carry it to the other layout on the same page.

#include <cstdint>

#include "ui/UIView.h"

// Posted (no object) by the instruction overlays: on opening a tutorial, and
// by their close, skip and help buttons.
inline constexpr const char* kOpenInstructions = "kOpenInstructions";
inline constexpr const char* kCloseInstructions = "kCloseInstructions";
inline constexpr const char* kSkipInstructions = "kSkipInstructions";
inline constexpr const char* kGetMoreHelp = "kGetMoreHelp";

class KOVInstructionOverlay : public plat::UIView {
 public:
  // The page sets the main screen opens.
  static constexpr int32_t kWhatsNew = 101;
  static constexpr int32_t kInstructions = 102;

  using plat::UIView::UIView;
  virtual void loadInstruction(int32_t iid) = 0;
  virtual void remove() = 0;
  virtual int32_t currentIID() const = 0;
};
