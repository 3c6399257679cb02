#pragma once
// The paged instruction overlay over the bundle's "instructions" table: an
// illustration, a title, a subtitle, lit previous and next arrows, and a
// close button. Arrows and horizontal swipes move between pages; entering a
// page posts the notifications its record names, at once.
//
// A page change cross-fades the illustration over 0.4 s, during which
// further page requests to this overlay are dropped whole (id and
// notifications too). `remove` takes the overlay away at once, keeping its
// page and picture; `removeFromSuperview` fades it out over 0.3 s and then
// clears the picture. Main thread only.

#include <cstdint>
#include <memory>
#include <optional>

#include "foundation/Value.h"
#include "services/overlays/KOVInstructionOverlay.h"
#include "services/overlays/KOVInstructionRecord.h"

class KOVHLButton;
namespace plat {
class UIButton;
class UIImageView;
class UILabel;
}  // namespace plat

// A previous (right false) or next arrow as the instruction overlays draw
// it: a grey chevron, lit blue while selected.
std::shared_ptr<KOVHLButton> KOVInstructionArrow(bool right, const plat::CGRect& frame);

class KOVInstructionView : public KOVInstructionOverlay {
 public:
  explicit KOVInstructionView(const plat::CGRect& frame);

  void loadInstruction(int32_t iid) override;
  int32_t currentIID() const override { return currentIID_; }
  void setCurrentIID(int32_t iid) { currentIID_ = iid; }
  void remove() override;
  // The fading removal.
  void removeFromSuperview();

  // The record shown; none when the last accepted id was not in the table.
  const std::optional<KOVInstructionRecord>& currentInstructionStep() const { return step_; }
  bool inAnimation() const { return inAnimation_; }

  // Actions of the buttons and swipes.
  void next();
  void prev();
  void closeInstructions();
  void skipInstructions();
  void getMoreHelp();

  plat::UIImageView& imgInstruction() { return *imgInstruction_; }
  KOVHLButton& btnNext() { return *btnNext_; }
  KOVHLButton& btnPrev() { return *btnPrev_; }
  plat::UILabel& lblTitle() { return *lblTitle_; }
  plat::UILabel& lblSubTitle() { return *lblSubTitle_; }
  plat::UIButton& btnClose() { return *btnClose_; }
  plat::UIView& viewFooter() { return *viewFooter_; }
  void layoutSubviews() override;

 private:
  void createControls();
  void bindEvents();

  int32_t currentIID_ = 0;
  plat::Value instructions_;
  std::optional<KOVInstructionRecord> step_;
  bool inAnimation_ = false;
  std::shared_ptr<plat::UIImageView> imgInstruction_;
  std::shared_ptr<KOVHLButton> btnNext_, btnPrev_;
  std::shared_ptr<plat::UILabel> lblTitle_, lblSubTitle_;
  std::shared_ptr<plat::UIButton> btnClose_;
  std::shared_ptr<plat::UIView> viewFooter_;
};
