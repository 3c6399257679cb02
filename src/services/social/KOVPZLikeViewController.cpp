/*
 * Puts a small panel over a dimmed screen and runs it from the callbacks of the PlazaLikeView
 * inside it. loadView builds the parts; viewDidLoad then wires them and starts the load. From
 * there the like view decides what happens: a render reveals the button, a login request opens a
 * session held by KOVSocialUtils, whose state changes load the button again, and a like or the
 * close button ends in dismissSelf. The delegate and the like view's link back are plain pointers,
 * so lifetimes matter here.
 */
#include "services/social/KOVPZLikeViewController.h"

#include "foundation/Exception.h"
#include "foundation/SystemLog.h"
#include "services/social/KOVPZLikeViewControllerDelegate.h"
#include "services/social/KOVPlazaSession.h"
#include "services/social/KOVProfilePicture.h"
#include "services/social/KOVSocialUtils.h"
#include "ui/UIActivityIndicatorView.h"
#include "ui/UIButton.h"
#include "ui/UILabel.h"
#include "ui/UIScreen.h"

namespace {
// The panel's size and where its parts sit in it.
constexpr double kPanelWidth = 280, kPanelHeight = 170;
}  // namespace

std::shared_ptr<KOVPZLikeViewController> KOVPZLikeViewController::kovPZLikeViewController() {
  return std::make_shared<KOVPZLikeViewController>();
}

void KOVPZLikeViewController::registerForPlazaFollowing() {
  // The delegate is kept as a bare pointer, so it has to outlive the screen. KOVSocialUtils passes
  // its shared object, which is not destroyed.
  KOVSocialUtils::setLikeScreenMaker([](KOVPZLikeViewControllerDelegate& delegate) {
    auto screen = kovPZLikeViewController();
    screen->setDelegate(&delegate);
    return std::static_pointer_cast<plat::UIViewController>(screen);
  });
}

KOVPZLikeViewController::KOVPZLikeViewController() : UIViewController("KOVPZLikeViewController") {}

KOVPZLikeViewController::~KOVPZLikeViewController() {
  // The like view is null if the view was not loaded. Otherwise it still points at this screen,
  // and a like view kept alive elsewhere would call into a destroyed object.
  if (plazaLikeView_) plazaLikeView_->setDelegate(nullptr);
}

void KOVPZLikeViewController::loadView() {
  const plat::CGRect screen = plat::UIScreen::mainScreen().bounds();
  auto root = std::make_shared<plat::UIView>(screen);
  root->setBackgroundColor(plat::Color::black().withAlpha(0.55));

  viewContent_ = std::make_shared<plat::UIView>(plat::CGRect{
      (screen.width() - kPanelWidth) / 2, (screen.height() - kPanelHeight) / 2, kPanelWidth, kPanelHeight});
  viewContent_->setBackgroundColor(plat::Color::white(1));
  viewContent_->layer().setCornerRadius(8);
  viewContent_->setClipsToBounds(true);
  root->addSubview(viewContent_);

  imgPf_ = KOVProfilePicture::make({15, 15, 56, 56});
  imgPf_->setAlpha(0);
  viewContent_->addSubview(imgPf_);

  // The width 280 - 97 = 183 ends the text at x = 265, which leaves the same 15 points at the
  // right as the picture has at the left.
  lblLike_ = std::make_shared<plat::UILabel>(plat::CGRect{82, 15, kPanelWidth - 97, 56});
  lblLike_->setText(kLikeText);
  lblLike_->setFont(plat::Font::systemFont(14));
  lblLike_->setNumberOfLines(3);
  lblLike_->setAlpha(0);
  viewContent_->addSubview(lblLike_);

  plazaLikeView_ = std::make_shared<PlazaLikeView>(plat::CGRect{15, 84, kPanelWidth - 30, 30});
  viewContent_->addSubview(plazaLikeView_);

  indicator_ = std::make_shared<plat::UIActivityIndicatorView>(plat::UIActivityIndicatorView::Style::Gray);
  // Height 99 is the middle of the like view (84 + 30 / 2), so the spinner turns where the button
  // will appear.
  indicator_->setCenter({kPanelWidth / 2, 99});
  viewContent_->addSubview(indicator_);

  btnClose_ = std::make_shared<plat::UIButton>(plat::CGRect{(kPanelWidth - 100) / 2, 126, 100, 32});
  btnClose_->setTitle("Close");
  btnClose_->setBackgroundColor(plat::Color::white(0.35));
  btnClose_->layer().setCornerRadius(5);
  viewContent_->addSubview(btnClose_);
  setView(root);
}

