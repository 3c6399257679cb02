#pragma once
// The library's one social object: the availability and warning alerts,
// the store's rating page, the FAQ and what's-new pages in the library's
// web page, and the one pending outcome of a caller. There are no share
// sheets on this system, so every availability question answers false
// after its alert. Main thread, except the outcome reports, which other
// threads hand to the main thread and wait for.
//
// It also reads the system accounts, follows the maker on the micro-blog
// services (a request to their API hosts) and on Plaza (the like screen),
// and shares the program (no sheets here: the "no accounts" alert).

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/AccountStore.h"
#include "services/social/KOVPZLikeViewControllerDelegate.h"

namespace plat {
class MailComposeDelegate;
class MailComposeViewController;
enum class MailComposeResult;
class UIViewController;
}  // namespace plat
class KOVPlazaSession;
namespace plat {
class Image;
}  // namespace plat

class KOVSocialUtils : public KOVPZLikeViewControllerDelegate {
 public:
  using Block = std::function<void()>;

  static constexpr const char* kNoTwitterTitle = "No Twitter Accounts";
  static constexpr const char* kNoTwitterMessage =
      "There are no Twitter accounts configured. You can add or create a Twitter account in Settings";
  static constexpr const char* kNoPlazaTitle = "No Plaza Accounts";
  static constexpr const char* kNoPlazaMessage =
      "There are no Plaza accounts configured. You can add or create a Plaza account in Settings";
  static constexpr const char* kNoWeiboTitle = "No Weibo Accounts";
  static constexpr const char* kNoWeiboMessage =
      "There are no Sina Weibo accounts configured. You can add or create a Weibo account in Settings";
  static constexpr const char* kNetworkErrorTitle = "Network Error";
  static constexpr const char* kNetworkErrorMessage =
      "Connection error.\n Please check your internet connection, or re-login your social account in your System "
      "Settings, and try it again.";

  static KOVSocialUtils& sharedSocialUtils();

  // The about screen shown now, if any: sheets and screens go over it,
  // else over the root controller. The about screen fills this in.
  static void setCurrentAboutScreenLookup(std::function<plat::UIViewController*()> lookup);
  plat::UIViewController* presenter() const;

  // Whether the service can take a share now; when not (always, here) an
  // alert with one "OK" button says so.
  bool availableForTwitter();
  bool availableForPlaza();
  bool availableForWeibo();

  // Alerts.
  void notAccessWarning(const std::string& serviceWord);
  void networkErSEL();

  // The store's page of the program: the review page below system 7.0,
  // the app page from it on; opened through the URL opener.
  void rate();
  std::string rateURL() const;
  static void setStoreHosts(std::string reviewHost, std::string appPageHost);

  // The hub's FAQ or what's-new page in the library's web page, over the
  // presenter given, else the root controller.
  void doShowFAQs(plat::UIViewController* presenter);
  void doShowWhatsNew(plat::UIViewController* presenter);

  // The one pending outcome. Setting one replaces what was pending.
  void setPendingOutcome(Block success, Block failure);
  // Runs the pending success or failure on the main thread (waiting for
  // it when called elsewhere), then clears the pending outcome.
  void reportSuccess();
  void reportFailure();
  // Calls the block (when given) on the main thread, waiting, and then
  // clears the pending outcome in every case.
  void callBackBlock(const Block& block);

  // The selector form of an outcome: a caller's method bound to its
  // target, called with this object (on the main thread, waiting; an
  // exception it throws is swallowed); nothing once the target is gone.
  using Selector = std::function<void(KOVSocialUtils&)>;

  // The system accounts, asked of the account store (the system's, which
  // holds none, unless another was put in its place).
  plat::AccountStore& accountStore() const { return *accountStore_; }
  void setAccountStore(std::unique_ptr<plat::AccountStore> store);
  // Whether the system's share facility is there, which reading accounts
  // asks first: BaseUtils' answer (never, here) unless set otherwise.
  static void setShareFacility(std::optional<bool> present);

  // Reads the service's accounts: only where the share facility is, and
  // then the list read last is emptied first. Access refused shows the
  // access warning and reports nothing; no account reports nothing; else
  // the list is kept and success reported. The store may answer on any
  // thread.
  void readTwitterAccountsSuc(Block success);
  void readTwitterAccountsDelegate(Selector success);
  void readWeiboAccountsSuc(Block success);
  void readWeiboAccountsDelegate(Selector success);
  void readPlazaAccountsSuc(Block success);
  void readPlazaAccountsDelegate(Selector success);
  const std::vector<plat::Account>& arTwitterAccounts() const { return arTwitterAccounts_; }
  const std::vector<plat::Account>& arWeiboAccounts() const { return arWeiboAccounts_; }
  const std::vector<plat::Account>& arPlazaAccounts() const { return arPlazaAccounts_; }
  void setArTwitterAccounts(std::vector<plat::Account> accounts) { arTwitterAccounts_ = std::move(accounts); }
  void setArWeiboAccounts(std::vector<plat::Account> accounts) { arWeiboAccounts_ = std::move(accounts); }
  void setArPlazaAccounts(std::vector<plat::Account> accounts) { arPlazaAccounts_ = std::move(accounts); }

