/*
 * Holds the SDK's process-wide settings and reports an app's install to the server. The settings
 * live in one State guarded by one mutex; strings and logging behaviours not set at run time are
 * read from the bundle's information dictionary on first use. Publishing runs in steps: check the
 * id and the stored ping, fetch the app's server settings, post the event, then store the time and
 * answer in the user defaults. Automatic publishing enters the same path through a delayed call
 * that is armed once.
 */
#include "plaza/core/PZSettings.h"

#include <mutex>

#include "plaza/core/PZConstants.h"
#include "plaza/core/PZFetchedAppSettings.h"
#include "plaza/core/PZGraphObject.h"
#include "plaza/core/PZGraphRequestStarter.h"
#include "plaza/core/PZLogger.h"
#include "plaza/core/PZUtility.h"
#include "foundation/Bundle.h"
#include "foundation/RunLoop.h"
#include "foundation/SystemLog.h"
#include "foundation/UserDefaults.h"

namespace {

// Read and write the members under gMutex only. An empty optional means that nothing was set or
// found yet, which is different from an empty string or an empty set.
struct State {
  std::optional<std::string> appVersion, clientToken, defaultAppID, defaultDisplayName, defaultUrlSchemeSuffix,
      plazaDomainPart, resourceBundleName;
  std::optional<std::set<std::string, std::less<>>> loggingBehavior;
  double jpegQuality = 0.9;
  bool platformCompatibility = false;
  uint64_t restrictedTreatment = 0;
  bool shouldAutoPublishInstall = true;
  uint64_t betaFeatures = 0;
  bool autoPublishFired = false;
  std::function<void()> activeSessionCloser;
};

// Not recursive: code holding it must not call another setting's accessor, a handler or the
// session closer, or the thread would lock it twice.
std::mutex gMutex;
State& state() {
  static auto* s = new State;  // lives for the process
  return *s;
}

// Reads a string value: the one set at run time, else the information
// dictionary's (kept once found).
std::optional<std::string> lazyString(std::optional<std::string> State::*member, const char* infoKey) {
  {
    std::lock_guard lock(gMutex);
    if (const auto& value = state().*member) return value;
  }
  // The bundle is read without the lock. A missing or non-string entry is not remembered, so the
  // next read looks again.
  const plat::Value info = plat::Bundle::mainBundle().objectForInfoDictionaryKey(infoKey);
  if (!info.isString()) return std::nullopt;
  std::lock_guard lock(gMutex);
  // Another thread may have set the value while the lock was free; that value wins over the
  // dictionary's.
  if (!(state().*member)) state().*member = info.stringValue();
  return state().*member;
}

// Setting nullopt does not leave the setting empty for good: the next read goes back to the
// information dictionary.
void setString(std::optional<std::string> State::*member, std::optional<std::string> value) {
  std::lock_guard lock(gMutex);
  state().*member = std::move(value);
}

plat::Error publishError(const std::string& description) {
  return plat::Error(PZSDKDomain, PZErrorAppActivitiesCode,
                     plat::Value::Dictionary{{plat::kErrorDescriptionKey, plat::Value(description)}});
}

// Handlers are optional; automatic publishing passes none.
void call(const PZSettings::PublishHandler& handler, const PZGraphValue& result, std::optional<plat::Error> error) {
  if (handler) handler(result, error);
}

// Lets a later autoPublishInstall schedule another try after a failed post.
void rearmAutoPublish() {
  std::lock_guard lock(gMutex);
  state().autoPublishFired = false;
}

// Steps after the server settings arrived: post the install, store the
// answer.
void publishWithSettings(const std::string& appID, const PZSettings::PublishHandler& handler, bool isAutoPublish,
                         const PZFetchedAppSettings& settings, const std::optional<std::string>& attributionID,
                         const std::optional<std::string>& advertiserID) {
  auto& defaults = plat::UserDefaults::standardUserDefaults();
  const std::string pingKey = PZSettings::lastAttributionPingKey(appID);
  const std::string responseKey = PZSettings::lastInstallResponseKey(appID);
  if (!settings.supportsAttribution()) {
    // The refusal is stored as a ping too, so later calls for this app stop at the stored ping
    // instead of fetching the settings again. The old response is removed, since it does not
    // belong to this ping.
    defaults.setObject(plat::Value(PZUtility::currentDate()), pingKey);
    defaults.removeObjectForKey(responseKey);
    defaults.synchronize();
    call(handler, {},
         publishError(std::string("The application has not enabled install insights.  To turn this on, go to ") +
                      PZSettings::kDeveloperSiteURL + " and enable install insights for the app."));
    return;
  }
  auto event = PZGraphObject::graphObject();
  event->setObject(plat::Value("MOBILE_APP_INSTALL"), "event");
  // An identifier that is absent is left out of the event; publishInstall has made sure that at
  // least one is there.
  if (attributionID) event->setObject(plat::Value(*attributionID), "attribution");
  if (advertiserID) event->setObject(plat::Value(*advertiserID), "advertiser_id");
  PZUtility::updateParametersWithEventUsageLimitsAndBundleInfo(*event);
  event->setObject(plat::Value(isAutoPublish ? "1" : "0"), "auto_publish");
  // The reply arrives after this function may have returned, so the callback holds its own copies
  // of the handler and both keys.
  PZGraphRequestStarter::shared()->startPost(
      appID + "/activities", event,
      [handler, pingKey, responseKey](const PZGraphValue& result, const std::optional<plat::Error>& error) {
        if (error) {
          // No ping is stored on failure, so the next publishInstall posts again.
          rearmAutoPublish();
          call(handler, result, error);
          return;
        }
        // The post has already succeeded here. An exception while storing the answer is logged and
        // the handler still gets the result.
        try {
          auto& defaults = plat::UserDefaults::standardUserDefaults();
          defaults.setObject(plat::Value(PZUtility::currentDate()), pingKey);
          defaults.setObject(result.toValue(), responseKey);
          defaults.synchronize();
        } catch (const std::exception& e) {
          PZLogger::singleShotLogEntryFormatString(PZLoggingBehaviorInformational, "Failure after install publish: %s",
                                                   e.what());
        }
        call(handler, result, std::nullopt);
      });
}

}  // namespace

