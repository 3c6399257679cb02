/*
 * Picks which of two overlays shows a page and keeps that choice in step with the interface's
 * orientation. Each show request ends in `showInView`, which settles the orientation, loads the
 * page and attaches the overlay if it is not attached yet. `isHorizontaled_` selects the overlay
 * through `current`, `isInstrShowed_` tells whether a turn has a page to carry, and
 * `lastOrientation_` filters out repeated reports. The delegate, if set, hears of loading, closing
 * and turning.
 */
#include "services/overlays/KOVInstructionViewController.h"

#include "foundation/NotificationCenter.h"
#include "services/BaseUtils.h"
#include "services/DUDIzi.h"
#include "services/social/KOVSocialUtils.h"
#include "ui/UIDevice.h"
#include "ui/UIScreen.h"

namespace {

// Created on first use, so a source can be set before the controller exists. The default asks the
// root controller at each call; its 0 for no root is outside the values 1 to 4 and changes nothing
// in `orientationChanged`.
std::function<int()>& orientationSource() {
  static auto* source = new std::function<int()>([] {
    plat::UIViewController* root = BaseUtils::getRootViewController();
    return root ? static_cast<int>(root->interfaceOrientation()) : 0;
  });
  return *source;
}

}  // namespace

KOVInstructionViewController& KOVInstructionViewController::sharedInstructionController() {
  static auto* controller = new KOVInstructionViewController;  // lives for the process
  return *controller;
}

KOVInstructionViewController::KOVInstructionViewController() {
  // The two overlays the controller's layout holds: the screen's shape, and
  // the same turned.
  const plat::CGSize s = plat::UIScreen::mainScreen().bounds().size;
  // On a 375 by 667 screen these are 375 by 667 and 667 by 375. The second is wider than high,
  // which makes its `loadInstruction` choose the "L" pictures.
  viewInstruction_ = std::make_shared<KOVInstructionView>(plat::CGRect{0, 0, s.width, s.height});
  viewInstructionH_ = std::make_shared<KOVInstructionView>(plat::CGRect{0, 0, s.height, s.width});
  auto& centre = plat::NotificationCenter::defaultCenter();
  centre.addObserver(this, [this](const plat::Notification&) { orientationChanged(); },
                     plat::kDeviceOrientationDidChangeNotification);
  centre.addObserver(this, [this](const plat::Notification&) { closeInstructions(); }, kCloseInstructions);
  centre.addObserver(this, [this](const plat::Notification&) { instructionGetMoreHelp(); }, kGetMoreHelp);
}

KOVInstructionViewController::~KOVInstructionViewController() {
  // The observers above capture `this`, so they must not outlive the controller.
  plat::NotificationCenter::defaultCenter().removeObserver(this);
}

// Read at the next `orientationChanged`. The function must not be empty, since calling an empty
// std::function throws.
void KOVInstructionViewController::setStatusBarOrientationSource(std::function<int()> source) {
  orientationSource() = std::move(source);
}

void KOVInstructionViewController::showInstructions() { show(DUDIzi::sharedDUDIzi().InstructionConnectionStep()); }
void KOVInstructionViewController::showWhatsNew() { show(DUDIzi::sharedDUDIzi().WhatsNewConnectionStep()); }
void KOVInstructionViewController::showIntroduction() {
  show(DUDIzi::sharedDUDIzi().IntroductionConnectionStep());
}

void KOVInstructionViewController::show(int32_t iid) {
  plat::UIViewController* root = BaseUtils::getRootViewController();
  if (root) showInView(root->view(), iid);
}

void KOVInstructionViewController::showInView(const std::shared_ptr<plat::UIView>& view, int32_t iid) {
  if (!view) return;
  showView_ = view;
  // Comes before `current()` is asked, so that the overlay fits the present orientation. On a
  // first show `isInstrShowed_` is still false here, so no page is carried over from the other
  // overlay.
  orientationChanged();
  isInstrShowed_ = true;
  KOVInstructionView& overlay = current();
  overlay.loadInstruction(iid);
  // An overlay that is already attached only changes its page, and the delegate is not told of a
  // load.
  if (overlay.superview()) return;
  showView_->addSubview(overlay.shared_from_this());
  if (delegate_) delegate_->instructionLoadedWithView(overlay);
}

// Records and reports the closing only. The overlay that posted the notification removes itself,
// and posting it again from here would call this method again.
void KOVInstructionViewController::closeInstructions() {
  isInstrShowed_ = false;
  if (delegate_) delegate_->instructionClosed();
}

void KOVInstructionViewController::instructionGetMoreHelp() {
  KOVSocialUtils::sharedSocialUtils().doShowFAQs(this);
}

void KOVInstructionViewController::orientationChanged() {
  const int o = orientationSource()();
  if (o == lastOrientation_) return;
  // 1 and 2 count as portrait, 3 and 4 as landscape; other values leave the state untouched. Going
  // from 1 to 3 makes the upright overlay the outgoing one and the turned overlay the incoming
  // one.
  const bool landscape = o == 3 || o == 4, portrait = o == 1 || o == 2;
  if (!landscape && !portrait) return;
  isHorizontaled_ = landscape;
  if (isInstrShowed_) {
    KOVInstructionView& outgoing = landscape ? *viewInstruction_ : *viewInstructionH_;
    KOVInstructionView& incoming = current();
    // The immediate removal, not the fading one. It leaves the page id in place, which the next
    // line reads.
    outgoing.remove();
    incoming.loadInstruction(outgoing.currentIID());
    if (incoming.superview()) return;  // neither the delegate nor the record of the orientation
    if (showView_) showView_->addSubview(incoming.shared_from_this());
  }
  // Reached also while no overlay shows, so the delegate can hear of an orientation before any
  // page is loaded.
  if (delegate_) delegate_->adjustLoadedView(current(), static_cast<plat::InterfaceOrientation>(o));
  lastOrientation_ = o;
}
