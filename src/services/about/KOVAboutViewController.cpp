/*
 * Builds and runs the about screen, with one header for portrait, another for landscape, a table
 * lying beneath them and a bar of buttons at the bottom. The factory stores the screen in a
 * process-wide holder, which keeps it alive until closeAboutView has finished dismissing it.
 * loadView makes the views, then viewDidLoad wires the buttons, fills in the name and icon and
 * queues the reveal of the share buttons. After that, fitBars places the bars on each layout,
 * while arrangeElements, used on phones alone, moves the table and swaps the headers on appearing
 * and after a rotation. Taps are logged or handed on to the mail form, the URL opener, the social
 * object or the event page.
 */
#include "services/about/KOVAboutViewController.h"

#include <cmath>

#include "foundation/Bundle.h"
#include "foundation/Home.h"
#include "foundation/RunLoop.h"
#include "foundation/URLOpener.h"
#include "services/BaseUtils.h"
#include "services/DUDIzi.h"
#include "services/KOVAnalyticsClients.h"
#include "services/KOVAnalyze.h"
#include "services/about/KOVADExchangerTabelView.h"
#include "services/social/KOVSocialUtils.h"
#include "services/social/KOVWebViewController.h"
#include "sys/Device.h"
#include "ui/Alert.h"
#include "ui/UIButton.h"
#include "ui/UIImageView.h"
#include "ui/UILabel.h"
#include "ui/UINavigationController.h"
#include "ui/UIScreen.h"

namespace {

// Holds the screen strongly. The holder is allocated once and never deleted, so a screen still
// open at exit is not destroyed among the statics, when its destructor would still reach for the
// run loop.
std::shared_ptr<KOVAboutViewController>& currentScreen() {
  static auto* current = new std::shared_ptr<KOVAboutViewController>;
  return *current;
}

// Process-wide addresses that the setters can replace. An empty helpCentre means none was set, and
// helpCentreURL then builds one; homePage has no such fallback and is returned as it stands.
struct Addresses {
  std::string helpCentre, homePage = "https://www.zelvo.invalid/";
};
Addresses& addresses() {
  static Addresses a;
  return a;
}

// The English text is itself the lookup key, so rewording a caller's string also means changing
// the key in the translations.
std::string localized(const char* text) { return plat::Bundle::mainBundle().localizedStringForKey(text, "", ""); }

// A value the hub doesn't have becomes an empty string, so labels and mail texts go blank and
// callers need no check of their own.
std::string text(const DUDIzi::Text& t) { return t.value_or(""); }

// The layout's fixed places.
constexpr double kHeadHeight = 158, kBarHeight = 44, kHeadHWidth = 180;

// The root view places its bars on every layout, as the layout's resizing
// would.
class RootView : public plat::UIView {
 public:
  using UIView::UIView;
  // Empty until the end of loadView, hence the test before the call: a layout before then places
  // nothing.
  std::function<void()> onLayout;
  void layoutSubviews() override {
    if (onLayout) onLayout();
  }
};

std::shared_ptr<plat::UIButton> button(const std::string& title, const plat::CGRect& frame, const plat::Color& fill) {
  auto b = std::make_shared<plat::UIButton>(frame);
  b->setTitle(title);
  b->setTitleFont(plat::Font::boldSystemFont(13));
  b->setBackgroundColor(fill);
  b->layer().setCornerRadius(5);
  return b;
}

std::shared_ptr<plat::UILabel> nameLabel(const plat::CGRect& frame) {
  auto label = std::make_shared<plat::UILabel>(frame);
  label->setFont(plat::Font::boldSystemFont(22));
  label->setTextColor(plat::Color::white(1));
  return label;
}

const plat::Color kHeadColour = plat::Color::rgb255(24, 60, 92);
const plat::Color kShareColour = plat::Color::rgb255(16, 133, 215);

}  // namespace

// A second call replaces the held screen, and the earlier one then lives only as long as something
// else owns it. Ownership by a shared_ptr is required, since the button handlers, the alerts and
// the mail delegate are all built from weak_from_this or shared_from_this.
std::shared_ptr<KOVAboutViewController> KOVAboutViewController::kovAboutViewController() {
  auto screen = std::make_shared<KOVAboutViewController>();
  screen->setModalPresentationStyle(plat::ModalPresentationStyle::FormSheet);
  screen->setModalTransitionStyle(plat::ModalTransitionStyle::CoverVertical);
  currentScreen() = screen;
  return screen;
}