bool PZSettings::isPlatformCompatibilityEnabled() {
  std::lock_guard lock(gMutex);
  return state().platformCompatibility;
}

void PZSettings::enablePlatformCompatibility(bool enable) {
  std::lock_guard lock(gMutex);
  state().platformCompatibility = enable;
}

// Compatibility mode selects the older version, and being off by default it leaves "v2.0".
std::string PZSettings::platformVersion() { return isPlatformCompatibilityEnabled() ? "v1.0" : "v2.0"; }

std::optional<std::string> PZSettings::appVersion() { return lazyString(&State::appVersion, "PlazaAppVersion"); }
void PZSettings::setAppVersion(OptionalString value) { setString(&State::appVersion, std::move(value)); }
std::optional<std::string> PZSettings::clientToken() { return lazyString(&State::clientToken, "PlazaClientToken"); }
void PZSettings::setClientToken(OptionalString value) { setString(&State::clientToken, std::move(value)); }
std::optional<std::string> PZSettings::defaultAppID() { return lazyString(&State::defaultAppID, "PlazaAppID"); }
void PZSettings::setDefaultAppID(OptionalString value) { setString(&State::defaultAppID, std::move(value)); }
std::optional<std::string> PZSettings::defaultDisplayName() {
  return lazyString(&State::defaultDisplayName, "PlazaDisplayName");
}
void PZSettings::setDefaultDisplayName(OptionalString value) {
  setString(&State::defaultDisplayName, std::move(value));
}
std::optional<std::string> PZSettings::defaultUrlSchemeSuffix() {
  return lazyString(&State::defaultUrlSchemeSuffix, "PlazaUrlSchemeSuffix");
}
void PZSettings::setDefaultUrlSchemeSuffix(OptionalString value) {
  setString(&State::defaultUrlSchemeSuffix, std::move(value));
}
std::optional<std::string> PZSettings::plazaDomainPart() {
  return lazyString(&State::plazaDomainPart, "PlazaDomainPart");
}
void PZSettings::setPlazaDomainPart(OptionalString value) { setString(&State::plazaDomainPart, std::move(value)); }
std::optional<std::string> PZSettings::resourceBundleName() {
  return lazyString(&State::resourceBundleName, "PlazaBundleName");
}
void PZSettings::setResourceBundleName(OptionalString value) {
  setString(&State::resourceBundleName, std::move(value));
}

bool PZSettings::isLoggingBehaviorEnabled(std::string_view behavior) {
  {
    std::lock_guard lock(gMutex);
    // The common path looks the name up in place, without copying the set or building a string;
    // the transparent comparator makes the string_view lookup possible.
    if (const auto& behaviors = state().loggingBehavior) return behaviors->find(behavior) != behaviors->end();
  }
  return loggingBehavior().count(std::string(behavior)) != 0;  // the first read
}

