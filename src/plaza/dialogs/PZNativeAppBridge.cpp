/*
 * Turns dialog calls into app URLs and matches the URLs that come back to the calls still waiting.
 * A dispatch is posted to the main queue, encoded to JSON, recorded under its call ID and then
 * opened; a reply is checked for scheme, sender and form, opened if sealed, and matched by its
 * "action_id". The two maps of waiting calls and callbacks are filled and emptied together, and an
 * entry goes before its handler runs. Replies must be handled before handleDidBecomeActive, which
 * cancels whatever is still waiting.
 */
#include "plaza/dialogs/PZNativeAppBridge.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

#include "foundation/Bundle.h"
#include "foundation/DispatchQueue.h"
#include "foundation/Exception.h"
#include "foundation/Json.h"
#include "foundation/URLOpener.h"
#include "foundation/UserDefaults.h"
#include "plaza/core/PZConstants.h"
#include "plaza/core/PZSession.h"
#include "plaza/core/PZSettings.h"
#include "plaza/core/PZUtility.h"
#include "plaza/dialogs/PZAppBridgeScheme.h"
#include "plaza/dialogs/PZCrypto.h"

namespace {

// Used when the client state, the bridge arguments or the method arguments cannot be written as
// JSON.
constexpr const char* kMessageA =
    "Unable to present native dialog due to error processing arguments. The protocol used to communicate with the "
    "Plaza application requires arguments to be translated to JSON, which failed. Check the arguments and "
    "clientState to assure that they are well-formed.";
constexpr const char* kMessageB = "Failed to open native dialog. Please ensure that the Plaza app is installed";
constexpr const char* kMessageNoKey =
    "Unable to present native dialog: no key could be made to seal the Plaza application's reply (the system's "
    "random source failed).";
constexpr const char* kCancelledDescription =
    "The user navigated away from the Plaza app prior to completing this AppCall. This AppCall is now cancelled and "
    "needs to be retried to get a successful completion";
constexpr const char* kUnprocessedDescription = "The URL could not be processed for an PZAppCall";
constexpr const char* kNoAppIDReason =
    "PZAppBridge: AppID not found; Add a string valued key with the appropriate id named PlazaAppID to the bundle *.plist";

// The first code goes with a call that could not be sent, the second with one dropped on return to
// the program; the last two describe a reply URL that was refused.
constexpr int kCodeDispatchFailed = 7;
constexpr int kCodeCancelled = 11;
constexpr int kCodeNotFromPlazaApp = 12;
constexpr int kCodeUnprocessable = 13;

// The lambda takes an unsigned char because std::tolower is undefined for negative values, which a
// plain char can hold for non-ASCII bytes.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// The parts of an opened URL the bridge reads.
struct URLParts {
  std::string scheme, host, path;
  // Absent when the URL has no '?', and empty when nothing follows it; handleOpenURL refuses only
  // the absent one at once.
  std::optional<std::string> query;
};

URLParts partsOf(const std::string& url) {
  URLParts parts;
  const auto colon = url.find(':');
  if (colon == std::string::npos) return parts;
  parts.scheme = url.substr(0, colon);
  std::string rest = url.substr(colon + 1);
  // The fragment goes first, so that a '?' inside it is not taken for the start of the query.
  if (auto hash = rest.find('#'); hash != std::string::npos) rest.resize(hash);
  if (auto question = rest.find('?'); question != std::string::npos) {
    parts.query = rest.substr(question + 1);
    rest.resize(question);
  }
  if (rest.rfind("//", 0) == 0) {
    // The search starts at 2 to pass over the leading "//". With no further slash the rest is host
    // and the path is empty.
    const auto slash = rest.find('/', 2);
    parts.host = rest.substr(2, slash == std::string::npos ? std::string::npos : slash - 2);
    rest = slash == std::string::npos ? std::string() : rest.substr(slash);
  }
  // Only the path is decoded here. The query stays encoded until it is split into pairs, since an
  // encoded '&' or '=' in a value would otherwise read as a separator. A path that cannot be
  // decoded is kept as it came.
  parts.path = PZUtility::stringByURLDecodingString(rest).value_or(rest);
  return parts;
}

// A null reads as absent.
const plat::Value* coerced(const plat::Value& dictionary, std::string_view key) {
  // Anything but a dictionary also reads as absent, so callers need not check the type first. The
  // result points at a value held elsewhere; use it only while the dictionary lives.
  const plat::Value* value = dictionary.isDictionary() ? dictionary.find(key) : nullptr;
  return value && !value->isNull() ? value : nullptr;
}

// Accepts numbers sent as strings: "190" gives 190, "12ab" gives 12, and "abc" or a missing value
// gives 0. Callers therefore cannot tell a real 0 from no number.
int64_t integerOf(const plat::Value* value) {
  if (!value) return 0;
  if (value->isString()) return std::strtoll(value->stringValue().c_str(), nullptr, 10);
  return value->integerValue(0);
}

std::optional<std::string> jsonText(const plat::Value& value) {
  // A value JSON would alter is refused rather than sent changed; the caller then fails the call
  // with kMessageA.
  if (!plat::jsonCarriesExactly(value)) return std::nullopt;
  return PZUtility::simpleJSONEncode(value);
}

plat::Value unprocessedInfo(const std::string& url) {
  return plat::Value::Dictionary{{PZAppBridgeUnprocessedURLKey, url}, {plat::kErrorDescriptionKey, kUnprocessedDescription}};
}

}  // namespace