// Null before the first screen is made and again once the current one has been closed. The pointer
// is not owning, so don't keep it past a close.
KOVAboutViewController* KOVAboutViewController::currentKOVAboutViewController() { return currentScreen().get(); }

// An address that was set wins; otherwise the result is put together from the host on each call,
// so a changed host shows at once. Setting an empty string brings the built address back.
std::string KOVAboutViewController::helpCentreURL() {
  const std::string& set = addresses().helpCentre;
  if (!set.empty()) return set;
  std::string url = "https://";
  return url.append(BaseUtils::helpCentreHost()).append("/");
}
void KOVAboutViewController::setHelpCentreURL(std::string url) { addresses().helpCentre = std::move(url); }
std::string KOVAboutViewController::homePageURL() { return addresses().homePage; }
void KOVAboutViewController::setHomePageURL(std::string url) { addresses().homePage = std::move(url); }

KOVAboutViewController::KOVAboutViewController() : UIViewController("KOVAboutViewController") {}

// The delayed reveals capture a plain this and are queued under it, so those still waiting must be
// dropped before the object goes.
KOVAboutViewController::~KOVAboutViewController() { plat::RunLoop::main().cancelPreviousPerformRequests(this); }

// The first mask leaves out only upside down and the second adds it, so together they allow all
// four orientations.
unsigned KOVAboutViewController::supportedInterfaceOrientations() const {
  return plat::kOrientationMaskAllButUpsideDown | plat::orientationMask(plat::InterfaceOrientation::PortraitUpsideDown);
}

void KOVAboutViewController::loadView() {
  const plat::CGRect screen = plat::UIScreen::mainScreen().bounds();
  const double w = screen.width();
  auto root = std::make_shared<RootView>(screen);
  root->setBackgroundColor(plat::Color::white(1));

  // The table lies under the headers, whose edges cover its band.
  viewTable_ = KOVADExchangerTabelView::fromLayout({-96, kHeadHeight, 512, 312});
  root->addSubview(viewTable_);

  viewHead_ = std::make_shared<plat::UIView>(plat::CGRect{0, 0, w, kHeadHeight});
  viewHead_->setBackgroundColor(kHeadColour);
  imgIcon_ = std::make_shared<plat::UIImageView>(plat::CGRect{20, 40, 57, 57});
  lblAppName_ = nameLabel({92, 40, w - 110, 28});
  btnEvent_ = button("Events", {92, 76, 110, 28}, plat::Color::rgb255(240, 128, 24));
  btnTweetMe_ = button("t", {92, 114, 32, 32}, kShareColour);
  btnPlazaMe_ = button("P", {132, 114, 32, 32}, kShareColour);
  btnWeiboMe_ = button("W", {172, 114, 32, 32}, kShareColour);
  // 74 is the width of 64 plus a margin of 10 at the right edge. fitBars repeats these numbers and
  // has the last word on each layout, so change both places together.
  btnClose_ = button("Close", {w - 74, 8, 64, 28}, plat::Color::white(0.35));
  for (const auto& v : std::initializer_list<std::shared_ptr<plat::UIView>>{
           imgIcon_, lblAppName_, btnEvent_, btnTweetMe_, btnPlazaMe_, btnWeiboMe_, btnClose_}) {
    viewHead_->addSubview(v);
  }
  root->addSubview(viewHead_);

  // Starts transparent. Only arrangeElements raises its alpha, and that isn't called on a tablet,
  // where the portrait header therefore stays in use in both shapes.
  viewHeadH_ = std::make_shared<plat::UIView>(plat::CGRect{0, 0, kHeadHWidth, screen.height()});
  viewHeadH_->setBackgroundColor(kHeadColour);
  viewHeadH_->setAlpha(0);
  imgIconH_ = std::make_shared<plat::UIImageView>(plat::CGRect{20, 40, 57, 57});
  lblAppNameH_ = nameLabel({20, 104, kHeadHWidth - 30, 28});
  btnEventH_ = button("Events", {20, 140, 110, 28}, plat::Color::rgb255(240, 128, 24));
  btnTweetMeH_ = button("t", {20, 180, 32, 32}, kShareColour);
  btnPlazaMeH_ = button("P", {60, 180, 32, 32}, kShareColour);
  btnWeiboMeH_ = button("W", {100, 180, 32, 32}, kShareColour);
  for (const auto& v : std::initializer_list<std::shared_ptr<plat::UIView>>{
           imgIconH_, lblAppNameH_, btnEventH_, btnTweetMeH_, btnPlazaMeH_, btnWeiboMeH_}) {
    viewHeadH_->addSubview(v);
  }
  root->addSubview(viewHeadH_);

  viewBottom_ = std::make_shared<plat::UIView>(plat::CGRect{0, screen.height() - kBarHeight, w, kBarHeight});
  viewBottom_->setBackgroundColor(plat::Color::white(0.12).withAlpha(0.92));
  root->addSubview(viewBottom_);

  nvTopBar_ = std::make_shared<plat::UINavigationBar>(plat::CGRect{0, 0, w, 44});
  nvTopBar_->setHidden(true);
  root->addSubview(nvTopBar_);

  // Set last because fitBars dereferences each of the bars made above. The callback holds a plain
  // this, so the root view must not be laid out after the controller is gone.
  root->onLayout = [this] { fitBars(); };
  setView(root);
}

