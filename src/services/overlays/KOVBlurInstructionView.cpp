/*
 * Plays a tutorial over the interface: a row of text pages to swipe through, above a darkening
 * with a round hole that points at things. loadInstruction builds the pages and start enters a
 * step, running the jobs of the step left, then those of the new one, then its repeating sequence.
 * Jobs change texts, move the page, post notifications or aim the spotlight, which a frame timer
 * eases toward its target. The scroll callbacks fade pages, choose the next step and close the
 * overlay past the last one. Delayed blocks and frame callbacks outlive the call that made them,
 * so stopSequences and the link_ number end them.
 */
#include "services/overlays/KOVBlurInstructionView.h"

#include <algorithm>
#include <cmath>

#include "foundation/NotificationCenter.h"
#include "services/BaseUtils.h"
#include "services/overlays/KOVBlurView.h"
#include "services/overlays/KOVInstructionHelper.h"
#include "services/overlays/KOVInstructionOverlay.h"
#include "ui/FrameTimer.h"
#include "ui/ShapeMask.h"
#include "ui/UIButton.h"
#include "ui/UIPageControl.h"
#include "ui/UITextView.h"
#include "ui/UIWindow.h"

using plat::CGPoint;
using plat::CGRect;
using plat::CGSize;
using plat::Color;
using plat::Value;

namespace {

// The values are the "type" numbers in the tutorial data, so they must keep their meaning.
// kNothing has no case in doJob and falls to its default.
enum JobType { kPost = 0, kTitle = 1, kDescription = 2, kNothing = 3, kMovePage = 4, kSpotlight = 5 };

// The tutorial's face, with the system font where it is missing.
constexpr const char* kFontFamily = "DINPro, Helvetica";

// Empty parts are kept and the result has at least one part: "a,,b" gives "a", "" and "b".
std::vector<std::string> splitAtCommas(const std::string& text) {
  std::vector<std::string> parts;
  size_t from = 0;
  for (size_t comma; (comma = text.find(',', from)) != std::string::npos; from = comma + 1) {
    parts.push_back(text.substr(from, comma - from));
  }
  parts.push_back(text.substr(from));
  return parts;
}

Color textColor(const Value& record) {
  return record["defColor"].stringValue() == "dark" ? Color::black() : Color::white(1);
}

}  // namespace

KOVBlurInstructionView::KOVBlurInstructionView(const CGRect& frame) : UIView(frame) {
  const double w = frame.width(), h = frame.height();
  setBackgroundColor(Color::clear());
  setSpotOn(false);

  // The darkening: a blur view with blurring off, a plain black layer.
  viewBlur_ = std::make_shared<KOVBlurView>(frame);
  viewBlur_->setDynamic(true);
  viewBlur_->setBlurRadius(5.0);
  viewBlur_->setUpdateInterval(1.0 / 3);
  viewBlur_->setBackgroundColor(Color::black());
  addSubview(viewBlur_);
  viewBlur_->setBlurEnabled(false);
  viewBlur_->setBackgroundColor(Color::black());
  // kDarkening is also the upper limit in scrollViewDidScroll, so a drag cannot make the overlay
  // darker than it starts.
  viewBlur_->setAlpha(kDarkening);

  viewProgress_ = std::make_shared<plat::UIPageControl>(CGRect{0, h - 50, w, 50});
  addSubview(viewProgress_);

  scHolder_ = std::make_shared<plat::UIScrollView>(frame);
  scHolder_->setPagingEnabled(true);
  scHolder_->setDelegate(this);
  addSubview(scHolder_);

  skipButton_ = std::make_shared<plat::UIButton>(CGRect{w - 80, h - 50, 80, 50});
  skipButton_->setTitle("SKIP");
  skipButton_->setShowsTouchWhenHighlighted(true);
  skipButton_->setAlpha(0.8);
  skipButton_->addTarget(this, [this](plat::UIControl&) { skip(); }, plat::kControlEventTouchUpInside);
  // Added after the scroll view, which covers the full size, so that the button lies on top and
  // gets its taps.
  addSubview(skipButton_);
}