PZNativeAppBridge::PZNativeAppBridge() {
  auto appID = PZSettings::defaultAppID();
  // Thrown before any member is filled: the id goes into each dispatched query and into the text
  // that decryptUrlQueryParams builds.
  if (!appID) throw plat::Exception(std::string(PZSDKDomain) + ":InvalidOperationException", kNoAppIDReason);
  appID_ = *appID;
  bundleID_ = plat::Bundle::mainBundle().bundleIdentifier();
  appName_ = PZSettings::defaultDisplayName();
}

std::shared_ptr<PZNativeAppBridge> PZNativeAppBridge::sharedInstance() {
  // An installed bridge of another kind fails the cast and is replaced below. The new one is made
  // before it is installed, so a throwing constructor leaves the old one in place.
  if (auto installed = std::dynamic_pointer_cast<PZNativeAppBridge>(PZAppBridge::sharedInstance())) return installed;
  auto bridge = std::make_shared<PZNativeAppBridge>();
  PZAppBridge::setSharedInstance(bridge);
  return bridge;
}

std::optional<std::string> PZNativeAppBridge::symmetricKeyAndForceRefresh(bool forceRefresh) {
  auto& defaults = plat::UserDefaults::standardUserDefaults();
  std::string key = defaults.stringForKey(PZAppBridgeCipherKey);
  // The defaults give an empty string for a missing key, so an empty key counts as none.
  if (!key.empty() && !forceRefresh) return key;
  std::optional<std::string> made = PZCrypto::makeMasterKey();
  if (!made) {
    // A key to be replaced is not kept for want of a new one.
    defaults.removeObjectForKey(PZAppBridgeCipherKey);
    return std::nullopt;
  }
  // Stored as well as returned, because decryptUrlQueryParams reads the key back from the defaults
  // when the reply arrives. Replacing it means that replies sealed with the former key no longer
  // open.
  defaults.setString(*made, PZAppBridgeCipherKey);
  return made;
}

plat::Image PZNativeAppBridge::appIconFromBundleInfo(const plat::Value& info) {
  const plat::Value* holder = &info;
  // Once "CFBundleIcons" is present, a "CFBundleIconFiles" at the top level is no longer looked
  // at.
  if (const plat::Value* icons = coerced(info, "CFBundleIcons")) holder = &(*icons)["CFBundlePrimaryIcon"];
  const plat::Value* files = coerced(*holder, "CFBundleIconFiles");
  if (!files || !files->isArray() || files->size() == 0 || !(*files)[size_t{0}].isString()) return {};
  const std::string name = (*files)[size_t{0}].stringValue();
  // The name is tried as written first, for entries that carry their extension, then with "png":
  // "Icon" is looked up as "Icon" and then as "Icon.png".
  std::string path = plat::Bundle::mainBundle().pathForResource(name, "");
  if (path.empty()) path = plat::Bundle::mainBundle().pathForResource(name, "png");
  return path.empty() ? plat::Image() : plat::Image::fromFile(path);
}

std::optional<plat::Error> PZNativeAppBridge::errorFromDictionary(const plat::Value& dictionary) {
  if (!dictionary.isDictionary()) return std::nullopt;
  const plat::Value* domain = coerced(dictionary, "domain");
  int64_t code = integerOf(coerced(dictionary, "error_code"));
  // A missing or zero "error_code" falls back to "code": {"error_code": "0", "code": 190} gives
  // 190.
  if (code == 0) code = integerOf(coerced(dictionary, "code"));
  plat::Value info = plat::Value::Dictionary{};
  // A "user_info" dictionary is taken whole and the loose error keys are then ignored; without
  // one, those present are gathered into the info.
  if (const plat::Value* userInfo = coerced(dictionary, "user_info"); userInfo && userInfo->isDictionary()) {
    info = *userInfo;
  } else {
    for (const char* key : {"error", "error_description", "error_reason"})
      if (const plat::Value* value = coerced(dictionary, key)) info.set(key, *value);
  }
  // Even an empty dictionary yields an error, with the library's domain and code 0; only a
  // non-dictionary yields none.
  return plat::Error(domain && domain->isString() ? domain->stringValue() : std::string(PZSDKDomain), code, info);
}

