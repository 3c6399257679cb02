/*
 * Gathers what the app does with social services: reading system accounts, sending follow
 * requests, opening the like screen, store and web pages, and mail. Account reads and follows
 * carry their callbacks with them, while the like screen and the mail form answer later through
 * delegate calls and so leave theirs in one pending pair, sucBlock_ and failBlock_. Both ways end
 * in callBackBlock, which runs the callback on the main thread and empties the pair. Requests work
 * off that thread and come back through onMainAndWait.
 */
#include "services/social/KOVSocialUtils.h"

#include <cstdlib>
#include <future>
#include <mutex>
#include <utility>

#include "foundation/Bundle.h"
#include "foundation/DispatchQueue.h"
#include "foundation/Home.h"
#include "foundation/RunLoop.h"
#include "foundation/SystemLog.h"
#include "foundation/URLOpener.h"
#include "graphics/Image.h"
#include "net/SynchronousRequest.h"
#include "net/URLRequest.h"
#include "networking/NKHTTPRequestSerializer.h"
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
  // Posting and then waiting on the main thread would block the very loop that has to run the
  // call.
  if (plat::isMainThread()) {
    call();
    return;
  }
  std::promise<void> done;
  // Capturing by reference works because this thread stays in wait until the call has run, so its
  // locals outlive the block. The main run loop must be turning.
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

// Unset, each service's own availability decides; set, this one value replaces it for all three.
std::optional<bool>& shareFacility() {
  static std::optional<bool> present;
  return present;
}

std::mutex& followConfigMutex() {
  static std::mutex mutex;
  return mutex;
}
KOVSocialUtils::FollowConfig& followConfigValue() {
  static KOVSocialUtils::FollowConfig config;
  return config;
}

KOVSocialUtils::LikeScreenMaker& likeScreenMaker() {
  static KOVSocialUtils::LikeScreenMaker maker;
  return maker;
}

}  // namespace

KOVSocialUtils& KOVSocialUtils::sharedSocialUtils() {
  // Allocated and not deleted, so the blocks that hold a bare this on other threads or in open
  // screens stay valid until the process ends.
  static KOVSocialUtils* shared = new KOVSocialUtils();
  return *shared;
}

void KOVSocialUtils::setCurrentAboutScreenLookup(std::function<plat::UIViewController*()> lookup) {
  aboutScreenLookup() = std::move(lookup);
}

// The about screen comes first, since it may be lying over the root. The result can be null, which
// callers check before presenting.
plat::UIViewController* KOVSocialUtils::presenter() const {
  if (aboutScreenLookup()) {
    if (plat::UIViewController* about = aboutScreenLookup()()) return about;
  }
  return BaseUtils::getRootViewController();
}

// More than a query: a missing service also shows its alert, so call it in answer to something the
// user did.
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
  // "6.1.3" reads as 6.1 and gets the review address. Text that does not start with a number reads
  // as 0 and goes the same way.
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
  // Logged before a presenter is looked for, so the click counts even when there is nothing to
  // show the page over.
  KOVAnalyze::logEvent(event);
  if (!presenter) presenter = BaseUtils::getRootViewController();
  if (!presenter) return;
  auto page = KOVWebViewController::viewController();
  if (BaseUtils::isPad()) page->setModalPresentationStyle(plat::ModalPresentationStyle::FormSheet);
  presenter->presentViewController(page, true);
  // The load follows the presentation, so the page's views exist.
  const DUDIzi& hub = DUDIzi::sharedDUDIzi();
  const DUDIzi::Text& url = faq ? hub.FAQURL() : hub.WhatsNewURL();
  // Without an address the page stays up with nothing loaded.
  if (url) page->loadURL(*url);
}

// Wrapping gives a block that can be called even when the caller passed none, because
// callBackBlock tests for that. readAccounts and follow call their blocks unchecked and depend on
// it.
KOVSocialUtils::Block KOVSocialUtils::reporter(Block block) {
  return [this, block = std::move(block)] { callBackBlock(block); };
}