std::set<std::string> PZSettings::loggingBehavior() {
  {
    std::lock_guard lock(gMutex);
    if (const auto& kept = state().loggingBehavior) return {kept->begin(), kept->end()};
  }
  std::set<std::string> behaviors;
  const plat::Value info = plat::Bundle::mainBundle().objectForInfoDictionaryKey("PlazaLoggingBehavior");
  // An array is taken as it is, so an empty one turns all behaviours off. Anything else, including
  // a missing entry, enables developer errors only.
  if (info.isArray()) {
    for (const plat::Value& name : info.arrayValue()) {
      if (name.isString()) behaviors.insert(name.stringValue());
    }
  } else {
    behaviors.insert(PZLoggingBehaviorDeveloperErrors);
  }
  std::lock_guard lock(gMutex);
  // A set stored by another thread in the meantime is kept and returned instead of the one just
  // read.
  if (!state().loggingBehavior) state().loggingBehavior.emplace(behaviors.begin(), behaviors.end());
  return {state().loggingBehavior->begin(), state().loggingBehavior->end()};
}

void PZSettings::setLoggingBehavior(std::optional<std::set<std::string>> behaviors) {
  std::lock_guard lock(gMutex);
  // With nullopt the set stays absent and the next read takes it from the information dictionary;
  // an empty set stays and disables everything.
  state().loggingBehavior.reset();
  if (behaviors) state().loggingBehavior.emplace(behaviors->begin(), behaviors->end());
}

double PZSettings::defaultJPEGCompressionQuality() {
  std::lock_guard lock(gMutex);
  return state().jpegQuality;
}

void PZSettings::setdefaultJPEGCompressionQuality(double quality) {
  std::lock_guard lock(gMutex);
  state().jpegQuality = quality;
}

uint64_t PZSettings::restrictedTreatment() {
  std::lock_guard lock(gMutex);
  return state().restrictedTreatment;
}

void PZSettings::setRestrictedTreatment(uint64_t treatment) {
  std::function<void()> closer;
  {
    std::lock_guard lock(gMutex);
    state().restrictedTreatment = treatment;
    // The closer is copied under the lock and run after it is released, so it may use the settings
    // itself. Any other treatment value is just stored.
    if (treatment == PZRestrictedTreatmentYES) closer = state().activeSessionCloser;
  }
  if (closer) closer();
}

void PZSettings::setActiveSessionCloser(std::function<void()> closer) {
  std::lock_guard lock(gMutex);
  state().activeSessionCloser = std::move(closer);
}

bool PZSettings::shouldAutoPublishInstall() {
  std::lock_guard lock(gMutex);
  return state().shouldAutoPublishInstall;
}

void PZSettings::setShouldAutoPublishInstall(bool autoPublish) {
  std::lock_guard lock(gMutex);
  state().shouldAutoPublishInstall = autoPublish;
}

// An argument that is given wins over the default, even when empty. Id "123" with suffix "abc"
// gives "pz123abc"; with neither given nor configured the result is "pz".
std::string PZSettings::defaultURLSchemeWithAppID(const OptionalString& appID, const OptionalString& urlSchemeSuffix) {
  const OptionalString id = appID ? appID : defaultAppID();
  const OptionalString suffix = urlSchemeSuffix ? urlSchemeSuffix : defaultUrlSchemeSuffix();
  return "pz" + id.value_or("") + suffix.value_or("");
}

void PZSettings::enableBetaFeatures(uint64_t features) {
  std::lock_guard lock(gMutex);
  // Adds to the features already on: with 1 enabled, enabling 4 gives 5. Disabling 1 afterwards
  // leaves 4.
  state().betaFeatures |= features;
}

void PZSettings::disableBetaFeature(uint64_t feature) {
  std::lock_guard lock(gMutex);
  state().betaFeatures &= ~feature;
}

bool PZSettings::isBetaFeatureEnabled(uint64_t feature) {
  std::lock_guard lock(gMutex);
  // Every bit asked for must be on: with 5 enabled, 4 is enabled but 6 is not, because bit 2 is
  // missing. Asking for 0 gives true.
  return (state().betaFeatures & feature) == feature;
}

namespace {
const std::string kLimitEventUsageKey = std::string(PZSDKDomain) + ":PZAppEventsLimitEventUsage";
}

