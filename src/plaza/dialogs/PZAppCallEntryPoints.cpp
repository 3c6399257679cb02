// PZAppCallRecord's entry points: opened URLs, activations and the deferred
// app link.
#include <cmath>
#include <string_view>

#include "foundation/DispatchQueue.h"
#include "foundation/URLOpener.h"
#include "foundation/UserDefaults.h"
#include "plaza/core/PZAppEvents.h"
#include "plaza/core/PZConstants.h"
#include "plaza/core/PZGraphObject.h"
#include "plaza/core/PZRequest.h"
#include "plaza/core/PZSession.h"
#include "plaza/core/PZSessionUtility.h"
#include "plaza/core/PZSettings.h"
#include "plaza/core/PZUtility.h"
#include "plaza/dialogs/PZAppCallRecord.h"
#include "plaza/dialogs/PZNativeAppBridge.h"

namespace {

// The application ID follows this prefix with no separator, so ID "123" gives a key ending in
// "lastDeferredAppLink123". Changing the text would make installations that already fetched their
// link fetch it again.
constexpr const char* kDeferredAppLinkKeyPrefix = "invalid.plaza.sdk:lastDeferredAppLink";

// The installed bridge; the native one, made and installed, when there is
// none yet.
std::shared_ptr<PZAppBridge> bridge() {
  if (auto installed = PZAppBridge::sharedInstance()) return installed;
  return PZNativeAppBridge::sharedInstance();
}

// "e2e" of a web login: the dialog's start time, completed with its close.
void logWebLoginCompletion(const PZUtility::Params& params) {
  // Runs for URLs the bridge declined, so most of the work is in filtering: without an "e2e"
  // parameter that decodes to an object, no event is logged.
  auto e2e = params.find("e2e");
  if (e2e == params.end()) return;
  auto object = PZUtility::simpleJSONDecode(e2e->second);
  if (!object || !object->isDictionary()) return;
  // Added to the decoded object itself, so the times the dialog put there are sent together with
  // this one.
  object->set("close", static_cast<double>(std::llround(static_cast<double>(PZUtility::currentTimeInMilliseconds()))));
  PZAppEvents::logImplicitEvent(
      "pz_dialogs_web_login_dialog_complete", std::nullopt,
      plat::Value(plat::Value::Dictionary{{"pz_web_login_e2e", PZUtility::simpleJSONEncode(*object).value_or("")},
                                          {"app_id", PZSettings::defaultAppID().value_or("")}}),
      nullptr);
}

// Looser than a plain string lookup, because replies may carry times as numbers: the integer 1400
// becomes "1400", and other numbers take their JSON text. Integers are tested first so that they
// get plain digits. A value of another kind, or a container that is no dictionary, gives none.
std::optional<std::string> stringIn(const plat::Value& dictionary, std::string_view key) {
  const plat::Value* value = dictionary.isDictionary() ? dictionary.find(key) : nullptr;
  if (!value) return std::nullopt;
  if (value->isString()) return value->stringValue();
  if (value->isInteger()) return std::to_string(value->integerValue());
  if (value->isNumber()) return PZUtility::simpleJSONEncode(*value);
  return std::nullopt;
}

// The token of the Plaza app's login answer ("auth3"), if it holds one.
std::optional<PZAccessTokenData> tokenOfLoginReply(const PZDialogsDataRecord& data) {
  // Absent results become an empty value, which the lookups below treat as holding nothing, so no
  // separate check is needed.
  const plat::Value results = data.results().value_or(plat::Value());
  // Stays unset when the reply has no permission list, which keeps "not told" apart from an empty
  // list; entries that are not strings are dropped.
  std::optional<PZAccessTokenData::Permissions> permissions;
  if (const plat::Value* list = results.isDictionary() ? results.find("permissions") : nullptr; list && list->isArray()) {
    permissions.emplace();
    for (const plat::Value& permission : list->arrayValue()) {
      if (permission.isString()) permissions->push_back(permission.stringValue());
    }
  }
  return PZAccessTokenData::createTokenFromString(
      stringIn(results, "access_token"), std::move(permissions),
      PZUtility::expirationDateFromExpirationUnixTimeString(stringIn(results, "expires")), PZSessionLoginTypePlazaApp,
      std::nullopt);
}

// What the bridge hands back: the Plaza app's login answers open the
// session; anything else goes to the caller's fallback handler.
PZAppBridge::FallbackHandler loginAwareFallback(std::shared_ptr<PZSession> session,
                                                PZAppCallRecord::FallbackHandler fallback) {
  // Both captures are held by value because the bridge may call this long after handleOpenURL has
  // returned. A null session is allowed: tryOpenSession then picks the active one.
  return [session = std::move(session), fallback = std::move(fallback)](const std::shared_ptr<PZAppCall>& appCall) {
    auto call = std::dynamic_pointer_cast<PZAppCallRecord>(appCall);
    if (!call) return;
    const auto& data = call->dialogsData();
    if (!data || data->method() != "auth3") {
      if (fallback) fallback(call);
      return;
    }
    const std::optional<PZAccessTokenData> token = tokenOfLoginReply(*data);
    // The order decides who hears the token. The session gets it first, and the fallback handler
    // sees it only when the session did not open with it.
    if (PZAppCallRecord::tryOpenSession(session, token)) return;
    // False here means there was no token, since invokeHandler returns true for any token, even
    // without a handler. The error below is therefore sent only for a login that brought none.
    if (PZAppCallRecord::invokeHandler(fallback, token, std::nullopt)) return;
    plat::Value info = plat::Value::Dictionary{};
    // The call's own error is optional; without it the login failure is still reported, with empty
    // info.
    if (const auto& error = call->error()) {
      info.set("inner_error_object", PZSession::sdkSurfacedErrorForNativeLoginError(*error).toValue());
    }
    PZAppCallRecord::invokeHandler(fallback, plat::Error(PZSDKDomain, PZErrorLoginFailedCode, std::move(info)));
  };
}

// "<link>&pz_click_time_utc=<time>", or "?" when the link has no query.
std::string withClickTime(const std::string& link, const std::string& clickTime) {
  const auto hash = link.find('#');
  const bool hasQuery = link.substr(0, hash).find('?') != std::string::npos;
  std::string url = link;
  url.append(hasQuery ? "&" : "?").append("pz_click_time_utc=").append(clickTime);
  return url;
}

}  // namespace