std::optional<std::string> PZNativeAppBridge::jsonStringFromDictionary(const PZAppBridgeObject::Dictionary& dictionary) const {
  // The converter has to run first, since the dictionary may hold bridge types such as the app
  // icon's image, which JSON has no form for.
  return jsonText(plat::Value(jsonConverter_.jsonDictionaryFromDictionaryWithAppBridgeTypes(dictionary)));
}

std::optional<PZAppBridgeObject::Dictionary> PZNativeAppBridge::dictionaryFromJSONString(const std::string* json) const {
  // Takes a pointer so that a parameter lookup can be passed straight in, null included. Malformed
  // text and JSON that is not an object also give none.
  if (!json) return std::nullopt;
  auto decoded = PZUtility::simpleJSONDecode(*json);
  if (!decoded || !decoded->isDictionary()) return std::nullopt;
  return jsonConverter_.dictionaryWithAppBridgeTypesFromJSONDictionary(decoded->dictionaryValue());
}

// Both maps lose the entry together. The ID must not refer to a key inside either map: the first
// erase would destroy it before the second reads it.
void PZNativeAppBridge::stopTrackingCallWithID(const std::string& ID) {
  pendingAppCalls_.erase(ID);
  callbacks_.erase(ID);
}

void PZNativeAppBridge::invokeForFailedAppCall(const CompletionHandler& handler, const PZAppCallRecord::Ptr& call,
                                               const char* message) {
  // Without a handler nothing happens at all, so the error is not set on the call either.
  if (!handler) return;
  call->setError(plat::Error(PZSDKDomain, kCodeDispatchFailed, plat::Value::Dictionary{{"message", message}}));
  handler(call);
}

void PZNativeAppBridge::dispatchDialogAppCall(PZAppCallRecord::Ptr call, std::shared_ptr<PZAppBridgeScheme> scheme,
                                              std::shared_ptr<PZSession> session, CompletionHandler handler) {
  // Posting means the handler cannot run before this method returns, when called on the main
  // thread. The lambda is mutable so that its captured session and handler can be moved on; const
  // captures would be copied.
  plat::DispatchQueue::main().async([self = shared_from_this(), call = std::move(call), scheme = std::move(scheme),
                                     session = std::move(session), handler = std::move(handler)]() mutable {
    self->performDialogAppCall(call, scheme, std::move(session), std::move(handler));
  });
}

void PZNativeAppBridge::performDialogAppCall(const PZAppCallRecord::Ptr& call, const std::shared_ptr<PZAppBridgeScheme>& scheme,
                                             std::shared_ptr<PZSession> session, CompletionHandler handler) {
  if (!session) session = PZSession::activeSessionIfExists();
  // Such a call is dropped without its handler being told; the error path below needs a call to
  // put the error on.
  if (!call || !call->isValid() || !call->dialogsData() || !scheme) return;
  const PZDialogsDataRecord& data = *call->dialogsData();

  const std::optional<std::string> cipherKey = symmetricKeyAndForceRefresh(false);
  if (!cipherKey) return invokeForFailedAppCall(handler, call, kMessageNoKey);
  plat::Value::Dictionary query{{"app_id", appID_}, {"cipher_key", *cipherKey}};
  PZAppBridgeObject::Dictionary bridgeArgs{{"action_id", PZAppBridgeObject(plat::Value(call->ID()))},
                                           {"sdk_version", PZAppBridgeObject(plat::Value(PZAppBridgeSDKVersion))}};
  if (appName_) bridgeArgs["app_name"] = PZAppBridgeObject(plat::Value(*appName_));
  if (plat::Image icon = appIconFromBundleInfo(plat::Bundle::mainBundle().infoDictionary()); !icon.isNull()) {
    bridgeArgs["app_icon"] = PZAppBridgeObject(std::move(icon));
  }
  // The state travels as JSON text inside the JSON of the bridge arguments, so {"a":1} is sent as
  // a string. processResponse decodes it separately for that reason.
  if (data.clientState()) {
    auto state = jsonText(plat::Value(*data.clientState()));
    if (!state) return invokeForFailedAppCall(handler, call, kMessageA);
    bridgeArgs["client_state"] = PZAppBridgeObject(plat::Value(*state));
  }
  // The session's suffix wins, then the configured one; with neither, the query has no
  // "scheme_suffix".
  std::string suffix = session ? session->urlSchemeSuffix() : std::string();
  if (suffix.empty()) suffix = PZSettings::defaultUrlSchemeSuffix().value_or("");
  if (!suffix.empty()) query["scheme_suffix"] = suffix;

  // Both texts are made before the call is recorded, so a failure here leaves nothing to take
  // back.
  auto bridgeJSON = jsonStringFromDictionary(bridgeArgs);
  auto methodJSON = jsonStringFromDictionary(data.arguments());
  if (!bridgeJSON || !methodJSON) return invokeForFailedAppCall(handler, call, kMessageA);
  query["bridge_args"] = *bridgeJSON;
  query["method_args"] = *methodJSON;

  const std::string url = scheme->urlForMethod(*data.method(), std::move(query));
  // Recorded before the URL is opened, so that a reply finds the call whenever it comes. A missing
  // handler becomes one that does nothing: handleDidBecomeActive skips calls with an empty
  // callback, and this one would then get no cancellation error.
  pendingAppCalls_[call->ID()] = call;
  callbacks_[call->ID()] = handler ? handler : CompletionHandler([](const PZAppCallRecord::Ptr&) {});
  if (!plat::URLOpener::shared().openURL(url)) {
    // Forgotten before the handler hears of it, so that the call is not cancelled a second time
    // later.
    stopTrackingCallWithID(call->ID());
    invokeForFailedAppCall(handler, call, kMessageB);
  }
}