void KOVAboutViewController::fitBars() {
  const plat::CGRect b = view()->bounds();
  // Keeps the current y instead of writing 0, because viewDidLoad moves this header below the
  // navigation bar on a tablet and a later layout must not undo that.
  viewHead_->setFrame({0, viewHead_->frame().origin.y, b.width(), kHeadHeight});
  btnClose_->setFrame({b.width() - 74, 8, 64, 28});
  viewHeadH_->setFrame({0, 0, kHeadHWidth, b.height()});
  viewBottom_->setFrame({0, b.height() - kBarHeight, b.width(), kBarHeight});
  // The bar's buttons share its width.
  const auto& buttons = viewBottom_->subviews();
  // The floor of 1 avoids dividing by zero when a layout comes before viewDidLoad has filled the
  // bar. With four buttons on a width of 320 a slot is 80, so the second button starts at 84 and
  // is 72 wide, leaving 8 between neighbours.
  const double slot = b.width() / double(std::max<size_t>(1, buttons.size()));
  for (size_t i = 0; i < buttons.size(); ++i) buttons[i]->setFrame({slot * double(i) + 4, 7, slot - 8, 30});
  nvTopBar_->setFrame({0, 0, b.width(), 44});
}

void KOVAboutViewController::viewDidLoad() {
  std::weak_ptr<plat::UIViewController> weak = weak_from_this();
  // Connects a touch-up to a member function. The handler holds the controller weakly and locks it
  // for the length of the call, so a tap after the controller has gone does nothing, and one that
  // closes the screen can't destroy it midway.
  const auto wire = [this, weak](plat::UIButton& b, void (KOVAboutViewController::*action)()) {
    b.addTarget(
        this,
        [weak, action](plat::UIControl&) {
          if (auto alive = weak.lock()) (static_cast<KOVAboutViewController&>(*alive).*action)();
        },
        plat::kControlEventTouchUpInside);
  };
  wire(*btnClose_, &KOVAboutViewController::closeAboutView);
  wire(*btnEvent_, &KOVAboutViewController::showEvent);
  wire(*btnEventH_, &KOVAboutViewController::showEvent);
  wire(*btnTweetMe_, &KOVAboutViewController::tweetMe);
  wire(*btnTweetMeH_, &KOVAboutViewController::tweetMe);
  wire(*btnPlazaMe_, &KOVAboutViewController::plazaMe);
  wire(*btnPlazaMeH_, &KOVAboutViewController::plazaMe);
  wire(*btnWeiboMe_, &KOVAboutViewController::weiboMe);
  wire(*btnWeiboMeH_, &KOVAboutViewController::weiboMe);
  // The order here is the order from left to right, as fitBars gives out the slots by subview
  // index.
  const std::pair<const char*, void (KOVAboutViewController::*)()> bar[] = {
      {"Feedback", &KOVAboutViewController::doFeedback},
      {"Rate", &KOVAboutViewController::doRateme},
      // Telling a friend is the share sheet's first choice.
      {"Share", &KOVAboutViewController::socialMe},
      {"Help", &KOVAboutViewController::doSubs}};
  for (const auto& [title, action] : bar) {
    auto b = button(title, {}, plat::Color::clear());
    wire(*b, action);
    viewBottom_->addSubview(b);
  }
  // The bar's buttons were created with empty frames, so they are placed now without waiting for
  // the next layout.
  fitBars();

  // 1. Share buttons wait for the system to offer their sheets.
  for (plat::UIButton* b : {btnTweetMe_.get(), btnPlazaMe_.get(), btnWeiboMe_.get(), btnTweetMeH_.get(),
                            btnPlazaMeH_.get(), btnWeiboMeH_.get()}) {
    b->setAlpha(0);
  }
  // 2. The program's name and icon in both headers.
  const std::string name = text(DUDIzi::sharedDUDIzi().APPName());
  lblAppName_->setText(name);
  lblAppNameH_->setText(name);
  const plat::Image icon = BaseUtils::imageNamed("Icon.png");
  for (plat::UIImageView* v : {imgIcon_.get(), imgIconH_.get()}) {
    v->setImage(icon);
    v->layer().setCornerRadius(10);
    v->layer().setMasksToBounds(true);
  }
  // 3. Reveals on the next turn of the run loop, where sheets exist.
  const BaseUtils& utils = BaseUtils::sharedBaseUtils();
  plat::RunLoop& loop = plat::RunLoop::main();
  // Each request is queued under this, the key that closeAboutView and the destructor cancel by. A
  // service that isn't available queues nothing, and its buttons stay at alpha 0.
  if (utils.canTwitt()) loop.performAfterDelay(0, this, [this] { doTweetMeAni(); }, "doTweetMeAni");
  if (utils.canWeibo()) loop.performAfterDelay(0, this, [this] { doWeiboMeAni(); }, "doWeiboMeAni");
  if (utils.canPlaza()) loop.performAfterDelay(0, this, [this] { doPlazaMeAni(); }, "doPlazaMeAni");
  // 4. On a tablet the navigation bar shows and the rest moves below it.
  if (BaseUtils::isPad()) {
    nvTopBar_->setHidden(false);
    // With a bar of 44 the header moves from y 0 to 44. A table at y 158 and 312 high goes to y
    // 202 and loses 34, becoming 278 high, so its lower edge ends at 480 instead of 470.
    const double h = std::floor(nvTopBar_->frame().height());
    plat::CGRect head = viewHead_->frame();
    head.origin.y += h;
    viewHead_->setFrame(head);
    plat::CGRect table = viewTable_->frame();
    table.origin.y += h;
    table.size.height -= h - 10;
    viewTable_->setFrame(table);
    viewBottom_->setHidden(true);
  }
  // 5. The event button's title from the online parameters.
  if (std::optional<std::string> title = KOVAnalyticsClients::getConfigParams("dudiziEvBtnTitle")) {
    btnEvent_->setTitle(*title);
    btnEventH_->setTitle(*title);
  }
}