bool PZAppCallRecord::handleOpenURL(const std::string& url, const std::string& sourceApplication,
                                    const std::shared_ptr<PZSession>& session, FallbackHandler fallbackHandler) {
  // The bridge below receives the session as the caller gave it, possibly null, while the login
  // fallback and the later steps use this resolved one.
  const std::shared_ptr<PZSession> target = session ? session : PZSession::activeSessionIfExists();
  if (bridge()->handleOpenURL(url, sourceApplication, session, loginAwareFallback(target, fallbackHandler))) {
    return true;
  }
  // Logged before the session sees the URL, because the session may claim it and end the method on
  // the next line.
  logWebLoginCompletion(PZUtility::queryParamsDictionaryFromPZURL(url));
  if (target && target->handleOpenURL(url)) return true;
  // Made ahead of the login check because both outcomes use it: a login response opens the session
  // with it, and any other URL passes it to the fallback handler.
  const std::optional<PZAccessTokenData> token = PZAccessTokenData::createTokenFromPlazaURL(
      url, PZSettings::defaultAppID(), PZSettings::defaultUrlSchemeSuffix());
  if (PZSessionUtility::isOpenSessionResponseURL(url) && tryOpenSession(target, token)) return true;
  // With neither a token nor valid link data this is false, which tells the host program that the
  // URL was not taken.
  return invokeHandler(fallbackHandler, token, PZAppLinkData::createFromURL(url));
}

void PZAppCallRecord::handleDidBecomeActive() { handleDidBecomeActiveWithSession(nullptr); }

void PZAppCallRecord::handleDidBecomeActiveWithSession(const std::shared_ptr<PZSession>& session) {
  bridge()->handleDidBecomeActive();
  if (session) session->handleDidBecomeActive();
  // The comparison keeps a session that is both given and active from being told twice. With no
  // session given, the active one is still told.
  if (auto active = PZSession::activeSessionIfExists(); active && active != session) active->handleDidBecomeActive();
}

// A false result has two causes: no token, or a session that did not open with the one given.
bool PZAppCallRecord::tryOpenSession(std::shared_ptr<PZSession> session, const std::optional<PZAccessTokenData>& token) {
  if (!token) return false;
  if (!session) session = PZSession::activeSession();
  // Only the active session is replaced when closed. A closed session that the caller passed and
  // that is not the active one is used as it is, and the active one stays in place.
  if (session == PZSession::activeSessionIfExists() &&
      (session->state() == PZSessionStateClosed || session->state() == PZSessionStateClosedLoginFailed)) {
    session = PZSession::create();
    // Installed before it is opened, so code that looks up the active session during the opening
    // finds this one.
    PZSession::setActiveSession(session);
  }
  return session->openFromAccessTokenData(token, nullptr, false);
}