KOVSocialUtils::Block KOVSocialUtils::selectorBlock(Selector selector) {
  // An empty selector stays an empty block, which callBackBlock then skips.
  if (!selector) return {};
  return [this, selector = std::move(selector)] {
    // Catching here lets callBackBlock go on to empty the pending pair and, when the report came
    // from another thread, release the thread that waits for it.
    try {
      selector(*this);
    } catch (...) {
      // A caller's failure stays with the caller.
    }
  };
}

// Accounts

void KOVSocialUtils::setAccountStore(std::unique_ptr<plat::AccountStore> store) {
  // Null brings back the system store, so accountStore_ can be used without a check after this
  // call.
  accountStore_ = store ? std::move(store) : plat::AccountStore::systemStore();
}

void KOVSocialUtils::setShareFacility(std::optional<bool> present) { shareFacility() = present; }

// Success is reported for a non-empty list and nothing else. A missing facility or an empty list
// ends silently, and a refusal shows the access warning, so a caller must not wait for an answer.
void KOVSocialUtils::readAccounts(Service service, Block success) {
  const BaseUtils& base = BaseUtils::sharedBaseUtils();
  // Gathers what differs between the services, so one path serves all three. The callback copies
  // it; the list pointer stays good because it leads to a member of the shared object.
  struct Kind {
    bool facility;
    const char* type;
    const char* word;
    std::vector<plat::Account>* list;
  };
  const Kind kind = service == Service::Twitter
                        ? Kind{base.canTwitt(), plat::kAccountTypeIdentifierTwitter, "Twitter", &arTwitterAccounts_}
                    : service == Service::Weibo
                        ? Kind{base.canWeibo(), plat::kAccountTypeIdentifierSinaWeibo, "Weibo", &arWeiboAccounts_}
                        : Kind{base.canPlaza(), plat::kAccountTypeIdentifierPlaza, "Plaza", &arPlazaAccounts_};
  // With the override set to true the read goes on even where canTwitt is false; with false it
  // stops for all services.
  if (!shareFacility().value_or(kind.facility)) return;
  // Emptied before asking, so a refusal or an empty answer leaves no accounts from an earlier
  // read.
  kind.list->clear();
  // The answer may come on any thread; the list is kept, and everything
  // shown or reported happens, on the main thread.
  accountStore_->requestAccessToAccountsWithType(kind.type, [this, kind, success = std::move(success)](bool granted) {
    if (!granted) {
      onMainAndWait([&] { notAccessWarning(kind.word); });
      return;
    }
    std::vector<plat::Account> accounts = accountStore_->accountsWithAccountType(kind.type);
    if (accounts.empty()) return;
    onMainAndWait([&] {
      *kind.list = std::move(accounts);
      // The list is filled first, so the caller can read it from within the callback.
      success();
    });
  });
}

void KOVSocialUtils::readTwitterAccountsSuc(Block success) {
  readAccounts(Service::Twitter, reporter(std::move(success)));
}

void KOVSocialUtils::readTwitterAccountsDelegate(Selector success) {
  readAccounts(Service::Twitter, reporter(selectorBlock(std::move(success))));
}

void KOVSocialUtils::readWeiboAccountsSuc(Block success) { readAccounts(Service::Weibo, reporter(std::move(success))); }

void KOVSocialUtils::readWeiboAccountsDelegate(Selector success) {
  readAccounts(Service::Weibo, reporter(selectorBlock(std::move(success))));
}

void KOVSocialUtils::readPlazaAccountsSuc(Block success) { readAccounts(Service::Plaza, reporter(std::move(success))); }

void KOVSocialUtils::readPlazaAccountsDelegate(Selector success) {
  readAccounts(Service::Plaza, reporter(selectorBlock(std::move(success))));
}

// Follow requests