// Sets the button in both headers, so it is there whichever header a rotation brings up. The alpha
// changes at once, with no animation block; the other two reveals work the same way.
void KOVAboutViewController::doTweetMeAni() {
  btnTweetMe_->setAlpha(1);
  btnTweetMeH_->setAlpha(1);
}
void KOVAboutViewController::doWeiboMeAni() {
  btnWeiboMe_->setAlpha(1);
  btnWeiboMeH_->setAlpha(1);
}
void KOVAboutViewController::doPlazaMeAni() {
  btnPlazaMe_->setAlpha(1);
  btnPlazaMeH_->setAlpha(1);
}

// Chooses by the root's bounds, not by the device orientation, and a square counts as portrait.
// The table's frame is set outside the animation block, so it jumps into place and only the alphas
// fade. Not for the tablet, where it would undo the shift made in viewDidLoad.
void KOVAboutViewController::arrangeElements() {
  const plat::CGRect root = view()->bounds();
  const double W = root.width(), H = root.height();
  const bool tall = BaseUtils::isTallPhone();
  if (W > H) {
    // On a width of 480 that isn't a tall phone the table starts at 60, and its first 120 points
    // lie under the landscape header, which is 180 wide. The width is kept, so a table of 512 runs
    // on past the right edge.
    viewTable_->setFrame({W - (tall ? 460 : 420), 0, viewTable_->bounds().width(), H});
    plat::UIView::beginAnimations();
    viewHead_->setAlpha(0);
    viewHeadH_->setAlpha(1);
    viewTable_->setAlpha(1);
    plat::UIView::commitAnimations();
  } else {
    // A table 512 wide starting at -96 has its middle at 160, the centre of a 320 screen. The y of
    // 158 must match kHeadHeight.
    viewTable_->setFrame({-96, 158, 512, tall ? 420.0 : 312.0});
    plat::UIView::beginAnimations();
    viewTable_->setAlpha(1);
    viewHead_->setAlpha(1);
    viewHeadH_->setAlpha(0);
    plat::UIView::commitAnimations();
  }
}