KOVBlurInstructionView::~KOVBlurInstructionView() {
  // The pending block captures a bare this and has to be cancelled before the members go.
  stopSequences();
  // Others may hold these views: they must not reach this overlay after it.
  scHolder_->setDelegate(nullptr);
  skipButton_->removeTarget(this, plat::kControlEventTouchUpInside);
}

void KOVBlurInstructionView::loadInstruction(const Value& tutorial) {
  data_ = tutorial;
  if (const Value* ids = tutorial.find("instructions")) stepIDs_ = splitAtCommas(ids->stringValue());
  if (stepIDs_.empty()) return;
  stepCount_ = int(stepIDs_.size());
  currentStep_ = 0;
  viewProgress_->setNumberOfPages(stepCount_);
  viewProgress_->setCurrentPage(0);
  // One empty page after the last step: coming to rest there closes.
  const CGSize size = bounds().size;
  // Three steps at a width of 320 give 4 * 320 = 1280, the last 320 being the empty page.
  scHolder_->setContentSize({(stepCount_ + 1) * size.width, size.height});
  renderAllDefaultTextbox();
  // No step has been left yet: -1 gets start() past its same-step check and keeps it from running
  // exit jobs.
  lastStep_ = -1;
  start();
  plat::NotificationCenter::defaultCenter().post(kOpenInstructions);
}

const Value& KOVBlurInstructionView::getStepData(const std::string& id) const { return data_["steps"][id]; }

// On a tablet the "~ipad" entry wins when the record has one; otherwise both kinds of device share
// "defBasePoint".
CGPoint KOVBlurInstructionView::getDefBasePointFromDic(const Value& record) const {
  if (BaseUtils::isPad()) {
    if (const Value* tablet = record.find("defBasePoint~ipad")) return plat::CGPointFromString(tablet->stringValue());
  }
  return plat::CGPointFromString(record["defBasePoint"].stringValue());
}

void KOVBlurInstructionView::renderAllDefaultTextbox() {
  const double w = bounds().width(), h = bounds().height();
  const bool pad = BaseUtils::isPad();
  const double margin = pad ? 40 : 20, titleHeight = pad ? 80 : 40;
  const plat::Font titleFont{kFontFamily, pad ? 56.0 : 28.0, false};
  const plat::Font descriptionFont{kFontFamily, pad ? 36.0 : 18.0, false};
  for (int i = 0; i < stepCount_; ++i) {
    const Value& record = getStepData(stepIDs_[size_t(i)]);
    const CGPoint base = getDefBasePointFromDic(record);
    // Pages stand side by side, one width apart: with a base x of 0 and a width of 320, step 2
    // starts at 640. The tag is how pageForStep finds the page again.
    auto page = std::make_shared<plat::UIView>(CGRect{base.x + i * w, base.y, w, h});
    page->setTag(kPageTag + i);

    auto title = std::make_shared<plat::UILabel>(CGRect{margin, 0, w - 2 * margin, titleHeight});
    title->setFont(titleFont);
    title->setText(record["defTitle"].stringValue());
    title->setTextColor(textColor(record));
    title->setBackgroundColor(Color::clear());
    title->setTag(kTitleTag);
    page->addSubview(title);

    // The text fills what the title leaves. On a phone page of 320 by 480 the title is 280 by 40
    // at 20, 0 and the description 280 by 420 at 20, 60.
    auto description = std::make_shared<plat::UITextView>(
        CGRect{margin, margin + titleHeight, w - 2 * margin, h - (margin + titleHeight)});
    description->setText(record["defDesc"].stringValue());
    description->setFont(descriptionFont);
    description->setTextColor(textColor(record));
    description->setBackgroundColor(Color::clear());
    description->setTag(kDescriptionTag);
    // Without this the text view would take the drags meant for paging.
    description->setUserInteractionEnabled(false);
    page->addSubview(description);

    scHolder_->addSubview(page);
  }
}

plat::UIView* KOVBlurInstructionView::pageForStep(int step) const { return scHolder_->viewWithTag(kPageTag + step); }