void KOVSocialUtils::setFollowConfig(FollowConfig config) {
  std::lock_guard lock(followConfigMutex());
  followConfigValue() = std::move(config);
}

// Returns a copy made under the lock, so one request takes its host and screen name from the same
// config even if another thread sets a new one meanwhile.
KOVSocialUtils::FollowConfig KOVSocialUtils::followConfig() {
  std::lock_guard lock(followConfigMutex());
  return followConfigValue();
}

namespace {

// Only the status of a follow's answer counts; its body is a few hundred bytes.
constexpr uint64_t kLargestFollowReply = 64 * 1024;

plat::URLRequest followRequest(const plat::Account& account, const std::string& host, const char* path,
                               plat::Value::Dictionary parameters) {
  // The scheme is added here, so the configured host has to come without one.
  std::string url = "https://";
  url.append(host).append(path);
  plat::URLRequest request = NKHTTPRequestSerializer::serializer()->requestWithMethod(
      "POST", std::move(url), plat::Value(std::move(parameters)));
  // The account authorises the request last, when its address and parameters are in place.
  account.authorize(request);
  return request;
}

}  // namespace

plat::URLRequest KOVSocialUtils::twitterFollowRequest(const plat::Account& account) {
  const FollowConfig config = followConfig();
  return followRequest(account, config.twitterHost, kTwitterFollowPath,
                       {{"screen_name", config.twitterScreenName}, {"follow", "true"}});
}

plat::URLRequest KOVSocialUtils::weiboFollowRequest(const plat::Account& account) {
  const FollowConfig config = followConfig();
  return followRequest(account, config.weiboHost, kWeiboFollowPath, {{"screen_name", config.weiboScreenName}});
}

void KOVSocialUtils::follow(Follow service, const plat::Account& account, Block success, Block failure) {
  // Built before the work is queued, so a config set later does not change a follow already under
  // way.
  plat::URLRequest request = service == Follow::Twitter ? twitterFollowRequest(account) : weiboFollowRequest(account);
  // The user waits for the answer, a short status document: a minute at
  // most, however slowly it comes.
  request.setDeadlineInterval(60);
  // The load blocks its thread until the answer or the deadline, so it runs on a background queue
  // to keep the interface alive.
  plat::DispatchQueue::global().async(
      [this, service, request = std::move(request), success = std::move(success), failure = std::move(failure)] {
        plat::URLResponse response;
        // A load that failed had no answer to judge: status 0.
        const int status =
            plat::sendSynchronousRequest(request, &response, nullptr, kLargestFollowReply) ? response.statusCode() : 0;
        const bool twitter = service == Follow::Twitter;
        // Weibo's 400 counts as followed and Twitter's does not: status 400 gives success for the
        // one and failure for the other. Status 0, from a failed load, is a failure for both.
        const bool followed = status == 200 || (!twitter && status == 400);
        // The caller's block runs first, then the alert and the log entry, all in one turn on the
        // main thread, so the caller has updated its own state before the alert shows.
        onMainAndWait([&] {
          if (followed) {
            success();
            KOVAnalyze::logEvent(twitter ? "Twitter_Follow_Successful" : "Weibo_Follow_Successful");
          } else {
            failure();
            networkErSEL();
            KOVAnalyze::logEvent(twitter ? "Twitter_Follow_Failed" : "Weibo_Follow_Failed");
          }
        });
      });
}

void KOVSocialUtils::followTwitter(const plat::Account& account, Block success, Block failure) {
  follow(Follow::Twitter, account, reporter(std::move(success)), reporter(std::move(failure)));
}

// Two wrappings take part: selectorBlock binds the shared object and holds back exceptions, then
// followTwitter adds the reporter.
void KOVSocialUtils::followTwitterWithSelectors(const plat::Account& account, Selector success, Selector failure) {
  followTwitter(account, selectorBlock(std::move(success)), selectorBlock(std::move(failure)));
}

