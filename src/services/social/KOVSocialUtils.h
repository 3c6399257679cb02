#pragma once
// The library's one social object: the availability and warning alerts,
// the store's rating page, the FAQ and what's-new pages in the library's
// web page, and the one pending outcome of a caller. There are no share
// sheets on this system, so every availability question answers false
// after its alert. Main thread, except the outcome reports, which other
// threads hand to the main thread and wait for.

#include <functional>
#include <memory>
#include <string>

namespace plat {
class MailComposeDelegate;
class MailComposeViewController;
enum class MailComposeResult;
class UIViewController;
}  // namespace plat
class KOVPlazaSession;

class KOVSocialUtils {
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

  // The Plaza login session; made, opened and dropped by the like screen.
  const std::shared_ptr<KOVPlazaSession>& pzSession() const { return pzSession_; }
  void setPzSession(std::shared_ptr<KOVPlazaSession> session) { pzSession_ = std::move(session); }

  // Mail.
  static constexpr const char* kCannotSendMailMessage = "Please config your email account in system settings first.";
  // A caller's method bound to its target, the selector form of an
  // outcome: called with this object; nothing once the target is gone.
  using Callback = std::function<void(KOVSocialUtils&)>;
  template <class T>
  static Callback bindSelector(const std::shared_ptr<T>& target, void (T::*selector)(KOVSocialUtils&)) {
    if (!target || !selector) return {};
    return [weak = std::weak_ptr<T>(target), selector](KOVSocialUtils& self) {
      if (std::shared_ptr<T> alive = weak.lock()) (alive.get()->*selector)(self);
    };
  }
  // Calls the selector (when given) on the main thread, waiting; an
  // exception it throws is swallowed.
  void callSelectorCallback(const Callback& selector);

  // The mail form over the presenter, with the hub's tell-a-friend title as
  // subject and the text as plain body; the outcome becomes the pending
  // one: success when the mail went out, failure when sending failed (also
  // the network error alert). Where mail cannot go out, the tip alert
  // saying so, and no outcome.
  void emailMe(const std::string& body, Block success, Block failure);
  template <class T>
  void emailMe(const std::string& body, const std::shared_ptr<T>& delegate, void (T::*sucSEL)(KOVSocialUtils&),
               void (T::*cancelSEL)(KOVSocialUtils&)) {
    emailMeWithSelectors(body, bindSelector(delegate, sucSEL), bindSelector(delegate, cancelSEL));
  }
  void emailMeWithSelectors(const std::string& body, Callback success, Callback failure);
  void cannotSendMail();
  // The form is done: "sent" reports success, "failed" failure and the
  // network error alert, "cancelled" and "saved" nothing; the form goes.
  void mailComposeControllerDidFinish(plat::MailComposeViewController& controller, plat::MailComposeResult result);

 private:
  KOVSocialUtils() = default;
  void showPage(plat::UIViewController* presenter, const char* event, bool faq);

  Block sucBlock_, failBlock_;
  std::shared_ptr<KOVPlazaSession> pzSession_;

  void startMail(const std::string& body);
  std::shared_ptr<plat::MailComposeDelegate> mailDelegate_;
};