// The page view and the read event opened here are closed in viewWillDisappear. Keep the two
// methods in step, with the same names, or the timings lose their ends.
void KOVAboutViewController::viewWillAppear(bool animated) {
  UIViewController::viewWillAppear(animated);
  if (!BaseUtils::isPad()) arrangeElements();
  KOVAnalyze::beginLogPageView(kPageName);
  KOVAnalyze::beginEvent(kReadEvent);
}

void KOVAboutViewController::viewWillDisappear(bool animated) {
  UIViewController::viewWillDisappear(animated);
  KOVAnalyze::endLogPageView(kPageName);
  KOVAnalyze::endEvent(kReadEvent);
}

// Fades out the table and both headers so that the jump to the new places isn't seen.
// didRotateFromInterfaceOrientation must follow, since arrangeElements is what brings the table
// and one header back, using the bounds of the new shape.
void KOVAboutViewController::willRotateToInterfaceOrientation(plat::InterfaceOrientation, double) {
  if (BaseUtils::isPad()) return;
  plat::UIView::beginAnimations();
  viewTable_->setAlpha(0);
  viewHeadH_->setAlpha(0);
  viewHead_->setAlpha(0);
  plat::UIView::commitAnimations();
}

void KOVAboutViewController::didRotateFromInterfaceOrientation(plat::InterfaceOrientation) {
  if (!BaseUtils::isPad()) arrangeElements();
}

void KOVAboutViewController::closeAboutView() {
  plat::RunLoop::main().cancelPreviousPerformRequests(this);
  // The completion holds a strong reference, so the screen outlives its own dismissal even after
  // the holder lets go. The holder is cleared only if it still has this screen; one made in the
  // meantime stays current.
  auto self = std::static_pointer_cast<KOVAboutViewController>(shared_from_this());
  dismissViewController(true, [self] {
    if (currentScreen() == self) currentScreen().reset();
  });
}

// Callers check canSendMail first and do something else when it is false. An empty recipient list
// leaves the address for the user to fill in, as tellfriend wants.
void KOVAboutViewController::presentMail(std::string subject, std::string body, std::vector<std::string> recipients) {
  auto form = std::make_shared<plat::MailComposeViewController>();
  form->setSubject(std::move(subject));
  form->setMessageBody(std::move(body), false);
  if (!recipients.empty()) form->setToRecipients(std::move(recipients));
  form->setMailComposeDelegate(std::static_pointer_cast<KOVAboutViewController>(shared_from_this()));
  if (BaseUtils::isPad()) form->setModalPresentationStyle(plat::ModalPresentationStyle::FormSheet);
  presentViewController(form, true);
}

// Without a mail account the help centre opens instead, logged under its own event name. Otherwise
// the subject reads like "Name 1.2 feedback", and the body starts with the machine and system
// between bars, such as "|iPhone5,1|6.1|", for the user to write after.
void KOVAboutViewController::doFeedback() {
  if (!plat::MailComposeViewController::canSendMail()) {
    KOVAnalyze::logEvent("Feedback_Click_Jump");
    plat::URLOpener::shared().openURL(helpCentreURL());
    return;
  }
  KOVAnalyze::logEvent("Feedback_Click");
  const DUDIzi& hub = DUDIzi::sharedDUDIzi();
  std::string subject = text(hub.APPName());
  subject.append(" ").append(text(hub.Version())).append(" feedback");
  std::string body = "|";
  body.append(plat::machineIdentifier()).append("|").append(plat::systemVersion()).append("|");
  presentMail(std::move(subject), std::move(body), {text(hub.FeedbackRecipients())});
}