void KOVSocialUtils::followWeibo(const plat::Account& account, Block success, Block failure) {
  follow(Follow::Weibo, account, reporter(std::move(success)), reporter(std::move(failure)));
}

void KOVSocialUtils::followWeiboWithSelectors(const plat::Account& account, Selector success, Selector failure) {
  followWeibo(account, selectorBlock(std::move(success)), selectorBlock(std::move(failure)));
}

// Plaza following

void KOVSocialUtils::setLikeScreenMaker(LikeScreenMaker maker) { likeScreenMaker() = std::move(maker); }

// The account is not used, as the like screen does its own login. The outcome is stored before the
// screen opens, because opening can fail at once and report through it.
void KOVSocialUtils::followPlaza(const plat::Account&, Block success, Block failure) {
  setPendingOutcome(std::move(success), std::move(failure));
  openLikeScreen();
}

void KOVSocialUtils::followPlazaWithSelectors(const plat::Account& account, Selector success, Selector failure) {
  followPlaza(account, selectorBlock(std::move(success)), selectorBlock(std::move(failure)));
}

void KOVSocialUtils::openLikeScreen() {
  std::shared_ptr<plat::UIViewController> screen;
  // The social object passes itself as the delegate, so the screen's like, error and close come
  // back to the plaza methods below. A maker may also return null, which counts as having no
  // screen.
  if (likeScreenMaker()) screen = likeScreenMaker()(*this);
  if (!screen) {
    plat::systemLog("Plaza following: this build has no like screen to follow with");
    reportFailure();
    return;
  }
  plat::UIViewController* over = presenter();
  if (!over) {
    // Nothing to show it over: it could never report, so it fails now.
    reportFailure();
    return;
  }
  over->presentViewController(screen, true);
}

void KOVSocialUtils::plazaDidLike() {
  reportSuccess();
  KOVAnalyze::logEvent("Plaza_Like_Successful");
}

void KOVSocialUtils::plazaDidUnlike() { KOVAnalyze::logEvent("Plaza_UnLike_Successful"); }

// The caller hears of the failure before the network alert appears. The screen itself stays open
// after an error.
void KOVSocialUtils::plazaLikeError() {
  reportFailure();
  onMainAndWait([this] { networkErSEL(); });
  KOVAnalyze::logEvent("Plaza_Like_Fail");
}

// After a like the screen calls this before plazaDidLike, so emptying the pending pair here would
// lose the success. Closing without a like therefore reports neither outcome.
void KOVSocialUtils::plazaViewDidClose() {}

// Sharing

std::optional<std::string> KOVSocialUtils::shareLink(Service service) {
  const DUDIzi& hub = DUDIzi::sharedDUDIzi();
  // Weibo shares the app's own address; Twitter and Plaza both take the Twitter one. The result is
  // empty when the hub has none.
  if (service == Service::Weibo) return hub.APPURL();
  return hub.TwittURL();
}

void KOVSocialUtils::shareUnavailable(Service service) {
  // No share sheet can be made here: the service's "no accounts" alert
  // says so, and neither outcome is reported.
  switch (service) {
    case Service::Twitter:
      KOVAnalyze::logEvent("TweetMe_Click");
      showAlert(kNoTwitterTitle, kNoTwitterMessage);
      break;
    case Service::Plaza:
      KOVAnalyze::logEvent("PlazaMe_Click");
      showAlert(kNoPlazaTitle, kNoPlazaMessage);
      break;
    case Service::Weibo:
      KOVAnalyze::logEvent("WeiboMe_Click");
      showAlert(kNoWeiboTitle, kNoWeiboMessage);
      break;
  }
}

