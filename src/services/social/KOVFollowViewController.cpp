/*
 * Builds the follow panel, opens two pages from it and sends newsletter sign-ups. The Subscribe
 * button and the keyboard's return key both end in textFieldShouldReturn, which makes a
 * MaildrumKit for the request and puts up a HUD. The kit answers through one of two calls, and
 * each passes a view and a text to showResult, which reuses that HUD for the outcome. hudWasHidden
 * then takes it away. Closing cancels the kit, fades the view and removes it in beginRemove.
 */
#include "services/social/KOVFollowViewController.h"

#include "foundation/RunLoop.h"
#include "foundation/URLOpener.h"
#include "services/BaseUtils.h"
#include "services/KOVAnalyze.h"
#include "sys/HostTime.h"
#include "ui/NamedImage.h"
#include "ui/UIButton.h"
#include "ui/UIGestureRecognizer.h"
#include "ui/UIImageView.h"
#include "ui/UILabel.h"
#include "ui/UIScreen.h"

namespace {

// The panel's size. Positions in loadView are worked out from the width: the Plaza button starts
// at 290 - 140 = 150 and ends at 270, which leaves the same 20 points as on the left.
constexpr double kWidth = 290, kHeight = 330;
const plat::Color kPanel = plat::Color::rgb255(38, 50, 72);
const plat::Color kLink = plat::Color::rgb255(74, 144, 226);

std::shared_ptr<plat::UILabel> label(const std::string& text, const plat::CGRect& frame, const plat::Font& font) {
  auto l = std::make_shared<plat::UILabel>(frame);
  l->setText(text);
  l->setFont(font);
  l->setTextColor(plat::Color::white(1));
  l->setTextAlignment(plat::TextAlignment::Center);
  return l;
}

std::shared_ptr<plat::UIButton> makeButton(const std::string& title, const plat::CGRect& frame, const plat::Color& fill) {
  auto b = std::make_shared<plat::UIButton>(frame);
  b->setTitle(title);
  b->setBackgroundColor(fill);
  b->layer().setCornerRadius(6);
  return b;
}

}  // namespace

std::shared_ptr<KOVFollowViewController> KOVFollowViewController::kovFollowViewController() {
  return std::make_shared<KOVFollowViewController>();
}

KOVFollowViewController::KOVFollowViewController() : plat::UIViewController("KOVFollowViewController") {}

// The delayed loadForPad call holds a bare this and must be dropped. The field and the HUD point
// back here as their delegate and may live on in a view someone else keeps, so both are told to
// forget it.
KOVFollowViewController::~KOVFollowViewController() {
  plat::RunLoop::main().cancelPreviousPerformRequests(this);
  if (email_) email_->setDelegate(nullptr);
  if (HUD_) HUD_->setDelegate(nullptr);
}

// The address is the one part that varies. The names go empty because the form does not ask for
// them.
plat::Value KOVFollowViewController::subscribeParams(const std::string& email) {
  return plat::Value(plat::Value::Dictionary{
      {"id", kListId},
      {"email_address", email},
      {"double_optin", "true"},
      {"update_existing", "true"},
      {"merge_vars", plat::Value::Dictionary{{"FNAME", ""}, {"LNAME", ""}}},
  });
}

void KOVFollowViewController::loadView() {
  auto root = std::make_shared<plat::UIView>(plat::CGRect{0, 0, kWidth, kHeight});
  // A tap anywhere but on a control ends editing.
  viewCancel_ = std::make_shared<plat::UIView>(plat::CGRect{0, 0, kWidth, kHeight});
  root->addSubview(viewCancel_);
  imgBG_ = std::make_shared<plat::UIImageView>(plat::CGRect{0, 0, kWidth, kHeight});
  imgBG_->setBackgroundColor(kPanel);
  imgBG_->layer().setCornerRadius(14);
  imgBG_->layer().setBorderWidth(2);
  imgBG_->layer().setBorderColor(plat::Color::white(1, 0.8));
  imgBG_->setUserInteractionEnabled(false);
  // Index 0 puts the panel below viewCancel_, though it is made later. The buttons and the field
  // are added after both and lie above, so they are hit before the tap area.
  root->insertSubview(imgBG_, 0);

  root->addSubview(label("Follow Zelvo", {20, 22, kWidth - 40, 26}, plat::Font::boldSystemFont(20)));
  root->addSubview(label("News, tips and new tunings", {20, 50, kWidth - 40, 18}, plat::Font::systemFont(13)));
  btnTwitter_ = makeButton("Twitter", {20, 86, 120, 40}, kLink);
  btnPlaza_ = makeButton("Plaza", {kWidth - 140, 86, 120, 40}, plat::Color::rgb255(59, 89, 152));
  root->addSubview(btnTwitter_);
  root->addSubview(btnPlaza_);
  root->addSubview(label("Get our newsletter by e-mail", {20, 150, kWidth - 40, 18}, plat::Font::systemFont(13)));
  email_ = std::make_shared<plat::UITextField>(plat::CGRect{20, 176, kWidth - 40, 34});
  email_->setBackgroundColor(plat::Color::white(1));
  email_->setPlaceholder("Email Address");
  root->addSubview(email_);
  sendRequest_ = makeButton("Subscribe", {20, 226, kWidth - 40, 40}, plat::Color::rgb255(46, 160, 90));
  root->addSubview(sendRequest_);
  btnClose_ = makeButton("Close", {(kWidth - 100) / 2, 280, 100, 32}, plat::Color::white(0.35));
  root->addSubview(btnClose_);
  setView(root);
}

