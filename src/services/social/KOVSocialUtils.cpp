#include "services/social/KOVSocialUtils.h"

#include <cstdlib>
#include <future>
#include <utility>

#include "foundation/Bundle.h"
#include "foundation/RunLoop.h"
#include "foundation/URLOpener.h"
#include "services/BaseUtils.h"
#include "services/DUDIzi.h"
#include "services/KOVAnalyze.h"
#include "services/KOVTip.h"
#include "services/social/KOVPlazaSession.h"
#include "services/social/KOVWebViewController.h"
#include "sys/Device.h"
#include "sys/Thread.h"
#include "ui/Alert.h"
#include "ui/MailComposeViewController.h"
#include "ui/UIViewController.h"

namespace {

std::string localized(const char* text) { return plat::Bundle::mainBundle().localizedStringForKey(text, "", ""); }

void showAlert(std::string title, std::string message) {
  plat::Alert::create(plat::Alert::Style::Alert, std::move(title), std::move(message), "OK", {}, nullptr)->show();
}

// Runs the call on the main thread: at once when already there, else
// handed to the main run loop, waiting until it has run.
void onMainAndWait(const std::function<void()>& call) {
  if (plat::isMainThread()) {
    call();
    return;
  }
  std::promise<void> done;
  plat::RunLoop::main().post([&] {
    call();
    done.set_value();
  });
  done.get_future().wait();
}

std::function<plat::UIViewController*()>& aboutScreenLookup() {
  static std::function<plat::UIViewController*()> lookup;
  return lookup;
}

struct StoreHosts {
  std::string review = "store.zelvo.net";
  std::string appPage = "apps.zelvo.net";
};
StoreHosts& storeHosts() {
  static StoreHosts hosts;
  return hosts;
}

}  // namespace

KOVSocialUtils& KOVSocialUtils::sharedSocialUtils() {
  static KOVSocialUtils* shared = new KOVSocialUtils();
  return *shared;
}

void KOVSocialUtils::setCurrentAboutScreenLookup(std::function<plat::UIViewController*()> lookup) {
  aboutScreenLookup() = std::move(lookup);
}

plat::UIViewController* KOVSocialUtils::presenter() const {
  if (aboutScreenLookup()) {
    if (plat::UIViewController* about = aboutScreenLookup()()) return about;
  }
  return BaseUtils::getRootViewController();
}

bool KOVSocialUtils::availableForTwitter() {
  if (BaseUtils::sharedBaseUtils().canTwitt()) return true;
  showAlert(kNoTwitterTitle, kNoTwitterMessage);
  return false;
}

bool KOVSocialUtils::availableForPlaza() {
  if (BaseUtils::sharedBaseUtils().canPlaza()) return true;
  showAlert(kNoPlazaTitle, kNoPlazaMessage);
  return false;
}

bool KOVSocialUtils::availableForWeibo() {
  if (BaseUtils::sharedBaseUtils().canWeibo()) return true;
  showAlert(kNoWeiboTitle, kNoWeiboMessage);
  return false;
}

void KOVSocialUtils::notAccessWarning(const std::string& serviceWord) {
  std::string message = "You need to enable us to access your ";
  message.append(serviceWord).append(" account in System Settings");
  showAlert("Oops", std::move(message));
}

void KOVSocialUtils::networkErSEL() {
  plat::Alert::create(plat::Alert::Style::Alert, localized(kNetworkErrorTitle), localized(kNetworkErrorMessage),
                      localized("OK"), {}, nullptr)
      ->show();
}

void KOVSocialUtils::setStoreHosts(std::string reviewHost, std::string appPageHost) {
  storeHosts() = {std::move(reviewHost), std::move(appPageHost)};
}

std::string KOVSocialUtils::rateURL() const {
  const std::string id = std::to_string(DUDIzi::sharedDUDIzi().APPID());
  // The version read as a number, as far as it reads ("7.0.3" is 7.0).
  const double version = std::strtod(plat::systemVersion().c_str(), nullptr);
  std::string url = "itms-apps://";
  if (version >= 7.0) {
    url.append(storeHosts().appPage).append("/app/id").append(id);
  } else {
    url.append(storeHosts().review)
        .append("/WebObjects/MZStore.woa/wa/viewContentsUserReviews?type=Purple+Software&id=")
        .append(id);
  }
  return url;
}

void KOVSocialUtils::rate() { plat::URLOpener::shared().openURL(rateURL()); }

void KOVSocialUtils::doShowFAQs(plat::UIViewController* presenter) { showPage(presenter, "FAQ_Click", true); }

void KOVSocialUtils::doShowWhatsNew(plat::UIViewController* presenter) { showPage(presenter, "WhatsNew_Click", false); }