void KOVSocialUtils::tweetMe(const std::string&, Block, Block) { shareUnavailable(Service::Twitter); }
void KOVSocialUtils::tweetMeWithSelectors(const std::string&, Selector, Selector) {
  shareUnavailable(Service::Twitter);
}
void KOVSocialUtils::plazaMe(const std::string&, Block, Block) { shareUnavailable(Service::Plaza); }
void KOVSocialUtils::plazaMeWithSelectors(const std::string&, Selector, Selector) { shareUnavailable(Service::Plaza); }
void KOVSocialUtils::weiboMe(const std::string&, Block, Block) { shareUnavailable(Service::Weibo); }
void KOVSocialUtils::weiboMeWithSelectors(const std::string&, Selector, Selector) { shareUnavailable(Service::Weibo); }

plat::Image KOVSocialUtils::getTADImage() const {
  plat::Image cached = plat::Image::fromFile(plat::homeDirectory() + "/Library/Caches/config/TAD.jpg");
  // A cached picture wins over the bundled one; a cache file that is missing or does not load
  // falls through to the bundle.
  if (cached) return cached;
  return plat::Image::fromFile(plat::Bundle::mainBundle().pathForResource("TAD", "jpg"));
}

// There is room for one pair, shared by the like screen and mail: a new request replaces callbacks
// that have not been reported yet.
void KOVSocialUtils::setPendingOutcome(Block success, Block failure) {
  sucBlock_ = std::move(success);
  failBlock_ = std::move(failure);
}

// Passes a copy, so a callback that starts a new request and sets the pair again does not
// overwrite the function that is still running.
void KOVSocialUtils::reportSuccess() { callBackBlock(Block(sucBlock_)); }

void KOVSocialUtils::reportFailure() { callBackBlock(Block(failBlock_)); }

// The callback runs before the pair is emptied. Both halves go together, so after a failure has
// been reported, a later success from the same screen finds nothing to call.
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
  // A plain reference is enough, as the shared object is not destroyed.
  explicit MailFormDelegate(KOVSocialUtils& social) : social_(social) {}
  void mailComposeControllerDidFinish(plat::MailComposeViewController& controller,
                                      plat::MailComposeResult result) override {
    social_.mailComposeControllerDidFinish(controller, result);
  }

 private:
  KOVSocialUtils& social_;
};

}  // namespace

// The pair is set before the form opens, since the form's result comes back through the delegate
// and has no other way to reach these callbacks.
void KOVSocialUtils::emailMe(const std::string& body, Block success, Block failure) {
  setPendingOutcome(std::move(success), std::move(failure));
  startMail(body);
}

void KOVSocialUtils::emailMeWithSelectors(const std::string& body, Selector success, Selector failure) {
  setPendingOutcome(selectorBlock(std::move(success)), selectorBlock(std::move(failure)));
  startMail(body);
}

void KOVSocialUtils::startMail(const std::string& body) {
  // Without a mail account the user gets a tip in place of the form, and neither outcome is
  // reported.
  if (!plat::MailComposeViewController::canSendMail()) {
    cannotSendMail();
    return;
  }
  KOVAnalyze::logEvent(kEmailMeClick);
  auto form = std::make_shared<plat::MailComposeViewController>();
  form->setSubject(DUDIzi::sharedDUDIzi().TellFriendTitle().value_or(""));
  form->setMessageBody(body, false);
  // Made once and kept as a member: the form's weak hold would not keep it alive after this method
  // returns.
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
      // The caller is told first and the alert follows, as with a failed like.
      reportFailure();
      onMainAndWait([this] { networkErSEL(); });
      break;
    case plat::MailComposeResult::Sent:
      KOVAnalyze::logEvent(kEmailMeSend);
      reportSuccess();
      break;
    // Cancelling or saving a draft is neither success nor failure: nothing is logged or reported,
    // and the pending pair stays until the next report or request.
    case plat::MailComposeResult::Cancelled:
    case plat::MailComposeResult::Saved:
      break;
  }
  // Reached for all four results, so the form closes even when nothing is reported, and after the
  // callback where there is one.
  controller.dismissViewController(true);
}
