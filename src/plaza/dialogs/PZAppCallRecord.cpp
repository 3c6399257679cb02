/*
 * Creates app calls and turns the JSON carried in an opened URL into app link data. appCallFromURL
 * splits the query, picks one of two parameters, decodes and checks its JSON, then attaches the
 * result to a call from create. The first parameter found decides the outcome, so a malformed one
 * ends the search. The two lookup helpers turn missing or mistyped values into none, and their
 * callers make sure beforehand that they pass a dictionary.
 */
#include "plaza/dialogs/PZAppCallRecord.h"

#include <cstdio>

#include "plaza/core/PZLogger.h"
#include "plaza/core/PZSettings.h"
#include "plaza/core/PZUtility.h"

namespace {

// A value of the expected kind, else none: other programs write these.
std::optional<std::string> recordStringIn(const plat::Value& dictionary, std::string_view key) {
  const plat::Value* value = dictionary.find(key);
  if (!value || !value->isString()) return std::nullopt;
  return value->stringValue();
}

std::optional<plat::Value::Dictionary> dictionaryIn(const plat::Value& dictionary, std::string_view key) {
  const plat::Value* value = dictionary.find(key);
  if (!value || !value->isDictionary()) return std::nullopt;
  return value->dictionaryValue();
}

}  // namespace

PZAppCallRecord::Ptr PZAppCallRecord::create(bool enforceScheme, OptionalString ID, const OptionalString& appID,
                                             const OptionalString& urlSchemeSuffix) {
  // With the check off, the result is never null, which is why appCallFromURL uses its calls
  // untested. Callers that leave it on must test for null.
  if (enforceScheme) {
    const std::string scheme = PZSettings::defaultURLSchemeWithAppID(appID ? appID : PZSettings::defaultAppID(),
                                                                     urlSchemeSuffix ? urlSchemeSuffix
                                                                                     : PZSettings::defaultUrlSchemeSuffix());
    if (!PZUtility::isRegisteredURLScheme(scheme)) {
      PZLogger::singleShotLogEntryFormatString(
          PZLoggingBehaviorDeveloperErrors,
          "Invalid use of PZAppCall, %s is not registered as a URL Scheme. Did you set '%s' in your plist?",
          scheme.c_str(), "PlazaUrlSchemeSuffix");
      return nullptr;
    }
  }
  return Ptr(new PZAppCallRecord(ID ? std::move(*ID) : PZUtility::newUUIDString()));
}

PZAppCallRecord::Ptr PZAppCallRecord::appCallFromURL(const std::string& url) {
  const auto params = PZUtility::queryParamsDictionaryFromPZURL(url);
  if (auto it = params.find("al_applink_data"); it != params.end()) {
    auto data = PZUtility::simpleJSONDecode(it->second);
    // Anything but an object is no app link data, and the other form is not
    // tried; inside it, a value of the wrong kind counts as absent.
    if (!data || !data->isDictionary()) return nullptr;
    auto call = create(false);
    call->setAppLinkData(PZAppLinkData(url, recordStringIn(*data, "target_url"), recordStringIn(*data, "ref"),
                                       recordStringIn(*data, "user_agent"), dictionaryIn(*data, "referer_data"),
                                       params));
    return call;
  }
  if (auto it = params.find("pz_applink_args"); it != params.end()) {
    auto args = PZUtility::simpleJSONDecode(it->second);
    if (!args || !args->isDictionary()) return nullptr;
    const plat::Value& version = (*args)["version"];
    // Only the integer 2 is accepted: the text "2" or the integer 3 gives no call.
    if (!version.isInteger() || version.integerValue() != 2) return nullptr;
    const plat::Value& bridgeArgs = (*args)["bridge_args"];
    if (!bridgeArgs.isDictionary() || recordStringIn(bridgeArgs, "method") != "applink") return nullptr;
    // Missing arguments become an empty dictionary, so the click time below still has a place to
    // go.
    plat::Value arguments = dictionaryIn(*args, "method_args").value_or(plat::Value::Dictionary{});
    // Kept as text: "pz_click_time_utc=5" in the URL, as withClickTime appends it, arrives as
    // "tap_time_utc" with the value "5".
    if (auto click = params.find("pz_click_time_utc"); click != params.end()) arguments.set("tap_time_utc", click->second);
    auto call = create(false);
    // A missing "target_url" does not stop the call from being returned, but its link data then
    // has no target, list or ref, and isValid reports false.
    call->setAppLinkData(
        PZAppLinkData(url, recordStringIn(arguments, "target_url"), params, arguments.dictionaryValue()));
    return call;
  }
  return nullptr;
}

// Absent parts do not count against the call, but a present one must be valid itself. The error
// and the access token are not looked at.
bool PZAppCallRecord::isValid() const {
  return !ID_.empty() && (!dialogData_ || dialogData_->isValid()) && (!appLinkData_ || appLinkData_->isValid());
}

std::string PZAppCallRecord::description() const {
  // Holds just the fixed text and the pointer, which fit; the ID may have any length and is
  // appended to the string so that it is not cut off.
  char head[64];
  std::snprintf(head, sizeof head, "<PZAppCall: %p, ID: ", static_cast<const void*>(this));
  std::string text = head;
  text.append(ID_);
  if (accessTokenData_) text.append("\n accesstoken: ").append(accessTokenData_->description());
  if (appLinkData_) text.append("\n appLinkData: ").append(appLinkData_->description());
  if (dialogData_) text.append("\n dialogData: ").append(dialogData_->description());
  return text.append("\n>\n");
}
