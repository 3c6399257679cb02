#pragma once
// Plaza: the older single-object interface to the social network, beside
// the session-based client. Made with an application id, it logs in, keeps
// an access token with its expiry, extends that token once a day, sends
// Graph API and REST requests that report to legacy request delegates, and
// shows web dialogs (frictionless app requests among them), all through a
// PZSession and the web dialog classes. It reports to its session delegate.
//
// The token and its expiry live in the facade's manual token cache, the
// one place that holds them: the facade's accessToken/expirationDate read
// and write it, and its observers hear each change the cache makes (also
// those the session makes) before and after, key by key. A token set from
// outside (the daily extension's too) makes the next request rebuild the
// session around it.
//
// A login ("oauth") dialog shown through dialog() reports to the facade
// itself, not to the delegate given: a token it brings that differs from
// the held one is stored like one set from outside, so the facade is
// logged in with it when it tells pzDidLogin.
//
// Main thread. Made with create(): dialogs hold the facade as their login
// delegate without keeping it alive.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/Observable.h"
#include "foundation/Value.h"
#include "plaza/core/PZDialogServices.h"
#include "plaza/core/PZRequest.h"

class PZDialogDelegate;
class PZFrictionlessRequestSettings;
class PZSession;
class PZSessionDelegate;
class PZSessionManualTokenCachingStrategy;

// Hears the facade's "accessToken" and "expirationDate" change.
class PlazaObserver {
 public:
  virtual ~PlazaObserver() = default;
  virtual void plazaWillChangeValueForKey(std::string_view /*key*/) {}
  virtual void plazaDidChangeValueForKey(std::string_view /*key*/) {}
};

class Plaza : public std::enable_shared_from_this<Plaza>, public PZRequestDelegate, public PZLoginDialogDelegate {
 public:
  using Date = plat::Value::Date;
  using Permissions = std::vector<std::string>;

  static constexpr const char* kExtendTokenMethod = "auth.extendSSOAccessToken";
  static constexpr const char* kFormerRecipientsPath = "me/apprequestformerrecipients";

  // The session delegate is not kept alive. No session exists until
  // authorize() or a token set from outside meets a request.
  static std::shared_ptr<Plaza> create(std::string appId, std::weak_ptr<PZSessionDelegate> delegate);
  static std::shared_ptr<Plaza> create(std::string appId, std::optional<std::string> urlSchemeSuffix,
                                       std::weak_ptr<PZSessionDelegate> delegate);
  ~Plaza() override;
  Plaza(const Plaza&) = delete;
  Plaza& operator=(const Plaza&) = delete;

  // Logging in and out.
  void authorize(const Permissions& permissions);
  bool handleOpenURL(const std::string& url);
  void logout();
  // Also tells the given delegate, when it is not the session delegate.
  void logout(const std::shared_ptr<PZSessionDelegate>& delegate);
  // Closes the session and forgets the token, the dialog cookies and the
  // frictionless recipients.
  void invalidateSession();
  // A token and an expiry strictly later than now.
  bool isSessionValid() const;

  // The daily extension: due when the session is valid and 24 whole hours
  // have passed since the token was last updated; one request at a time.
  void extendAccessToken();
  void extendAccessTokenIfNeeded();
  bool shouldExtendAccessToken() const;

  // Requests. Each rebuilds the session first when the token was set from
  // outside, extends the token when due, and starts the request on the
  // session with the caller's delegate (not kept alive). requestWithParams
  // takes "method" (a string) out of the caller's parameters; without it
  // it logs a developer error and returns none.
  std::shared_ptr<PZRequest> requestWithParams(PZRequest::Parameters& params, PZRequestDelegate* delegate);
  std::shared_ptr<PZRequest> requestWithMethodName(const std::string& methodName, PZRequest::Parameters params,
                                                   const std::string& httpMethod, PZRequestDelegate* delegate);
  std::shared_ptr<PZRequest> requestWithGraphPath(const std::string& graphPath, PZRequestDelegate* delegate);
  std::shared_ptr<PZRequest> requestWithGraphPath(const std::string& graphPath, PZRequest::Parameters params,
                                                  PZRequestDelegate* delegate);
  std::shared_ptr<PZRequest> requestWithGraphPath(const std::string& graphPath, PZRequest::Parameters params,
                                                  const std::string& httpMethod, PZRequestDelegate* delegate);
  // Rebuilds the session when the token was set from outside since the
  // last rebuild.
  void updateSessionIfTokenUpdated();