void KOVBlurInstructionView::start() {
  // A drag that comes to rest on the same page must not run the step's jobs again.
  if (lastStep_ == currentStep_) return;
  if (playingSequence_) stopSequences();
  // The spotlight closes where it stands until a job aims it again.
  if (spotTargetRect_) spotTargetRect_->size = {};
  const Value& record = getStepData(stepIDs_[size_t(currentStep_)]);
  if (lastStep_ != -1) {
    runJobs(getStepData(stepIDs_[size_t(lastStep_)])["jobsExit"]);
    resetToDefault(lastStep_);
  }
  runJobs(record["jobsEnter"]);
  // Comes after the enter jobs because the sequence runs its first item at once, on top of what
  // they set up.
  playSequences(record["sequences"]);
  lastStep_ = currentStep_;
}

// Puts a page back to its default height on screen and its default title. It serves both a step
// being left and a sequence starting over.
void KOVBlurInstructionView::resetToDefault(int step) {
  plat::UIView* page = pageForStep(step);
  if (!page || step < 0 || step >= stepCount_) return;
  const Value& record = getStepData(stepIDs_[size_t(step)]);
  const double y = getDefBasePointFromDic(record).y;
  plat::UIView::animateWithDuration(0.2, [&] {
    const CGRect f = page->frame();
    // Only y goes back; x is the page's place in the row and must stay.
    page->setFrame({f.minX(), y, f.width(), f.height()});
  });
  if (auto* title = dynamic_cast<plat::UILabel*>(page->viewWithTag(kTitleTag))) {
    title->setText(record["defTitle"].stringValue());
  }
}

void KOVBlurInstructionView::runJobs(const Value& jobs) {
  for (const Value& job : jobs.arrayValue()) doJob(job);
}

// Carries out one job on the page of the current step. A job without a "type" reads as -1 and does
// nothing, like an unknown number.
void KOVBlurInstructionView::doJob(const Value& job) {
  const Value& content = job["content"];
  plat::UIView* page = pageForStep(currentStep_);
  switch (job["type"].integerValue(-1)) {
    case kPost:
      plat::NotificationCenter::defaultCenter().post(content["eventName"].stringValue(), nullptr,
                                                     content["eventPayload"]);
      break;
    case kTitle:
    case kDescription: {
      const int64_t tag = job["type"].integerValue() == kTitle ? kTitleTag : kDescriptionTag;
      if (auto* label = page ? dynamic_cast<plat::UILabel*>(page->viewWithTag(tag)) : nullptr) {
        label->setText(content["data"].stringValue());
      }
      break;
    }
    case kMovePage: {
      if (!page) break;
      // Only the y of the point is used, since a change of x would take the page out of its place
      // in the row.
      const double y = plat::CGPointFromString(content["point"].stringValue()).y;
      auto move = [page, y] {
        const CGRect f = page->frame();
        page->setFrame({f.minX(), y, f.width(), f.height()});
      };
      if (content["animation"].boolValue()) {
        plat::UIView::animateWithDuration(0.2, move);
      } else {
        move();
      }
      break;
    }
    case kSpotlight: {
      const bool pad = BaseUtils::isPad();
      std::shared_ptr<plat::UIView> view;
      if (const Value* id = content.find("id"); id && id->isString()) {
        view = KOVInstructionHelper::sharedHelper().viewForKey(id->stringValue());
      }
      CGRect rect = plat::CGRectFromString(content["rect"].stringValue());
      // A tablet shows the phone's interface at twice its size.
      if (pad) {
        rect = {rect.origin.x - rect.size.width / 2, rect.origin.y - rect.size.height / 2, 2 * rect.size.width,
                2 * rect.size.height};
      }
      CGPoint centre = rect.origin;
      if (view) {
        const CGPoint p = view->convertPointToView({0, 0}, plat::UIWindow::keyWindow());
        const CGSize s = view->frame().size;
        // The view's size is in phone points, so on a tablet, where it shows doubled, half its
        // visible width is the full s.width. A view of 60 by 40 at 10, 20 has its centre at 40, 40
        // on a phone and at 70, 60 on a tablet.
        centre = pad ? CGPoint{p.x + s.width, p.y + s.height} : CGPoint{p.x + s.width / 2, p.y + s.height / 2};
      }
      // In the spot's rectangles the origin holds the centre, not a corner; looperSpotlight draws
      // them that way.
      const CGRect target{centre, rect.size};
      if (!spotCurrentRect_) {
        // The spot grows from a point at its centre.
        spotCurrentRect_ = CGRect{centre, {}};
        // This only asks for the next frame, so the target set below is in place before
        // looperSpotlight first reads it.
        setSpotOn(true);
      }
      spotTargetRect_ = target;
      break;
    }
    default:
      break;
  }
}