void KOVFollowViewController::viewDidLoad() {
  // The view may outlive the screen (its presenter keeps both): actions
  // reach the screen only while it lives.
  std::weak_ptr<plat::UIViewController> weak = weak_from_this();
  const auto call = [weak](void (KOVFollowViewController::*action)()) {
    return [weak, action] {
      // The locked pointer keeps the screen alive until the action returns, even if the action
      // leads to its removal.
      if (auto alive = weak.lock()) (static_cast<KOVFollowViewController&>(*alive).*action)();
    };
  };
  auto tap = std::make_shared<plat::UITapGestureRecognizer>();
  tap->addTarget(this, [viewTapped = call(&KOVFollowViewController::viewTapped)](plat::UIGestureRecognizer&) {
    viewTapped();
  });
  viewCancel_->addGestureRecognizer(tap);
  email_->setDelegate(this);
  // The closure stored in the button has its own copy of the action. The reference to call is used
  // just while viewDidLoad runs.
  const auto wire = [this, &call](plat::UIButton& b, void (KOVFollowViewController::*action)()) {
    b.addTarget(
        this, [run = call(action)](plat::UIControl&) { run(); }, plat::kControlEventTouchUpInside);
  };
  wire(*btnTwitter_, &KOVFollowViewController::follow);
  wire(*btnPlaza_, &KOVFollowViewController::linkToPlaza);
  wire(*sendRequest_, &KOVFollowViewController::sendRequest);
  wire(*btnClose_, &KOVFollowViewController::exit);
  // moveTo is given the y of these points and works out x from the superview, so the 320 does not
  // place the panel.
  cpoint_ = {320, kRestY};
  cpointOffset_ = {320, kEditingY};
  if (plat::UIScreen::userInterfaceIdiom() != plat::UserInterfaceIdiom::Phone) {
    plat::RunLoop::main().performAfterDelay(0.1, this, [this] { loadForPad(); }, "loadForPad");
  }
}

void KOVFollowViewController::viewWillAppear(bool) { KOVAnalyze::beginLogPageView(kPageName); }
void KOVFollowViewController::viewWillDisappear(bool) { KOVAnalyze::endLogPageView(kPageName); }

void KOVFollowViewController::loadForPad() {
  if (isViewLoaded()) BaseUtils::LoadForIPad(*view());
}

void KOVFollowViewController::viewTapped() {
  if (email_) email_->resignFirstResponder();
}

void KOVFollowViewController::letEmailBeSelected() {
  if (email_) email_->becomeFirstResponder();
}

// Centres the view across its superview, so a 320-point one gives x = 160. Without a superview the
// present x is kept.
void KOVFollowViewController::moveTo(double y) {
  plat::UIView* v = view().get();
  plat::UIView* super = v->superview();
  const double x = super ? super->bounds().width() / 2 : v->center().x;
  plat::UIView::animateWithDuration(kMoveSeconds, [v, x, y] { v->setCenter({x, y}); });
}

// Editing lifts the panel to kEditingY, and the end of editing brings it back to kRestY.
void KOVFollowViewController::textFieldDidBeginEditing(plat::UITextField&) { moveTo(cpointOffset_.y); }
void KOVFollowViewController::textFieldDidEndEditing(plat::UITextField&) { moveTo(cpoint_.y); }
void KOVFollowViewController::keyboardWillShow() { moveTo(cpoint_.y); }
void KOVFollowViewController::keyboardWillHide() { moveTo(cpoint_.y); }

void KOVFollowViewController::sendRequest() {
  if (email_) textFieldShouldReturn(*email_);
}