// Falls back to the home page when mail can't be sent. The recipients are left empty because the
// user picks the friend.
void KOVAboutViewController::tellfriend() {
  if (!plat::MailComposeViewController::canSendMail()) {
    KOVAnalyze::logEvent("TellFriend_Click_Jump");
    plat::URLOpener::shared().openURL(homePageURL());
    return;
  }
  KOVAnalyze::logEvent("TellFriend_Click");
  const DUDIzi& hub = DUDIzi::sharedDUDIzi();
  presentMail(text(hub.TellFriendTitle()), text(hub.TellFriendBody()), {});
}

void KOVAboutViewController::mailComposeControllerDidFinish(plat::MailComposeViewController& controller,
                                                            plat::MailComposeResult) {
  // Counted whatever became of the mail, feedback and tell-a-friend alike.
  KOVAnalyze::logEvent("Feedback_Send");
  controller.dismissViewController(true);
}

// No share sheets here: each logs its click and the social object shows
// the service's "no accounts" alert.
void KOVAboutViewController::tweetMe() {
  KOVAnalyze::logEvent("TweetMe_Click");
  KOVSocialUtils::sharedSocialUtils().availableForTwitter();
}

void KOVAboutViewController::plazaMe() {
  KOVAnalyze::logEvent("PlazaMe_Click");
  KOVSocialUtils::sharedSocialUtils().availableForPlaza();
}

void KOVAboutViewController::weiboMe() {
  KOVAnalyze::logEvent("WeiboMe_Click");
  KOVSocialUtils::sharedSocialUtils().availableForWeibo();
}

// The handler passes on only the button's index, so the order of the titles has to match the cases
// in actionSheet. Cancel, added after the four services, gets index 4 and falls to the default
// case, which does nothing.
void KOVAboutViewController::socialMe() {
  std::weak_ptr<plat::UIViewController> weak = weak_from_this();
  auto sheet = plat::Alert::create(
      plat::Alert::Style::ActionSheet, localized("Share with friends"), "", "",
      {localized("Share by Email"), localized("Share by Twitter"), localized("Share by Plaza"),
       localized("Share by Sina Weibo")},
      [weak](plat::Alert&, int index) {
        if (auto alive = weak.lock()) static_cast<KOVAboutViewController&>(*alive).actionSheet(index);
      });
  // The cancel button comes last, as on an action sheet.
  sheet->addButtonWithTitle(localized("Cancel"));
  sheet->show();
}

void KOVAboutViewController::actionSheet(int buttonIndex) {
  switch (buttonIndex) {
    case 0: tellfriend(); break;
    case 1: tweetMe(); break;
    case 2: plazaMe(); break;
    case 3: weiboMe(); break;
    default: break;
  }
}

// The alert carries no tag of its own, so the handler supplies kRateAlertTag. alertView goes on to
// the store only for that tag with index 1, the Rate/Review button.
void KOVAboutViewController::doRateme() {
  KOVAnalyze::logEvent("RateMe_Click");
  const std::string name = text(DUDIzi::sharedDUDIzi().APPName());
  std::string title = "Rate ";
  title.append(name);
  std::string message = "We really appreciate you taking the time to rate or review for ";
  message.append(name).append(". Thank you!!!");
  std::weak_ptr<plat::UIViewController> weak = weak_from_this();
  plat::Alert::create(plat::Alert::Style::Alert, std::move(title), std::move(message), "Cancel", {"Rate/Review"},
                      [weak](plat::Alert&, int index) {
                        if (auto alive = weak.lock()) {
                          static_cast<KOVAboutViewController&>(*alive).alertView(kRateAlertTag, index);
                        }
                      })
      ->show();
}

void KOVAboutViewController::alertView(int tag, int buttonIndex) {
  KOVAnalyze::logEvent("RateMe_AgreeJump");
  if (tag == kRateAlertTag && buttonIndex == 1) KOVSocialUtils::sharedSocialUtils().rate();
}

void KOVAboutViewController::doSubs() { KOVSocialUtils::sharedSocialUtils().doShowFAQs(this); }

// The page is presented first and then given its address. The home directory and kEventPagePath
// are joined with nothing between them, so the slash has to come from one of the two.
void KOVAboutViewController::showEvent() {
  auto page = KOVWebViewController::viewController();
  presentViewController(page, true);
  std::string url = "file://";
  page->loadURL(url.append(plat::homeDirectory()).append(kEventPagePath));
}