void KOVBlurInstructionView::playSequences(const Value& items) {
  if (!items.isArray() || items.size() == 0) return;
  playingSequence_ = true;
  currentSeqData_ = items;
  // looperSequences plays the item after currentSeq_, so -1 makes it begin with item 0.
  currentSeq_ = -1;
  looperSequences();
}

// Runs one item's jobs and schedules itself again after that item's delay, so the delay is the
// time until the following item. After the last item the page is reset and item 0 follows: three
// items play 0, 1, 2, reset, 0 and so on until stopSequences.
void KOVBlurInstructionView::looperSequences() {
  const size_t count = currentSeqData_.size();
  if (count == 0) return;
  size_t k = size_t(currentSeq_ + 1);
  if (k >= count) {
    resetToDefault(currentStep_);
    k = 0;
  }
  // Hold the item: a job may load another tutorial.
  const Value item = currentSeqData_[k];
  runJobs(item["jobs"]);
  const float delay = float(item["delay"].realValue());
  currentSeq_ = int(k);
  // The identifier is what stopSequences needs to cancel the pending round.
  lastSequenceID_ = KOVDelayedBlock::performBlock(this, [this] { looperSequences(); }, delay);
}

void KOVBlurInstructionView::stopSequences() {
  KOVDelayedBlock::cancelDelayedBlock(this, lastSequenceID_);
  currentSeq_ = -1;
  playingSequence_ = false;
  lastSequenceID_.reset();
}

void KOVBlurInstructionView::setSpotOn(bool on) {
  if (on) {
    startFrameTimer();
  } else {
    linkRunning_ = false;
    // A frame callback already asked for cannot be taken back; the new number makes it return
    // without doing anything.
    ++link_;
    spotTargetRect_.reset();
    // With no current rectangle, the next spotlight job starts from a point again instead of from
    // the old spot.
    spotCurrentRect_.reset();
  }
  spotOn_ = on;
}

void KOVBlurInstructionView::startFrameTimer() {
  linkRunning_ = true;
  nextFrame(++link_);
}

// Each frame asks for the next one, as long as its number is still the current one. If the timer
// stops and restarts while frame 5 is pending, link_ becomes 7 and the old callback ends, so two
// chains do not run side by side. The view must already be owned by a shared pointer here, or the
// weak pointer is empty and the chain ends at once.
void KOVBlurInstructionView::nextFrame(uint64_t link) {
  std::weak_ptr<plat::UIView> weak = weak_from_this();
  plat::FrameTimer::main().callOnNextFrame([weak, link] {
    auto self = std::static_pointer_cast<KOVBlurInstructionView>(weak.lock());
    if (!self || self->link_ != link || !self->linkRunning_) return;
    self->looperSpotlight();
    // Checked again because the spotlight pass may have stopped or restarted the timer.
    if (self->link_ == link && self->linkRunning_) self->nextFrame(link);
  });
}

void KOVBlurInstructionView::didMoveToSuperview() {
  if (!superview()) {
    // Taken away: nothing is left to show the spotlight to.
    linkRunning_ = false;
    ++link_;
  } else if (spotOn_ && !linkRunning_) {
    startFrameTimer();
  }
}