  // Where the follow requests go and whom they follow.
  struct FollowConfig {
    std::string twitterHost = "twitter-api.zelvo.net";
    std::string weiboHost = "weibo-api.zelvo.net";
    std::string twitterScreenName = "zelvo";
    std::string weiboScreenName = "zelvo";
  };
  static void setFollowConfig(FollowConfig config);
  static FollowConfig followConfig();

  // A follow request for the account: a form POST to the service's API
  // host with the account's authorization. A Twitter follow succeeds on
  // status 200 only, a Weibo follow on 200 or 400 (already following); no
  // answer counts as 0. A failure also shows the network error alert.
  // The outcome goes with the request (nothing pending) and is reported on
  // the main thread, which the answer waits for.
  void followTwitter(const plat::Account& account, Block success, Block failure);
  void followTwitterWithSelectors(const plat::Account& account, Selector success, Selector failure);
  void followWeibo(const plat::Account& account, Block success, Block failure);
  void followWeiboWithSelectors(const plat::Account& account, Selector success, Selector failure);
  static constexpr const char* kTwitterFollowPath = "/1.1/friendships/create.json";
  static constexpr const char* kWeiboFollowPath = "/2/friendships/create.json";
  // The request a follow goes as.
  static plat::URLRequest twitterFollowRequest(const plat::Account& account);
  static plat::URLRequest weiboFollowRequest(const plat::Account& account);

  // Plaza following: the like screen over the presenter, this object its
  // delegate, the outcome pending until it likes or fails. Without a like
  // screen (none is registered yet), or nothing to show it over, the
  // failure is reported at once.
  void followPlaza(const plat::Account& account, Block success, Block failure);
  void followPlazaWithSelectors(const plat::Account& account, Selector success, Selector failure);
  // Makes the like screen with its delegate; the like screen registers it.
  using LikeScreenMaker =
      std::function<std::shared_ptr<plat::UIViewController>(KOVPZLikeViewControllerDelegate& delegate)>;
  static void setLikeScreenMaker(LikeScreenMaker maker);
  void plazaDidLike() override;
  void plazaDidUnlike() override;
  void plazaLikeError() override;
  void plazaViewDidClose() override;

  // Sharing the program. There are no share sheets here: each logs its
  // click and shows the service's "no accounts" alert; nothing is reported.
  void tweetMe(const std::string& text, Block success, Block cancel);
  void tweetMeWithSelectors(const std::string& text, Selector success, Selector cancel);
  void plazaMe(const std::string& text, Block success, Block cancel);
  void plazaMeWithSelectors(const std::string& text, Selector success, Selector cancel);
  void weiboMe(const std::string& text, Block success, Block cancel);
  void weiboMeWithSelectors(const std::string& text, Selector success, Selector cancel);
  // The link a share carries: the hub's TwittURL for Twitter and Plaza,
  // its APPURL for Weibo.
  enum class Service { Twitter, Plaza, Weibo };
  static std::optional<std::string> shareLink(Service service);
  // The share image: "TAD.jpg" of the configuration cache when it loads,
  // else the bundle's.
  plat::Image getTADImage() const;

  // The Plaza login session; made, opened and dropped by the like screen.
  const std::shared_ptr<KOVPlazaSession>& pzSession() const { return pzSession_; }
  void setPzSession(std::shared_ptr<KOVPlazaSession> session) { pzSession_ = std::move(session); }

  // Mail.
  static constexpr const char* kCannotSendMailMessage = "Please config your email account in system settings first.";
  // The mail form over the presenter, with the hub's tell-a-friend title as
  // subject and the text as plain body; the outcome becomes the pending
  // one: success when the mail went out, failure when sending failed (also
  // the network error alert). Where mail cannot go out, the tip alert
  // saying so, and no outcome.
  void emailMe(const std::string& body, Block success, Block failure);
  void emailMeWithSelectors(const std::string& body, Selector success, Selector failure);
  void cannotSendMail();
  // The form is done: "sent" reports success, "failed" failure and the
  // network error alert, "cancelled" and "saved" nothing; the form goes.
  void mailComposeControllerDidFinish(plat::MailComposeViewController& controller, plat::MailComposeResult result);

 private:
  KOVSocialUtils() = default;
  void showPage(plat::UIViewController* presenter, const char* event, bool faq);

  enum class Follow { Twitter, Weibo };
  void follow(Follow service, const plat::Account& account, Block success, Block failure);
  void readAccounts(Service service, Block success);
  void shareUnavailable(Service service);
  void openLikeScreen();
  // A selector as a block: run through callBackBlock it is called on the
  // main thread, its exception swallowed.
  Block selectorBlock(Selector selector);
  // An outcome carried with an operation, reported through callBackBlock.
  Block reporter(Block block);

  std::unique_ptr<plat::AccountStore> accountStore_ = plat::AccountStore::systemStore();
  std::vector<plat::Account> arTwitterAccounts_, arWeiboAccounts_, arPlazaAccounts_;

  Block sucBlock_, failBlock_;
  std::shared_ptr<KOVPlazaSession> pzSession_;

  void startMail(const std::string& body);
  std::shared_ptr<plat::MailComposeDelegate> mailDelegate_;
};