bool PZNativeAppBridge::handleOpenURL(const std::string& url, const std::string& sourceApplication,
                                      const std::shared_ptr<PZSession>& session, FallbackHandler fallbackHandler) {
  // The scheme this program answers to is built from the given session's id and suffix, or from
  // the settings when there is no session.
  const std::optional<std::string> appID = session ? std::optional(session->appID()) : PZSettings::defaultAppID();
  const std::optional<std::string> suffix = session ? std::optional(session->urlSchemeSuffix()) : PZSettings::defaultUrlSchemeSuffix();
  const URLParts parts = partsOf(url);
  // Compared without regard to case. A URL that is not a bridge reply may still describe a call
  // for the fallback handler; otherwise false tells the caller that it was not taken.
  if (lower(parts.host) != "bridge" || lower(parts.scheme) != lower(PZSettings::defaultURLSchemeWithAppID(appID, suffix))) {
    auto call = PZAppCallRecord::appCallFromURL(url);
    if (call && fallbackHandler) {
      fallbackHandler(call);
      return true;
    }
    return false;
  }

  // Returns true even though the reply failed, because the URL was addressed to the bridge. The
  // call it reports is a new one without an ID; waiting calls are left as they are.
  auto fail = [&](int code) {
    if (!fallbackHandler) return true;
    auto call = PZAppCallRecord::create(false, std::nullopt, appID, suffix);
    call->setError(plat::Error(PZSDKDomain, code, unprocessedInfo(url)));
    fallbackHandler(call);
    return true;
  };
  // Tested before the query is read, so a URL from another sender completes no waiting call. After
  // the refresh, replies to calls already sent are sealed with the old key and end as
  // unprocessable.
  if (!PZUtility::isPlazaBundleIdentifier(sourceApplication)) {
    // Someone else learnt the key, or could have: hand out a new one.
    symmetricKeyAndForceRefresh(true);
    return fail(kCodeNotFromPlazaApp);
  }
  // A path of "/" alone names no method; "/Share" gives "share" below.
  if (parts.path.size() < 2 || !parts.query) return fail(kCodeUnprocessable);
  const std::string method = lower(parts.path.substr(1));
  Params params = PZUtility::dictionaryByParsingURLQueryPart(*parts.query);
  if (params.count("cipher")) {
    auto opened = decryptUrlQueryParams(params, method);
    if (!opened) return fail(kCodeUnprocessable);
    // The opened parameters replace the outer ones entirely; only the version is carried over, by
    // decryptUrlQueryParams.
    params = std::move(*opened);
  }
  if (!processResponse(params, method, session, fallbackHandler)) return fail(kCodeUnprocessable);
  return true;
}