void KOVBlurInstructionView::looperSpotlight() {
  CGRect target;
  if (!spotTargetRect_) {
    spotCurrentRect_ = CGRect{};
  } else {
    target = *spotTargetRect_;
    // While pages move the hole shrinks toward nothing, but the stored target keeps its size for
    // afterwards.
    if (scrolling_) target.size = {};
  }
  if (!spotCurrentRect_) spotCurrentRect_ = CGRect{};
  CGRect& current = *spotCurrentRect_;
  // Every frame covers a fixed share of the remaining distance, so the spot slows as it arrives.
  // With a share of 0.2, for example, a width going from 0 to 100 passes 20 and then 36.
  current.size.width += (target.size.width - current.size.width) * kSpotEasing;
  current.size.height += (target.size.height - current.size.height) * kSpotEasing;
  current.origin.x += (target.origin.x - current.origin.x) * kSpotEasing;
  current.origin.y += (target.origin.y - current.origin.y) * kSpotEasing;

  auto mask = std::make_shared<plat::ShapeMask>();
  mask->frame = viewBlur_->bounds();
  mask->path.addRect(mask->frame);
  mask->path.addEllipseInRect({current.origin.x - current.size.width / 2, current.origin.y - current.size.height / 2,
                               current.size.width, current.size.height});
  // Under the even-odd rule the ellipse, lying inside the full rectangle, counts twice and is left
  // out of the mask. The darkening is therefore cut away there and the interface shows through.
  mask->evenOdd = true;
  mask->fillColor = Color::black();
  viewBlur_->layer().setMask(std::move(mask));
}

void KOVBlurInstructionView::skip() {
  plat::NotificationCenter::defaultCenter().post(kSkipInstructions);
  closeMe();
}

// Jobs stop first so that none runs during the fade. The close notification goes out without
// waiting for the fade to end, so observers may still find the overlay on screen.
void KOVBlurInstructionView::closeMe() {
  stopSequences();
  std::weak_ptr<plat::UIView> weak = weak_from_this();
  plat::UIView::animateWithDuration(
      0.3, [this] { setAlpha(0); },
      [weak](bool) {
        if (auto self = weak.lock()) {
          self->removeFromSuperview();
          // Back to full alpha, so that the overlay is visible if it is added again.
          self->setAlpha(1);
        }
      });
  plat::NotificationCenter::defaultCenter().post(kCloseInstructions);
}

void KOVBlurInstructionView::scrollViewDidScroll(plat::UIScrollView& scroller) {
  scrolling_ = true;
  const double w = scroller.bounds().width(), x = scroller.contentOffset().x;
  if (w <= 0) return;
  if (currentStep_ == stepCount_ - 1) {
    // Dragging toward the empty page fades the darkening out.
    const float r = float((x - currentStep_ * w) / w);
    // With three steps 320 wide and x at 720, r is (720 - 640) / 320 = 0.25, giving 0.5 or
    // kDarkening, whichever is less; from r = 0.5 on the darkening is gone. Drags back toward
    // earlier steps give a negative r and leave it alone.
    if (r > 0) viewBlur_->setAlpha(std::clamp(1.0f - 2 * std::fabs(r), 0.0f, float(kDarkening)));
  }
  // A page is wholly faded half a page away from its place.
  for (int i = std::max(0, currentStep_ - 1); i <= std::min(stepCount_ - 1, currentStep_ + 1); ++i) {
    const float r = std::fabs(float((x - i * w) / w));
    if (r > 3) continue;
    // At x = 400 and a width of 320, page 1 is a quarter page away and gets 0.5, while page 2 is
    // three quarters away and gets 0.
    if (plat::UIView* page = pageForStep(i)) page->setAlpha(std::max(0.0f, 1 - 2 * r));
  }
}

void KOVBlurInstructionView::scrollViewWillBeginDecelerating(plat::UIScrollView& scroller) {
  // No new drag may begin until the page has come to rest and its step has been entered.
  scroller.setUserInteractionEnabled(false);
}

void KOVBlurInstructionView::scrollViewDidEndDecelerating(plat::UIScrollView& scroller) {
  // Comes before the early return, so that touches are on again whether the overlay closes or goes
  // on.
  scroller.setUserInteractionEnabled(true);
  const double w = scroller.bounds().width();
  const int page = w > 0 ? int(scroller.contentOffset().x / w) : 0;
  // The empty page has no step behind it: currentStep_ must not take its index, which would read
  // past the end of stepIDs_.
  if (page >= stepCount_) {
    closeMe();
    return;
  }
  currentStep_ = page;
  viewProgress_->setCurrentPage(page);
  start();
  // Cleared after start(), so the spot opens again on the target the new step has set, not on the
  // one it left.
  scrolling_ = false;
}