void KOVPZLikeViewController::viewDidLoad() {
  // The screen owns the button, so a strong pointer in its action would keep both alive for good.
  // The weak one needs a shared owner, which the factory provides.
  std::weak_ptr<plat::UIViewController> weak = weak_from_this();
  btnClose_->addTarget(
      this,
      [weak](plat::UIControl&) {
        if (auto alive = weak.lock()) static_cast<KOVPZLikeViewController&>(*alive).dismissSelf();
      },
      plat::kControlEventTouchUpInside);

  // The delegate is set before load, so an answer that comes during the call still reaches the
  // screen.
  plazaLikeView_->setDelegate(this);
  plazaLikeView_->setHref(kPlazaPage);
  plazaLikeView_->setLayout("button_count");
  plazaLikeView_->setShowFaces(false);
  plazaLikeView_->setAlpha(0);
  plazaLikeView_->load();
  imgPf_->setAlpha(1.0);
  lblLike_->setAlpha(1.0);
  indicator_->setHidesWhenStopped(true);
  indicator_->startAnimating();
}

void KOVPZLikeViewController::plazaLikeViewDidRender(PlazaLikeView& view) {
  plat::UIView::beginAnimations();
  view.setAlpha(1.0);
  plat::UIView::commitAnimations();
  indicator_->stopAnimating();
}

void KOVPZLikeViewController::plazaLikeViewRequiresLogin(PlazaLikeView& view) {
  KOVSocialUtils& social = KOVSocialUtils::sharedSocialUtils();
  if (social.pzSession() && social.pzSession()->isOpen()) return;
  // The old session is dropped before a new one is made, so a throw from create leaves none
  // behind.
  social.setPzSession(nullptr);
  std::shared_ptr<KOVPlazaSession> session;
  try {
    session = KOVPlazaSession::create();
  } catch (const plat::Exception& e) {
    // Without an application id no login can happen: an error, not a crash.
    std::string line = "Plaza like screen: ";
    plat::systemLog(line.append(e.reason()));
    plazaLikeView(view, plat::Error("KOVPlazaSession", 0));
    return;
  }
  // Stored before it is opened, since a session may call its handler within the open call, as the
  // unbound one does.
  social.setPzSession(session);
  // The session keeps the handler and may outlive the screen; once the like view is gone, a state
  // change does nothing.
  std::weak_ptr<plat::UIView> likeView = plazaLikeView_;
  session->openWithCompletionHandler(
      [likeView](KOVPlazaSession&, KOVPlazaSession::State, const std::optional<plat::Error>&) {
        if (auto alive = likeView.lock()) static_cast<PlazaLikeView&>(*alive).load();
      });
}

void KOVPZLikeViewController::plazaLikeView(PlazaLikeView&, const plat::Error&) {
  indicator_->stopAnimating();
  if (delegate_) delegate_->plazaLikeError();
}

// The delegate hears plazaViewDidClose before plazaDidLike, so it must not treat the close as the
// final outcome. With no delegate, a like leaves the screen open.
void KOVPZLikeViewController::plazaLikeViewDidLike(PlazaLikeView&) {
  if (!delegate_) return;
  KOVPZLikeViewControllerDelegate* delegate = delegate_;
  // Closing may release this screen; the delegate is kept aside first.
  auto keep = shared_from_this();
  dismissSelf();
  delegate->plazaDidLike();
}

void KOVPZLikeViewController::dismissSelf() {
  if (delegate_) delegate_->plazaViewDidClose();
  KOVSocialUtils& social = KOVSocialUtils::sharedSocialUtils();
  // The local pointer keeps the session alive through its own close, which may call the state
  // handler.
  if (std::shared_ptr<KOVPlazaSession> session = social.pzSession()) session->closeAndClearTokenInformation();
  social.setPzSession(nullptr);
  dismissViewController(true);
}
