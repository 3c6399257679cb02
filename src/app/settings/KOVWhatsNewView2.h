#pragma once
// The what's-new overlay: one step at a time from the bundle table
// "WhatsNew2" (step id as text -> [unused flag, previous id, next id, image
// name, title, subtitle, unused, events]), with previous and next arrows
// lit while there is a step that way and a close button on the last step.
// Entering a step posts the step's events, [name, user info] pairs, so the
// table can show on the main screen what a step describes.
//
// The main screen keeps one for portrait and one for landscape and drives
// them with loadInstruction, currentIID and remove. A record shorter than
// eight entries, or one whose event list is not a list, counts as missing,
// and an event pair shorter than two is skipped: the table is data and is
// never read past its end. Main thread only.

#include <cstdint>
#include <memory>

#include "services/overlays/KOVInstructionOverlay.h"
#include "app/KOVMainScreenEvents.h"  // kCloseWhatsNew, posted when the overlay is closed
#include "foundation/Value.h"

class KOVHLButton;
namespace plat {
class UIButton;
class UIImageView;
class UILabel;
}  // namespace plat

// Posted (no object) by the skip action.
inline constexpr const char* kSkipWhatsNew = "kSkipWhatsNew";

class KOVWhatsNewView2 final : public KOVInstructionOverlay {
 public:
  // Lays out the overlay for a screen of `frame`'s size; a frame wider than
  // tall is the landscape one.
  explicit KOVWhatsNewView2(const plat::CGRect& frame);
  ~KOVWhatsNewView2() override;

  // Shows step `iid`. An id the table lacks leaves the overlay as it was,
  // with the close button hidden.
  void loadInstruction(int32_t iid) override;
  // The id last loaded, found or not.
  int32_t currentIID() const override { return currentIID_; }
  // The record shown; null when the last load found none.
  const plat::Value* currentInstructionStep() const { return step_.isNull() ? nullptr : &step_; }
  // Out of the superview at once.
  void remove() override;
  // Slides the panels away and fades out, then leaves the superview and
  // drops the step's image (unless it was shown again meanwhile).
  void removeFromSuperviewAnimated();

  // The buttons' actions.
  void next();
  void prev();
  // Ends the "WhatsNew" timed event, posts kCloseWhatsNew and leaves, animated.
  void closeInstructions();
  void skipInstructions();

  plat::UIView& viewTipSteps() { return *viewTipSteps_; }
  plat::UIView& viewFooter() { return *viewFooter_; }
  plat::UIImageView& imgInstruction() { return *imgInstruction_; }
  KOVHLButton& btnNext() { return *btnNext_; }
  KOVHLButton& btnPrev() { return *btnPrev_; }
  plat::UILabel& lblTitle() { return *lblTitle_; }
  plat::UILabel& lblSubTitle() { return *lblSubTitle_; }
  plat::UIButton& btnClose() { return *btnClose_; }

  // The y the tip panel slides to for the what's-new steps on this device,
  // in portrait.
  static double tipPanelY();
  // The same for an overlay of `size`: a landscape overlay is too low for
  // the portrait place, so there the panel shows as much of itself as at
  // the bottom of a 3.5-inch phone.
  static double tipPanelY(const plat::CGSize& size);

 protected:
  // The entrance: the tip panel rises and the close button shows, at any
  // step (step 1 raises the footer as well).
  void didMoveToSuperview() override;

 private:
  void loadStep(const plat::Value& id);

  std::shared_ptr<plat::UIView> viewTipSteps_, viewFooter_;
  std::shared_ptr<plat::UIImageView> imgInstruction_;
  std::shared_ptr<KOVHLButton> btnNext_, btnPrev_;
  std::shared_ptr<plat::UILabel> lblTitle_, lblSubTitle_;
  std::shared_ptr<plat::UIButton> btnClose_;
  plat::Value step_;
  int32_t currentIID_ = 0;
  // The animated removal under way (its number; 0 for none): a removal at
  // once, a new entrance or a later removal cancels its end.
  uint64_t leaving_ = 0, removals_ = 0;
};