// Kept in the user defaults and not in State, so it outlasts the process and is untouched by
// resetForTesting.
bool PZSettings::limitEventAndDataUsage() {
  return plat::UserDefaults::standardUserDefaults().objectForKey(kLimitEventUsageKey).boolValue();
}

void PZSettings::setLimitEventAndDataUsage(bool limit) {
  auto& defaults = plat::UserDefaults::standardUserDefaults();
  defaults.setBool(limit, kLimitEventUsageKey);
  defaults.synchronize();
}

// The application id is part of the key, so each app id has its own ping and its own stored
// response.
std::string PZSettings::lastAttributionPingKey(const std::string& appID) {
  return std::string(PZSDKDomain) + ":lastAttributionPing" + appID;
}

std::string PZSettings::lastInstallResponseKey(const std::string& appID) {
  return std::string(PZSDKDomain) + ":lastInstallResponse" + appID;
}

void PZSettings::publishInstall(const OptionalString& appID, PublishHandler handler) {
  publishInstall(appID, std::move(handler), false);
}

void PZSettings::publishInstall(const OptionalString& givenAppID, PublishHandler handler, bool isAutoPublish) {
  try {
    const OptionalString appID = givenAppID ? givenAppID : defaultAppID();
    if (!appID) {
      call(handler, {},
           publishError("A valid App ID was not supplied or detected.  Please call with a valid App ID or configure "
                        "the app correctly to include PZ App ID."));
      return;
    }
    // An explicit publish switches the automatic one off, so the same install is not reported by
    // both. This happens before the checks below and stays in force even if they end the call.
    if (!isAutoPublish) setShouldAutoPublishInstall(false);
    auto& defaults = plat::UserDefaults::standardUserDefaults();
    const plat::Value lastPing = defaults.objectForKey(lastAttributionPingKey(*appID));
    const plat::Value lastResponse = defaults.objectForKey(lastInstallResponseKey(*appID));
    const std::optional<std::string> attributionID = PZUtility::attributionID();
    const std::optional<std::string> advertiserID = PZUtility::advertiserID();
    // A stored ping means this app was dealt with before: the handler gets the stored response
    // without any request being made.
    if (!lastPing.isNull()) {
      call(handler, PZGraphObject::graphObjectWrappingObject(lastResponse), std::nullopt);
      return;
    }
    if (!attributionID && !advertiserID) {
      call(handler, {},
           publishError("A valid attribution ID or advertiser ID was not found.  Publishing install when neither of "
                        "them is present is a no-op."));
      return;
    }
    PZUtility::fetchAppSettings(*appID, [appID = *appID, handler, isAutoPublish, attributionID, advertiserID](
                                            const std::shared_ptr<const PZFetchedAppSettings>& settings,
                                            const std::optional<plat::Error>& error) {
      // A failed fetch is reported as it is, like every other failure.
      if (error || !settings) {
        call(handler, {}, error);
        return;
      }
      // The callback can run after the outer try block has been left, so it needs its own handling
      // to turn an exception into an error for the handler.
      try {
        publishWithSettings(appID, handler, isAutoPublish, *settings, attributionID, advertiserID);
      } catch (const std::exception& e) {
        const std::string text = std::string("Failure during install publish: ") + e.what();
        PZLogger::singleShotLogEntry(PZLoggingBehaviorInformational, text);
        call(handler, {}, publishError(text));
      }
    });
  } catch (const std::exception& e) {
    const std::string text = std::string("Failure before/during install ping: ") + e.what();
    plat::systemLog(text);
    call(handler, {}, publishError(text));
  }
}

void PZSettings::autoPublishInstall(const OptionalString& appID) {
  {
    std::lock_guard lock(gMutex);
    if (!state().shouldAutoPublishInstall || state().autoPublishFired) return;
    // Tested and set under one lock, so repeated or simultaneous calls schedule a single publish
    // until a failed post rearms it.
    state().autoPublishFired = true;
  }
  static const char target = 0;  // identifies the delayed call
  // The id is copied into the delayed call. If it is nullopt, the default id is looked up when the
  // call runs, so one set within the 0.1 seconds still counts.
  plat::RunLoop::current().performAfterDelay(0.1, &target, [appID] { autoPublishInstallImpl(appID); });
}

void PZSettings::autoPublishInstallImpl(const OptionalString& appID) { publishInstall(appID, nullptr, true); }

void PZSettings::resetForTesting() {
  std::lock_guard lock(gMutex);
  // Also forgets the session closer and the fired flag. Pings and responses in the user defaults
  // remain, so an app already reported still counts as reported.
  state() = State{};
}