  // Web dialogs. The caller's parameters gain the dialog's own (in place).
  // "oauth" is a login dialog reporting to the facade; any other is a web
  // dialog reporting to the given delegate (not kept alive).
  void dialog(const std::string& action, std::weak_ptr<PZDialogDelegate> delegate);
  void dialog(const std::string& action, plat::Value::Dictionary& params, std::weak_ptr<PZDialogDelegate> delegate);
  // The last dialog shown.
  const std::shared_ptr<PZDialog>& pzDialog() const { return pzDialog_; }

  // "pz<app id><suffix>://authorize".
  std::string getOwnBaseUrl() const;
  // The query's pieces with a value: the key as it is, the value
  // percent-decoded; a later key replaces an earlier one.
  static std::map<std::string, std::string> parseURLParams(std::string_view query);

  // Frictionless requests, through the facade's settings.
  bool isFrictionlessRequestsEnabled() const;
  void enableFrictionlessRequests();
  void reloadFrictionlessRecipientCache();
  bool isFrictionlessEnabledForRecipient(std::string_view recipient) const;
  bool isFrictionlessEnabledForRecipients(const plat::Value::Array& recipients) const;
  const std::shared_ptr<PZFrictionlessRequestSettings>& frictionlessRequestSettings() const {
    return frictionlessRequestSettings_;
  }

  // The token and its expiry, in the token cache. Setting either marks the
  // token as set from outside (hasUpdatedAccessToken).
  std::optional<std::string> accessToken() const;
  void setAccessToken(std::optional<std::string> token);
  std::optional<Date> expirationDate() const;
  void setExpirationDate(std::optional<Date> date);
  bool hasUpdatedAccessToken() const { return hasUpdatedAccessToken_; }
  void setHasUpdatedAccessToken(bool updated) { hasUpdatedAccessToken_ = updated; }
  // Not owned; an observer removes itself before it goes.
  void addObserver(PlazaObserver* observer);
  void removeObserver(PlazaObserver* observer);

  std::shared_ptr<PZSessionDelegate> sessionDelegate() const { return sessionDelegate_.lock(); }
  void setSessionDelegate(std::weak_ptr<PZSessionDelegate> delegate) { sessionDelegate_ = std::move(delegate); }
  const std::shared_ptr<PZSession>& session() const { return session_; }
  const std::shared_ptr<PZSessionManualTokenCachingStrategy>& tokenCaching() const { return tokenCaching_; }
  const std::string& appId() const { return appId_; }
  const std::optional<std::string>& urlSchemeSuffix() const { return urlSchemeSuffix_; }
  bool isExtendingAccessToken() const { return isExtendingAccessToken_; }
  Date lastAccessTokenUpdate() const { return lastAccessTokenUpdate_; }
  // Declared for requests whose end would be watched; nothing fills it.
  const std::set<std::shared_ptr<PZRequest>>& requests() const { return requests_; }

  // The login dialog's delegate.
  void pzDialogLogin(const std::string& accessToken, const std::optional<Date>& expirationDate,
                     const std::map<std::string, std::string>& params) override;
  void pzDialogNotLogin(bool cancelled) override;

  // The extension request's delegate.
  uint32_t respondsTo() const override;
  void requestDidLoad(PZRequest& request, const plat::Value& result) override;
  void requestDidFailWithError(PZRequest& request, const plat::Error& error) override;

 private:
  Plaza(std::string appId, std::optional<std::string> urlSchemeSuffix, std::weak_ptr<PZSessionDelegate> delegate);
  void relayChanges();
  std::shared_ptr<PZRequest> startRequest(std::shared_ptr<PZRequest> request, PZRequestDelegate* delegate);
  void closeSession();

  std::weak_ptr<PZSessionDelegate> sessionDelegate_;
  std::set<std::shared_ptr<PZRequest>> requests_;
  std::shared_ptr<PZSession> session_;
  std::shared_ptr<PZSessionManualTokenCachingStrategy> tokenCaching_;
  std::shared_ptr<PZDialog> pzDialog_;
  std::string appId_;
  std::optional<std::string> urlSchemeSuffix_;
  bool isExtendingAccessToken_ = false;
  std::weak_ptr<PZRequest> requestExtendingAccessToken_;
  Date lastAccessTokenUpdate_;
  std::shared_ptr<PZFrictionlessRequestSettings> frictionlessRequestSettings_;
  bool hasUpdatedAccessToken_ = false;
  std::vector<PlazaObserver*> observers_;
  plat::ObserverList::Token tokenObservation_ = 0;
  plat::ObserverList::Token expiryObservation_ = 0;
};
