#pragma once
// A data-driven tutorial over a screen: it darkens the screen, pages
// through text pages ("steps") with horizontal swipes, and cuts an eased
// elliptical spotlight into the darkening to point at a control.
//
// A tutorial is a dictionary: "instructions" (step ids in order, split at
// every comma) and "steps" (id to record: "defBasePoint" and, on a tablet,
// "defBasePoint~ipad" as "{x, y}"; "defTitle", "defDesc", "defColor"
// ("dark" for black text); "jobsEnter", "jobsExit" and "sequences"). A job
// is {"type", "content"}:
//   0 posts "eventName" with "eventPayload";  1 sets the page's title and
//   2 its description ("data");  4 moves the page to the y of "point"
//   ("animation": over 0.2 s);  5 aims the spotlight at the view
//   registered under "id" (KOVInstructionHelper) or else at the centre and
//   size of "rect" ("{{x, y}, {w, h}}");  any other type does nothing.
// Jobs act on the page of the step current when they run: exit jobs run
// once the new step is current, so they act on its page. A step's
// sequence items ({"jobs", "delay"}) loop while it shows, each delay a
// cancellable delayed call on the main run loop; after the last item the
// page and title are reset before the first runs again.
//
// The spotlight, once a job switched it on, eases a quarter of the way to
// its target at every frame of the frame timer and is cut even-odd into
// the darkening's mask; it stays on until the overlay goes, and the frame
// timer stops when the overlay leaves its superview. Paging past the last
// step, or "SKIP", closes the overlay ("kCloseInstructions", then a 0.3 s
// fade and removal). The overlay must be held by a shared pointer (as a
// view in a tree is) for its spotlight to move. Main thread only.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Value.h"
#include "services/KOVDelayedBlock.h"
#include "ui/UIScrollView.h"

class KOVBlurView;

namespace plat {
class UIButton;
class UIPageControl;
}  // namespace plat

class KOVBlurInstructionView : public plat::UIView, private plat::UIScrollViewDelegate {
 public:
  static constexpr double kDarkening = 0.7, kSpotEasing = 0.25;
  // Pages are views of the page scroller tagged kPageTag + step index; in
  // each the title label is tagged 1 and the description text view 2.
  static constexpr int64_t kPageTag = 100, kTitleTag = 1, kDescriptionTag = 2;

  explicit KOVBlurInstructionView(const plat::CGRect& frame);
  ~KOVBlurInstructionView() override;

  // Loads a tutorial and enters its first step; posts "kOpenInstructions"
  // when it has steps. Without "instructions" the ids of an earlier
  // tutorial stay; with none at all nothing happens. The pages of an
  // earlier tutorial stay in the scroller.
  void loadInstruction(const plat::Value& tutorial);
  // Enters the current step: the old step's exit jobs and reset, then the
  // new one's enter jobs and sequence. Nothing when it is already entered.
  void start();
  // The step's page back at its default y (over 0.2 s) with its default
  // title; its description stays.
  void resetToDefault(int step);
  void doJob(const plat::Value& job);
  void playSequences(const plat::Value& items);
  void looperSequences();
  void stopSequences();

  bool spotOn() const { return spotOn_; }
  // On: the spotlight moves at every frame. Off: it stops and both its
  // rectangles are none.
  void setSpotOn(bool on);
  // One frame of the spotlight: ease, then cut the new mask.
  void looperSpotlight();

  // The record stored under the id; null (an empty record) for none.
  const plat::Value& getStepData(const std::string& id) const;
  plat::CGPoint getDefBasePointFromDic(const plat::Value& record) const;
  void renderAllDefaultTextbox();
  // Posts "kSkipInstructions", then closes.
  void skip();
  void closeMe();
  void enableScrollingInDefaultRunloop() { scrolling_ = true; }
  void disableScrollingInDefaultRunloop() { scrolling_ = false; }

  // State, for the host and for tests.
  const std::vector<std::string>& stepIDs() const { return stepIDs_; }
  int stepCount() const { return stepCount_; }
  int currentStep() const { return currentStep_; }
  int lastStep() const { return lastStep_; }
  int currentSeq() const { return currentSeq_; }
  bool isPlayingSequence() const { return playingSequence_; }
  bool isScrolling() const { return scrolling_; }
  // Rectangles whose origin is the ellipse's centre; none while off.
  const std::optional<plat::CGRect>& spotTargetRect() const { return spotTargetRect_; }
  const std::optional<plat::CGRect>& spotCurrentRect() const { return spotCurrentRect_; }
  // Whether the frame timer is calling looperSpotlight.
  bool isSpotlightRunning() const { return linkRunning_; }
  KOVBlurView& viewBlur() const { return *viewBlur_; }
  plat::UIPageControl& viewProgress() const { return *viewProgress_; }
  plat::UIScrollView& scHolder() const { return *scHolder_; }
  plat::UIButton& skipButton() const { return *skipButton_; }
  // The page of a step (the first one made, should two tutorials have
  // been loaded); null for none.
  plat::UIView* pageForStep(int step) const;

  void didMoveToSuperview() override;

 private:
  void scrollViewDidScroll(plat::UIScrollView& scrollView) override;
  void scrollViewWillBeginDecelerating(plat::UIScrollView& scrollView) override;
  void scrollViewDidEndDecelerating(plat::UIScrollView& scrollView) override;
  void runJobs(const plat::Value& jobs);
  void startFrameTimer();
  void nextFrame(uint64_t link);

  plat::Value data_;
  std::vector<std::string> stepIDs_;
  int stepCount_ = 0, currentStep_ = 0, lastStep_ = -1, currentSeq_ = -1;
  bool playingSequence_ = false, scrolling_ = false, spotOn_ = false;
  plat::Value currentSeqData_;
  // The pending sequence call, the token that cancels it.
  KOVDelayedBlock::Token lastSequenceID_;
  std::optional<plat::CGRect> spotTargetRect_, spotCurrentRect_;
  // The frame timer's calls for the spotlight: running, and a count that
  // ends the calls of a stopped run.
  bool linkRunning_ = false;
  uint64_t link_ = 0;
  std::shared_ptr<KOVBlurView> viewBlur_;
  std::shared_ptr<plat::UIPageControl> viewProgress_;
  std::shared_ptr<plat::UIScrollView> scHolder_;
  std::shared_ptr<plat::UIButton> skipButton_;
};