void KOVSocialUtils::showPage(plat::UIViewController* presenter, const char* event, bool faq) {
  KOVAnalyze::logEvent(event);
  if (!presenter) presenter = BaseUtils::getRootViewController();
  if (!presenter) return;
  auto page = KOVWebViewController::viewController();
  if (BaseUtils::isPad()) page->setModalPresentationStyle(plat::ModalPresentationStyle::FormSheet);
  presenter->presentViewController(page, true);
  // The load follows the presentation, so the page's views exist.
  const DUDIzi& hub = DUDIzi::sharedDUDIzi();
  const DUDIzi::Text& url = faq ? hub.FAQURL() : hub.WhatsNewURL();
  if (url) page->loadURL(*url);
}

void KOVSocialUtils::setPendingOutcome(Block success, Block failure) {
  sucBlock_ = std::move(success);
  failBlock_ = std::move(failure);
}

void KOVSocialUtils::reportSuccess() { callBackBlock(Block(sucBlock_)); }

void KOVSocialUtils::reportFailure() { callBackBlock(Block(failBlock_)); }

void KOVSocialUtils::callBackBlock(const Block& block) {
  onMainAndWait([&] {
    if (block) block();
    sucBlock_ = nullptr;
    failBlock_ = nullptr;
  });
}

namespace {

constexpr const char* kEmailMeClick = "EmailMe_Click";
constexpr const char* kEmailMeSend = "EmailMe_Send";
constexpr const char* kEmailMeFailed = "EmailMe_Failed";
constexpr const char* kTellFriendClickJump = "TellFriend_Click_Jump";

// The shared object hears its mail forms through this: the form holds its
// delegate weakly, and the shared object is not itself shared-owned.
class MailFormDelegate final : public plat::MailComposeDelegate {
 public:
  explicit MailFormDelegate(KOVSocialUtils& social) : social_(social) {}
  void mailComposeControllerDidFinish(plat::MailComposeViewController& controller,
                                      plat::MailComposeResult result) override {
    social_.mailComposeControllerDidFinish(controller, result);
  }

 private:
  KOVSocialUtils& social_;
};

}  // namespace

void KOVSocialUtils::callSelectorCallback(const Callback& selector) {
  if (!selector) return;
  onMainAndWait([&] {
    try {
      selector(*this);
    } catch (...) {
      // A caller's failure is not ours to report.
    }
  });
}

void KOVSocialUtils::emailMe(const std::string& body, Block success, Block failure) {
  setPendingOutcome(std::move(success), std::move(failure));
  startMail(body);
}

void KOVSocialUtils::emailMeWithSelectors(const std::string& body, Callback success, Callback failure) {
  auto call = [this](Callback selector) -> Block {
    if (!selector) return {};
    return [this, selector = std::move(selector)] { callSelectorCallback(selector); };
  };
  setPendingOutcome(call(std::move(success)), call(std::move(failure)));
  startMail(body);
}

void KOVSocialUtils::startMail(const std::string& body) {
  if (!plat::MailComposeViewController::canSendMail()) {
    cannotSendMail();
    return;
  }
  KOVAnalyze::logEvent(kEmailMeClick);
  auto form = std::make_shared<plat::MailComposeViewController>();
  form->setSubject(DUDIzi::sharedDUDIzi().TellFriendTitle().value_or(""));
  form->setMessageBody(body, false);
  if (!mailDelegate_) mailDelegate_ = std::make_shared<MailFormDelegate>(*this);
  form->setMailComposeDelegate(mailDelegate_);
  if (BaseUtils::isPad()) form->setModalPresentationStyle(plat::ModalPresentationStyle::FormSheet);
  if (plat::UIViewController* over = presenter()) over->presentViewController(form, true);
}

void KOVSocialUtils::cannotSendMail() {
  KOVAnalyze::logEvent(kTellFriendClickJump);
  std::shared_ptr<KOVTip> tip = KOVTip::create("", kCannotSendMailMessage);
  tip->setCancelButtonTitle("");
  tip->show();
}

void KOVSocialUtils::mailComposeControllerDidFinish(plat::MailComposeViewController& controller,
                                                    plat::MailComposeResult result) {
  switch (result) {
    case plat::MailComposeResult::Failed:
      KOVAnalyze::logEvent(kEmailMeFailed);
      reportFailure();
      onMainAndWait([this] { networkErSEL(); });
      break;
    case plat::MailComposeResult::Sent:
      KOVAnalyze::logEvent(kEmailMeSend);
      reportSuccess();
      break;
    case plat::MailComposeResult::Cancelled:
    case plat::MailComposeResult::Saved:
      break;
  }
  controller.dismissViewController(true);
}