bool KOVFollowViewController::textFieldShouldReturn(plat::UITextField& field) {
  // An empty field sends nothing, logs nothing and keeps the keyboard up.
  if (field.text().empty()) return false;
  KOVAnalyze::logEvent("Subscribe_Send");
  MaildrumKit::setTimeout(15);
  // Replaces the kit of an earlier send, so kit_ is the one that exit and beginRemove cancel.
  kit_ = std::make_unique<MaildrumKit>(this, kApiKey);
  kit_->callApiMethod(kMethod, subscribeParams(field.text()));
  field.resignFirstResponder();

  // A HUD from an earlier send may still be showing. It has to leave the view before HUD_ is
  // overwritten, or nothing here would point to it any more.
  if (HUD_) HUD_->removeFromSuperview();
  HUD_ = HDProgressHUD::createWithView(*view());
  HUD_->setContentScaleFactor(2.0);
  view()->addSubview(HUD_);
  HUD_->setAnimationType(HDProgressHUD::kAnimationZoomOut);
  HUD_->setMinShowTime(1.0f);
  HUD_->setLabelText(kSending);
  HUD_->show(true);
  HUD_->setDelegate(this);
  return true;
}

// Waits until a fixed moment, not for a fixed time, so a late start does not lengthen the display:
// if kResultSeconds were 2 and the task began 0.5 seconds late, it would wait 1.5. It is static
// and touches nothing of the screen, which may go while it waits.
void KOVFollowViewController::myTask(uint64_t startTicks) {
  plat::Clock::waitUntil(startTicks + plat::secondsToHostTicks(kResultSeconds));
}

void KOVFollowViewController::showResult(std::shared_ptr<plat::UIView> customView, const char* text) {
  // HUD_ is null once hudWasHidden has dropped it, and the result then goes unshown.
  if (!HUD_) return;
  HUD_->setMode(HDProgressHUD::kModeCustomView);
  HUD_->setCustomView(std::move(customView));
  HUD_->setLabelText(text);
  HUD_->setMinShowTime(1.0f);
  HUD_->setDelegate(this);
  const uint64_t start = plat::hostTime();
  HUD_->showWhileExecuting([start] { myTask(start); }, true);
}

void KOVFollowViewController::mkRequestSucceeded(MaildrumKit& kit) {
  // A status of 200 is not enough, since the service can put an error object in such a reply.
  // rfind from position 0 tests the start of the text alone, so the prefix further in does not
  // count as an error.
  const bool done = kit.responseStatusCode() == 200 && kit.responseString().rfind(kErrorObjectPrefix, 0) != 0;
  if (done) {
    KOVAnalyze::logEvent("Subscribe_Done");
    showResult(std::make_shared<plat::UIImageView>(plat::imageNamed(kCheckmarkImage)), kDone);
    // Emptied on success only; after a failure the address stays for another try.
    if (email_) email_->setText({});
  } else {
    KOVAnalyze::logEvent("Subscribe_Failed");
    showResult(std::make_shared<plat::UIView>(), kServiceError);
  }
}

// Logged apart from a refusal by the service, which arrives in mkRequestSucceeded with a reply to
// read.
void KOVFollowViewController::mkRequestFailedAndError(MaildrumKit&, const plat::Error&) {
  KOVAnalyze::logEvent("Subscribe_NetworkError");
  showResult(std::make_shared<plat::UIView>(), kNetworkError);
}

void KOVFollowViewController::hudWasHidden(HDProgressHUD& hud) {
  hud.removeFromSuperview();
  // HUD_ may hold the last reference, so it is dropped after the final use of hud. An older HUD
  // that reports late is removed from view without losing the current one.
  if (HUD_.get() == &hud) HUD_.reset();
}

void KOVFollowViewController::follow() {
  KOVAnalyze::logEvent("TwitterPage_Jump");
  plat::URLOpener::shared().openURL(kTwitterPage);
}

void KOVFollowViewController::linkToPlaza() {
  KOVAnalyze::logEvent("PlazaPage_Jump");
  plat::URLOpener::shared().openURL(kPlazaPage);
}

void KOVFollowViewController::exit() {
  // A reply must not reach a screen that is going.
  if (kit_) kit_->cancel();
  if (email_) email_->resignFirstResponder();
  std::weak_ptr<plat::UIViewController> weak = weak_from_this();
  plat::UIView* v = view().get();
  // The view goes once the fade has ended. The screen is held weakly, so if it has been dropped by
  // then nothing more is done.
  plat::UIView::animateWithDuration(
      0.2, [v] { v->setAlpha(0); },
      [weak](bool) {
        if (auto alive = weak.lock()) static_cast<KOVFollowViewController&>(*alive).beginRemove();
      });
}

void KOVFollowViewController::beginRemove() {
  // Cancelled again because a send begun during the fade would have made a new kit after the
  // cancel in exit.
  if (kit_) kit_->cancel();
  if (isViewLoaded()) view()->removeFromSuperview();
}