bool PZAppCallRecord::invokeHandler(const FallbackHandler& handler, const std::optional<PZAccessTokenData>& token,
                                    std::optional<PZAppLinkData> appLinkData) {
  // The result tells whether the URL held anything, not whether someone listened; handleOpenURL
  // returns it as its own answer.
  if (!token && !appLinkData) return false;
  if (!handler) return true;
  auto call = create();
  // A program whose Plaza URL scheme is not registered gets no call.
  if (!call) return true;
  // The call gets its own copy, as the caller's token is only borrowed for the length of this
  // method.
  if (token) call->setAccessTokenData(std::make_shared<PZAccessTokenData>(*token));
  call->setAppLinkData(std::move(appLinkData));
  handler(call);
  return true;
}

// Like the overload above, it drops the report when create gives no call, but it has no result to
// return.
void PZAppCallRecord::invokeHandler(const FallbackHandler& handler, const plat::Error& error) {
  if (!handler) return;
  auto call = create();
  if (!call) return;
  call->setError(error);
  handler(call);
}

std::string PZAppCallRecord::deferredAppLinkKey(const std::string& appID) {
  std::string key = kDeferredAppLinkKeyPrefix;
  return key.append(appID);
}

void PZAppCallRecord::openDeferredAppLink(ErrorHandler handler) {
  // Shared by every path that ends without opening a link. The handler is always queued, so it
  // never runs inside openDeferredAppLink, even when the key is already present.
  auto answer = [handler](std::optional<plat::Error> error) {
    if (!handler) return;
    plat::DispatchQueue::main().async([handler, error = std::move(error)] { handler(error); });
  };
  const std::string appID = PZSettings::defaultAppID().value_or("");
  const std::string key = deferredAppLinkKey(appID);
  // Presence alone counts; the stored date is not read here.
  if (!plat::UserDefaults::standardUserDefaults().objectForKey(key).isNull()) return answer(std::nullopt);

  auto parameters = PZGraphObject::graphObject();
  parameters->setObject(plat::Value("DEFERRED_APP_LINK"), "event");
  // Each identifier is sent only when there is one, so its key is left out instead of being sent
  // empty.
  if (auto attribution = PZUtility::attributionID()) parameters->setObject(plat::Value(*attribution), "attribution");
  if (auto advertiser = PZUtility::advertiserID()) parameters->setObject(plat::Value(*advertiser), "advertiser_id");
  PZUtility::updateParametersWithEventUsageLimitsAndBundleInfo(*parameters);
  std::string path = appID;
  path.append("/activities");
  auto request = PZRequest::createForPost(nullptr, path, parameters);
  // The key and the answer are copied into the block because it outlives this call.
  request->startWithCompletionHandler([key, answer](const std::shared_ptr<PZRequestConnection>&,
                                                    const PZGraphObject::Ptr& result,
                                                    const std::optional<plat::Error>& error) {
    // Returns before the key is written, which is what lets a failed request be repeated.
    if (error) return answer(error);
    auto& defaults = plat::UserDefaults::standardUserDefaults();
    // Written before the reply is examined, so a reply without a link, or with one that cannot be
    // opened, also settles the matter for this application ID.
    defaults.setObject(plat::Value(PZUtility::currentDate()), key);
    defaults.synchronize();
    const plat::Value reply = result ? result->toValue() : plat::Value();
    const std::optional<std::string> link = stringIn(reply, "applink_url");
    if (!link) return answer(std::nullopt);
    std::string url = *link;
    // The time may arrive as a number, since stringIn turns it into text. appCallFromURL later
    // reads the same parameter when the opened link comes back.
    if (auto clickTime = stringIn(reply, "click_time")) url = withClickTime(url, *clickTime);
    const plat::URLOpener& opener = plat::URLOpener::shared();
    // When the link is opened the handler is not called at all; a caller must not wait for it as a
    // sign of completion.
    if (opener.canOpenURL(url)) {
      opener.openURL(url);
      return;
    }
    answer(std::nullopt);
  });
}