std::optional<PZNativeAppBridge::Params> PZNativeAppBridge::decryptUrlQueryParams(const Params& params,
                                                                                  const std::string& method) const {
  // Read directly instead of through symmetricKeyAndForceRefresh, which would make a key when none
  // is stored, and a new key cannot open an existing reply.
  const std::string key = plat::UserDefaults::standardUserDefaults().stringForKey(PZAppBridgeCipherKey);
  auto version = params.find("version");
  auto cipher = params.find("cipher");
  if (key.empty() || version == params.end() || cipher == params.end()) return std::nullopt;
  // For bundle "com.example.app", id "123", method "share" and version "3" this is
  // "com.example.app:123:bridge:share:3". It is handed to decrypt beside the cipher, so its order,
  // separators and lower-cased method are part of the protocol.
  std::string signedText = bundleID_;
  signedText.append(":").append(appID_).append(":bridge:").append(method).append(":").append(version->second);
  auto crypto = PZCrypto::createWithMasterKey(key);
  if (!crypto) return std::nullopt;
  auto opened = crypto->decrypt(cipher->second, PZCrypto::Bytes(signedText.begin(), signedText.end()));
  if (!opened) return std::nullopt;
  Params inner = PZUtility::dictionaryByParsingURLQueryPart(std::string(opened->begin(), opened->end()));
  // The version travels outside the cipher, but processResponse insists on finding it among the
  // parameters. The outer value replaces one found inside.
  inner["version"] = version->second;
  return inner;
}

bool PZNativeAppBridge::processResponse(const Params& params, const std::string& method,
                                        const std::shared_ptr<PZSession>& session, const FallbackHandler& fallbackHandler) {
  auto find = [&](const char* key) -> const std::string* {
    auto it = params.find(key);
    return it == params.end() ? nullptr : &it->second;
  };
  auto bridgeArgs = dictionaryFromJSONString(find("bridge_args"));
  // Missing or unreadable arguments become an empty dictionary, which leaves the check of
  // "action_id" below to reject them.
  const PZAppBridgeObject bridge(bridgeArgs.value_or(PZAppBridgeObject::Dictionary{}));
  const plat::Value& actionID = bridge.valueForKey("action_id");
  if (!actionID.isString() || !find("version")) return false;
  const std::string ID = actionID.stringValue();

  PZAppCallRecord::Ptr call;
  CompletionHandler handler;
  // Call and handler are copied out of the maps, because the entry is erased before they are used.
  if (auto it = pendingAppCalls_.find(ID); it != pendingAppCalls_.end()) {
    call = it->second;
    handler = callbacks_[ID];
  } else if (fallbackHandler) {
    // No call waits under this ID, as after a restart, since the maps live only in memory. With a
    // fallback handler the call is rebuilt from what the reply repeats: the method, its arguments,
    // the client state and the ID.
    auto data = std::make_shared<PZDialogsDataRecord>(
        method, dictionaryFromJSONString(find("method_args")).value_or(PZAppBridgeObject::Dictionary{}));
    const plat::Value& state = bridge.valueForKey("client_state");
    if (state.isString()) {
      if (auto decoded = PZUtility::simpleJSONDecode(state.stringValue()); decoded && decoded->isDictionary())
        data->setClientState(decoded->dictionaryValue());
    }
    call = PZAppCallRecord::create(false, ID, session ? std::optional(session->appID()) : std::nullopt,
                                   session ? std::optional(session->urlSchemeSuffix()) : std::nullopt);
    call->setDialogData(data);
    handler = [fallbackHandler](const PZAppCallRecord::Ptr& c) { fallbackHandler(c); };
  }
  // Done before the handler runs, so that it may dispatch again, and a repeated reply is no longer
  // matched to this call.
  stopTrackingCallWithID(ID);
  if (!call) return true;  // a reply nobody waits for
  if (call->dialogsData()) call->dialogsData()->setResults(dictionaryFromJSONString(find("method_results")));
  const auto& error = bridge.dictionary().find("error");
  // A reply without an "error" entry clears the call's error.
  call->setError(error != bridge.dictionary().end() ? errorFromDictionary(error->second.plainValue()) : std::nullopt);
  if (handler) handler(call);
  return true;
}

void PZNativeAppBridge::handleDidBecomeActive() {
  // A copy, because the loop erases entries and handlers may dispatch new calls. Those are not in
  // the copy and so stay waiting.
  const auto pending = pendingAppCalls_;
  const plat::Error cancelled(PZSDKDomain, kCodeCancelled, plat::Value::Dictionary{{plat::kErrorDescriptionKey, kCancelledDescription}});
  for (const auto& [ID, call] : pending) {
    // If an earlier handler in this loop already finished this call, the lookup makes an empty
    // callback, which is erased again, and the call is not cancelled.
    CompletionHandler handler = callbacks_[ID];
    stopTrackingCallWithID(ID);
    if (handler) {
      call->setError(cancelled);
      handler(call);
    }
  }
}
