/*
 * Provides static helpers for URLs and query strings, dates, permissions, bundle facts, JSON and
 * the app settings fetched from the server. What they remember between calls sits in one
 * UtilityState guarded by gUtilityMutex. That mutex is not recursive, so code that holds it must
 * not call another helper that locks it. Methods that run callbacks, log or start requests
 * therefore copy what they need under the lock and go on after releasing it. For settings,
 * fetchAppSettings answers from the cache or sends a request whose reply updates the cache, and
 * both ways end in callTheFetchAppSettingsCallback.
 */
#include "plaza/core/PZUtility.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "plaza/core/PZDynamicFrameworkLoader.h"
#include "plaza/core/PZFetchedAppSettings.h"
#include "plaza/core/PZGraphRequestStarter.h"
#include "plaza/core/PZLogger.h"
#include "plaza/core/PZSettings.h"
#include "plaza/core/PZSystemAccountStoreAdapter.h"
#include "net/HTTPCookieStorage.h"
#include "foundation/Bundle.h"
#include "foundation/Json.h"
#include "foundation/TextEncoding.h"
#include "sys/HostTime.h"
#include "sys/Random.h"
#include "sys/Uuid.h"
#include "ui/UIScreen.h"
#include "ui/UITableView.h"

namespace {

constexpr double kAppSettingsLifetime = 3600;  // seconds

struct BundleFacts {
  std::vector<std::string> urlSchemes;
  std::string bundleID, bundleVersion, shortVersion;
};

struct UtilityState {
  std::string baseDomain = "plaza.invalid";
  std::string vendorPrefix = "invalid.plaza";
  std::function<std::optional<std::string>()> attributionProvider;
  // Made once from the main bundle (until a test resets them).
  std::optional<plat::Value> urlTypes;
  std::optional<BundleFacts> bundleFacts;
  // Two levels of empty: no outer value means the bundle has not been looked for yet, while a null
  // pointer inside means it was looked for and not found. The second case is remembered too.
  std::optional<std::unique_ptr<plat::Bundle>> resourceBundle;
  std::optional<bool> retina;
  // The server-settings cache: one for every application id. A fetch that
  // failed before any settings arrived leaves its error here with no date,
  // so it is never stale and answers every later fetch.
  std::shared_ptr<const PZFetchedAppSettings> appSettings;
  // Host time of the last reply that brought settings; isStale measures their age from it.
  std::optional<double> appSettingsHostSeconds;
  std::optional<plat::Error> appSettingsError;
};

std::mutex gUtilityMutex;
// Takes no lock itself. Callers hold gUtilityMutex for as long as they use the reference.
UtilityState& utilityState() {
  static auto* s = new UtilityState;  // lives for the process
  return *s;
}

// Plain ASCII ranges instead of isalnum, so the result does not depend on the locale and bytes
// above 127 are always escaped.
bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// A value's text as a description shows it.
std::string describe(const plat::Value& value) {
  switch (value.type()) {
    case plat::Value::Type::String:
      return value.stringValue();
    case plat::Value::Type::Bool:
      return value.boolValue() ? "1" : "0";
    case plat::Value::Type::Integer:
      return std::to_string(value.integerValue());
    case plat::Value::Type::Real: {
      char text[32];
      std::snprintf(text, sizeof text, "%.17g", value.realValue());
      // The shortest text that reads back the same.
      for (int precision = 1; precision <= 17; ++precision) {
        // Tries ever more digits until the text reads back as the same number. For 0.25 one digit
        // gives "0.2", which differs, and two give "0.25", which is returned. Seventeen digits are
        // enough for a finite double; a NaN never equals itself, so it leaves the loop and the
        // first text is used.
        char shorter[32];
        std::snprintf(shorter, sizeof shorter, "%.*g", precision, value.realValue());
        if (std::strtod(shorter, nullptr) == value.realValue()) return shorter;
      }
      return text;
    }
    default:
      return plat::toJson(value);
  }
}

const plat::Value& urlTypes(UtilityState& s) {
  // The caller must hold gUtilityMutex, because the first call fills the cache. The reference
  // points into the shared state and must not be used after the lock is released.
  if (!s.urlTypes) s.urlTypes = plat::Bundle::mainBundle().objectForInfoDictionaryKey("CFBundleURLTypes");
  return *s.urlTypes;
}

const BundleFacts& bundleFacts(UtilityState& s) {
  // Filled on first use, also under the caller's lock. The schemes of all URL types are joined
  // into one list in bundle order, and entries that are not strings are left out.
  if (!s.bundleFacts) {
    BundleFacts facts;
    for (const plat::Value& type : urlTypes(s).arrayValue()) {
      for (const plat::Value& scheme : type["CFBundleURLSchemes"].arrayValue()) {
        if (scheme.isString()) facts.urlSchemes.push_back(scheme.stringValue());
      }
    }
    const plat::Bundle& main = plat::Bundle::mainBundle();
    facts.bundleID = main.bundleIdentifier();
    facts.bundleVersion = main.objectForInfoDictionaryKey("CFBundleVersion").stringValue();
    facts.shortVersion = main.objectForInfoDictionaryKey("CFBundleShortVersionString").stringValue();
    s.bundleFacts = std::move(facts);
  }
  return *s.bundleFacts;
}

std::shared_ptr<const PZFetchedAppSettings> settingsFromResult(const std::string& appID, const PZGraphValue& result) {
  // The result must hold a graph object, which fetchAppSettings checks before it calls this.
  const PZGraphObject::Ptr& object = result.graphObject();
  auto settings = std::make_shared<PZFetchedAppSettings>(appID);
  settings->setSupportsAttribution(object->objectForKey("supports_attribution").value().boolValue());
  settings->setSupportsImplicitSdkLogging(object->objectForKey("supports_implicit_sdk_logging").value().boolValue());
  settings->setEnableLoginTooltip(object->objectForKey("gdpv4_nux_enabled").value().boolValue());
  if (auto name = object->objectForKey("name").value(); name.isString()) settings->setServerAppName(name.stringValue());
  if (auto content = object->objectForKey("gdpv4_nux_content").value(); content.isString()) {
    settings->setLoginTooltipContent(content.stringValue());
  }
  return settings;
}

bool isStale(const UtilityState& s) {
  // Without a date nothing is stale. With one, the age must exceed the lifetime: settings exactly
  // 3600 seconds old still count as fresh.
  return s.appSettingsHostSeconds && plat::hostTimeSeconds() - *s.appSettingsHostSeconds > kAppSettingsLifetime;
}

}  // namespace

std::string PZUtility::hostOfURL(std::string_view url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  const size_t start = scheme + 3;
  std::string_view authority = url.substr(start, url.find_first_of("/?#", start) - start);
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  // A bracketed host may contain colons itself, so it is handled before the cut at the port:
  // "[a:b]:80" gives "a:b".
  if (!authority.empty() && authority.front() == '[') return std::string(authority.substr(1, authority.find(']') - 1));
  return std::string(authority.substr(0, authority.find(':')));
}

PZUtility::Params PZUtility::queryParamsDictionaryFromPZURL(std::string_view url) {
  const size_t hash = url.find('#');
  const std::string_view beforeFragment = url.substr(0, hash);
  Params params;
  if (const size_t question = beforeFragment.find('?'); question != std::string_view::npos) {
    params = dictionaryByParsingURLQueryPart(beforeFragment.substr(question + 1));
  }
  if (hash != std::string_view::npos) {
    for (auto& [key, value] : dictionaryByParsingURLQueryPart(url.substr(hash + 1))) params[key] = value;
  }
  return params;
}

PZUtility::Params PZUtility::dictionaryByParsingURLQueryPart(std::string_view query) {
  Params params;
  while (!query.empty()) {
    const size_t amp = query.find('&');
    // Handles one piece per round. "a=1&&b&c=x=y" gives a as "1", b as an empty string and c as
    // "x=y", because only the first "=" splits and empty pieces are skipped. A piece whose key or
    // value cannot be decoded is dropped without failing the rest, and a repeated key keeps its
    // last value.
    const std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (piece.empty()) continue;
    const size_t equals = piece.find('=');
    const auto key = stringByURLDecodingString(piece.substr(0, equals));
    const auto value =
        stringByURLDecodingString(equals == std::string_view::npos ? std::string_view() : piece.substr(equals + 1));
    if (key && value) params[*key] = *value;
  }
  return params;
}

std::string PZUtility::stringBySerializingQueryParameters(const plat::Value& parameters) {
  std::string text;
  for (const auto& [key, value] : parameters.dictionaryValue()) {
    // Each pair adds at least its "=", so the text is empty only before the first pair and no "&"
    // can lead.
    if (!text.empty()) text.push_back('&');
    text.append(key).push_back('=');
    text.append(value.isString() ? stringByURLEncodingString(value.stringValue()) : describe(value));
  }
  return text;
}

std::optional<std::string> PZUtility::stringByURLDecodingString(std::string_view string) {
  // A "+" is a space; an escaped one ("%2B") stays a plus.
  std::string spaced(string);
  // Must come before the percent decoding. The other way round, "%2B" would first become "+" and
  // then a space.
  std::replace(spaced.begin(), spaced.end(), '+', ' ');
  const auto bytes = plat::strictPercentDecoded(spaced);
  if (!bytes) return std::nullopt;
  return plat::decodeText(*bytes, "UTF-8");
}

bool PZUtility::textIsTrue(std::string_view text) {
  // The first character that is not blank, a sign or a zero decides. "007" is true because of the
  // 7 and "no" is false because of the n; "0" and an empty text run out of characters and are
  // false.
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '+' || c == '-' || c == '0') continue;
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
  }
  return false;
}

std::string PZUtility::stringByURLEncodingString(std::string_view string) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(string.size() * 3);
  for (char c : string) {
    // The unsigned copy keeps the shift and the table index from going negative for bytes above
    // 127. Byte 0xC3 splits into 12 and 3 and becomes "%C3"; a space becomes "%20", not "+".
    const auto byte = static_cast<unsigned char>(c);
    if (isUnreserved(byte)) {
      text.push_back(c);
    } else {
      text.push_back('%');
      text.push_back(kHex[byte >> 4]);
      text.push_back(kHex[byte & 15]);
    }
  }
  return text;
}

plat::Value::Date PZUtility::currentDate() {
  using namespace std::chrono;
  // Whole microseconds: the calendar's seconds are a double, whose last bits
  // would otherwise make two readings a set interval apart differ by a hair.
  return plat::Value::Date(microseconds(std::llround(plat::calendarTimeSeconds() * 1e6)));
}

uint64_t PZUtility::currentTimeInMilliseconds() {
  using namespace std::chrono;
  const auto micros = duration_cast<microseconds>(currentDate().time_since_epoch()).count();
  // Whole seconds and the remainder are converted separately and the rest is cut off:
  // 1,234,567,890 microseconds give 1,234,000 plus 567, so 1,234,567 milliseconds.
  return static_cast<uint64_t>(micros / 1'000'000) * 1000 + static_cast<uint64_t>(micros % 1'000'000) / 1000;
}

double PZUtility::randomTimeInterval(double minValue, double maxValue) {
  uint32_t r = 0;
  plat::randomBytes(&r, sizeof r);
  // Both ends can be reached: r = 0 gives minValue, and the largest 32-bit value makes the
  // fraction 1 and gives maxValue.
  return minValue + (maxValue - minValue) * r / 4294967295.0;
}

namespace {

constexpr double kDistantFutureSeconds = 3092601600.0;
constexpr double kDistantPastSeconds = -1136073600.0;

// Seconds since 1970 as a date, held between the distant past and future: a
// reply's number must not overflow the date's count of ticks.
plat::Value::Date dateFromUnixSeconds(double seconds) {
  seconds = std::clamp(seconds, kDistantPastSeconds, kDistantFutureSeconds);
  return plat::Value::Date(
      std::chrono::duration_cast<plat::Value::Date::duration>(std::chrono::duration<double>(seconds)));
}

}  // namespace

plat::Value::Date PZUtility::distantFuture() { return dateFromUnixSeconds(kDistantFutureSeconds); }
plat::Value::Date PZUtility::distantPast() { return dateFromUnixSeconds(kDistantPastSeconds); }

std::optional<plat::Value::Date> PZUtility::expirationDateFromExpirationUnixTimeString(const OptionalString& string) {
  if (!string) return std::nullopt;
  const double seconds = std::strtod(string->c_str(), nullptr);
  // Text without a leading number reads as 0 and so yields no date, just like "0". strtod also
  // accepts "inf" and "nan" and turns "1e999" into infinity; these are refused here because the
  // clamp in dateFromUnixSeconds cannot hold a NaN.
  if (seconds == 0 || !std::isfinite(seconds)) return std::nullopt;
  return dateFromUnixSeconds(seconds);
}

std::optional<plat::Value::Date> PZUtility::expirationDateFromExpirationTimeIntervalString(
    const OptionalString& string) {
  if (!string) return std::nullopt;
  // Reads whole seconds counted from now: "3600" means one hour ahead, and "3600.9" stops at the
  // point and means the same. A number too large for the type comes back as its limit, which
  // dateFromUnixSeconds then holds at the distant future.
  const long long seconds = std::strtoll(string->c_str(), nullptr, 10);
  if (seconds == 0) return std::nullopt;
  const double now = std::chrono::duration<double>(currentDate().time_since_epoch()).count();
  return dateFromUnixSeconds(now + static_cast<double>(seconds));
}

std::string PZUtility::stringPZIDFromObject(const PZGraphValue& object) {
  if (const auto& graphObject = object.graphObject()) {
    // Only an id that is a string is taken. Otherwise the object as a whole is described, so a
    // bare value such as the integer 42 serves as its own id, "42".
    if (const PZGraphValue id = graphObject->objectForKey("id"); id.value().isString()) return id.value().stringValue();
    return describe(object.toValue());
  }
  if (const plat::Value* id = object.value().find("id"); id && id->isString()) return id->stringValue();
  return describe(object.toValue());
}

PZGraphObject::Ptr PZUtility::graphObjectInArray(const std::vector<PZGraphObject::Ptr>& array,
                                                 const PZGraphObject::Ptr& object) {
  for (const auto& element : array) {
    // Returns the array's own element, not the object passed in; the first match wins.
    if (PZGraphObject::isGraphObjectID(element, object)) return element;
  }
  return nullptr;
}

std::string PZUtility::newUUIDString() { return plat::makeUUIDString(); }

void PZUtility::centerView(plat::UIView& view, const plat::UITableView& tableView) {
  const plat::CGRect bounds = tableView.bounds();
  const double rowHeight = tableView.rowHeight();
  // Whole rows that fit, then half of them (both truncated); rows without
  // height fit none, which keeps the centre a number.
  const double rows = rowHeight != 0 ? std::trunc(bounds.size.height / rowHeight) : 0;
  // With a height of 480 and rows of 44, ten whole rows fit and half of them is 5, so y is 22 + 44
  // * 5 = 242, the middle of the sixth row. The point is then converted because a view's centre is
  // given in its superview's coordinates.
  const plat::CGPoint inTable{bounds.midX(), rowHeight / 2 + rowHeight * std::trunc(rows / 2)};
  view.setCenter(tableView.convertPointToView(inTable, view.superview()));
}

bool PZUtility::isRetinaDisplay() {
  std::lock_guard lock(gUtilityMutex);
  // Every screen here can drive a display link (the window's frame timer),
  // so the scale alone decides.
  if (!utilityState().retina) utilityState().retina = plat::UIScreen::mainScreen().scale() == 2.0;
  return *utilityState().retina;
}

bool PZUtility::isSystemAccountStoreAvailable() {
  // The shared adapter's store (the system's, when the loader finds one).
  return PZSystemAccountStoreAdapter::sharedInstance()->accountTypePZ().has_value();
}

std::string PZUtility::stringAppBaseUrlFromAppId(const OptionalString& appID, const OptionalString& urlSchemeSuffix) {
  return "pz" + appID.value_or("") + urlSchemeSuffix.value_or("") + "://authorize";
}

const plat::Bundle* PZUtility::plazaSDKBundle() {
  {
    std::lock_guard lock(gUtilityMutex);
    if (utilityState().resourceBundle) return utilityState().resourceBundle->get();
  }
  std::unique_ptr<plat::Bundle> bundle;
  if (const auto name = PZSettings::resourceBundleName()) {
    const std::string path = plat::Bundle::mainBundle().pathForResource(*name, "bundle");
    std::error_code error;
    if (!path.empty() && std::filesystem::is_directory(path, error)) bundle = std::make_unique<plat::Bundle>(path);
  }
  std::lock_guard lock(gUtilityMutex);
  // The lookup above runs without the lock, so two threads may both get here. The first result is
  // kept and a later one discarded, which keeps pointers already handed out valid. The state owns
  // the bundle; callers must not delete it.
  if (!utilityState().resourceBundle) utilityState().resourceBundle = std::move(bundle);
  return utilityState().resourceBundle->get();
}

std::string PZUtility::localizedStringForKey(std::string_view key, std::string_view defaultValue) {
  return localizedStringForKey(key, defaultValue, plazaSDKBundle());
}

std::string PZUtility::localizedStringForKey(std::string_view key, std::string_view defaultValue,
                                             const plat::Bundle* bundle) {
  if (!bundle) return std::string(defaultValue);
  // The bundle answers its fallback for a missing entry; this one cannot be
  // a translation.
  static constexpr std::string_view kMissing = "\x01missing\x01";
  std::string text = bundle->localizedStringForKey(key, kMissing);
  // Comparing with the marker tells a missing entry from one whose translation happens to equal
  // the default value or the key.
  return text == kMissing ? std::string(defaultValue) : text;
}

bool PZUtility::isPlazaBundleIdentifier(std::string_view bundleIdentifier) {
  const std::string prefix = vendorReverseDNSPrefix();
  // The dot after the prefix is required. With "invalid.plaza", the identifier "invalid.plaza.app"
  // matches, while "invalid.plazax" and the bare prefix do not.
  return bundleIdentifier.starts_with(prefix + ".") || bundleIdentifier.starts_with("." + prefix + ".");
}

bool PZUtility::isRegisteredURLScheme(std::string_view scheme) {
  // Held over the whole search, because urlTypes may fill the cache and the loop reads from it.
  // Schemes must match exactly, including case.
  std::lock_guard lock(gUtilityMutex);
  for (const plat::Value& type : urlTypes(utilityState()).arrayValue()) {
    for (const plat::Value& registered : type["CFBundleURLSchemes"].arrayValue()) {
      if (registered.isString() && registered.stringValue() == scheme) return true;
    }
  }
  return false;
}

bool PZUtility::isPublishPermission(std::string_view permission) {
  // "ads_management" needs its own test because it does not begin with "manage".
  return permission.starts_with("publish") || permission.starts_with("manage") || permission == "ads_management" ||
         permission == "create_event" || permission == "user_games_activity" || permission == "rsvp_event";
}

bool PZUtility::areAllPermissionsReadPermissions(const std::vector<std::string>& permissions) {
  for (const auto& permission : permissions) {
    if (isPublishPermission(permission)) return false;
  }
  // An empty list also ends here and counts as read-only.
  return true;
}

void PZUtility::addBasicInfoPermission(std::vector<std::string>& permissions) {
  for (const auto& permission : permissions) {
    // An existing entry ends the call, so repeated calls add "email" only once.
    if (permission == "email") return;
  }
  permissions.emplace_back("email");
}

std::optional<std::string> PZUtility::attributionID() {
  std::function<std::optional<std::string>()> provider;
  {
    std::lock_guard lock(gUtilityMutex);
    provider = utilityState().attributionProvider;
  }
  // Called outside the lock on a copy, so the provider may itself use helpers that take the mutex,
  // and a provider set meanwhile does not disturb this call.
  return provider ? provider() : std::nullopt;
}

void PZUtility::setAttributionIDProvider(std::function<OptionalString()> provider) {
  std::lock_guard lock(gUtilityMutex);
  utilityState().attributionProvider = std::move(provider);
}

std::optional<std::string> PZUtility::advertiserID() {
  // The advertising class is missing on Linux, so there is no identifier to
  // read from it.
  PZDynamicFrameworkLoader::loadClass("ASIdentifierManager", "AdSupport");
  return std::nullopt;
}

int PZUtility::advertisingTrackingStatus() {
  if (PZSettings::restrictedTreatment() == PZRestrictedTreatmentYES) return 1;
  PZDynamicFrameworkLoader::loadClass("ASIdentifierManager", "AdSupport");
  return 2;  // no advertising class, so nothing is specified
}

void PZUtility::updateParametersWithEventUsageLimitsAndBundleInfo(PZGraphObject& parameters) {
  const int status = advertisingTrackingStatus();
  // Status 1 sends "0"; status 2 means nothing is specified, and the key is left out instead of
  // sending a guess.
  if (status != 2) parameters.setObject(plat::Value(status == 0 ? "1" : "0"), "advertiser_tracking_enabled");
  parameters.setObject(plat::Value(PZSettings::limitEventAndDataUsage() ? "0" : "1"), "application_tracking_enabled");
  BundleFacts facts;
  {
    std::lock_guard lock(gUtilityMutex);
    // Copied under the lock, so the parameters below are set without holding it. Facts that are
    // empty add no key.
    facts = bundleFacts(utilityState());
  }
  if (!facts.bundleID.empty()) parameters.setObject(plat::Value(facts.bundleID), "bundle_id");
  if (!facts.urlSchemes.empty()) {
    plat::Value::Array schemes(facts.urlSchemes.begin(), facts.urlSchemes.end());
    // The list travels as one string of JSON text: schemes a and b become ["a","b"].
    parameters.setObject(plat::Value(plat::toJson(plat::Value(std::move(schemes)))), "url_schemes");
  }
  if (!facts.bundleVersion.empty()) parameters.setObject(plat::Value(facts.bundleVersion), "bundle_version");
  if (!facts.shortVersion.empty()) parameters.setObject(plat::Value(facts.shortVersion), "bundle_short_version");
}

std::optional<std::string> PZUtility::simpleJSONEncode(const plat::Value& object, plat::Error*, bool pretty) {
  if (object.isNull()) return std::nullopt;
  return plat::toJson(object, pretty);
}

std::optional<plat::Value> PZUtility::simpleJSONDecode(std::string_view string, plat::Error* error) {
  std::string reason;
  plat::Value value = plat::parseJson(string, &reason);
  // Success is judged by the empty reason, not by the value, since a JSON null is a valid result.
  if (!reason.empty()) {
    if (error) {
      *error = plat::Error("NSCocoaErrorDomain", 3840,
                           plat::Value::Dictionary{{plat::kErrorDescriptionKey, plat::Value(reason)}});
    }
    return std::nullopt;
  }
  return value;
}

std::string PZUtility::buildPlazaUrlWithPre(std::string_view pre, const OptionalString& post,
                                            const OptionalString& version) {
  // No version means the platform version, while an empty one means no version part at all. With
  // "m.", "/dialog/" and "v2.0" the result is "m.plaza.invalid/v2.0/dialog/".
  std::string versionPart = version ? *version : PZSettings::platformVersion();
  if (!versionPart.empty()) versionPart = "/" + versionPart;
  const std::string postPart = post.value_or("");
  // A post such as "/v2.3/..." names its own version.
  if (postPart.size() >= 3 && postPart[1] == 'v') {
    size_t i = 2;
    while (i < postPart.size() && postPart[i] >= '0' && postPart[i] <= '9') ++i;
    // Needs at least one digit and then a dot. "/v2.3/me" stops at the dot with i = 3 and drops
    // the version part; "/video" has no digit after the "v" and keeps it.
    if (i > 2 && i < postPart.size() && postPart[i] == '.') versionPart.clear();
  }
  std::string host = baseDomain();
  if (const auto domainPart = PZSettings::plazaDomainPart(); domainPart && !domainPart->empty()) {
    host = *domainPart + "." + host;
  }
  return std::string(pre) + host + versionPart + postPart;
}

std::string PZUtility::dialogBaseURL() { return buildPlazaUrlWithPre("https://m.", "/dialog/"); }

void PZUtility::deletePlazaCookies() {
  plat::HTTPCookieStorage& store = plat::HTTPCookieStorage::shared();
  // Only cookies that the store would send to the dialog address are removed; others stay.
  for (const plat::HTTPCookie& cookie : store.cookiesForURL(dialogBaseURL())) store.deleteCookie(cookie);
}

std::string PZUtility::baseDomain() {
  std::lock_guard lock(gUtilityMutex);
  return utilityState().baseDomain;
}

void PZUtility::setBaseDomain(std::string domain) {
  std::lock_guard lock(gUtilityMutex);
  utilityState().baseDomain = std::move(domain);
}

std::string PZUtility::vendorReverseDNSPrefix() {
  std::lock_guard lock(gUtilityMutex);
  return utilityState().vendorPrefix;
}

void PZUtility::setVendorReverseDNSPrefix(std::string prefix) {
  std::lock_guard lock(gUtilityMutex);
  utilityState().vendorPrefix = std::move(prefix);
}

void PZUtility::fetchAppSettings(const std::string& appID, AppSettingsCallback callback) {
  bool cached = false;
  {
    std::lock_guard lock(gUtilityMutex);
    const UtilityState& s = utilityState();
    cached = !isStale(s) && (s.appSettings || s.appSettingsError);
  }
  if (cached) {
    // Here the callback runs before fetchAppSettings returns; otherwise it runs when the reply
    // arrives. Callers must cope with both.
    callTheFetchAppSettingsCallback(callback);
    return;
  }
  PZGraphRequestStarter::shared()->startGet(
      appID + "?fields=name,supports_attribution,supports_implicit_sdk_logging,gdpv4_nux_enabled,gdpv4_nux_content",
      [appID, callback](const PZGraphValue& result, const std::optional<plat::Error>& error) {
        bool refreshFailed = false;
        {
          std::lock_guard lock(gUtilityMutex);
          UtilityState& s = utilityState();
          // An earlier error is cleared by every reply, so settings that arrive now are not hidden
          // by it in the callback.
          s.appSettingsError.reset();
          if (!error) {
            if (result.isGraphObject()) {
              s.appSettings = settingsFromResult(appID, result);
              s.appSettingsHostSeconds = plat::hostTimeSeconds();
            }
          } else if (s.appSettings) {
            // A failed refresh keeps the old settings and their date. Callers still get them, and
            // since they remain stale the next fetch asks the server again.
            refreshFailed = true;
          } else {
            s.appSettingsError = error;
          }
        }
        if (refreshFailed) {
          PZLogger::singleShotLogEntryFormatString(PZLoggingBehaviorInformational,
                                                   "fetchAppSettings refresh failed with %s",
                                                   error->localizedDescription().c_str());
        }
        callTheFetchAppSettingsCallback(callback);
      });
}

std::shared_ptr<const PZFetchedAppSettings> PZUtility::fetchedAppSettings() {
  std::shared_ptr<const PZFetchedAppSettings> settings;
  bool stale = false;
  {
    std::lock_guard lock(gUtilityMutex);
    settings = utilityState().appSettings;
    stale = isStale(utilityState());
  }
  // Stale settings are still returned at once, and the refresh only benefits later calls. Without
  // any settings no fetch is started. The lock has to be released by now because fetchAppSettings
  // takes it again.
  if (stale && settings) fetchAppSettings(settings->appID().value_or(""), nullptr);
  return settings;
}

bool PZUtility::isFetchedPZAppSettingsStale() {
  std::lock_guard lock(gUtilityMutex);
  return isStale(utilityState());
}

void PZUtility::callTheFetchAppSettingsCallback(const AppSettingsCallback& callback) {
  if (!callback) return;
  std::shared_ptr<const PZFetchedAppSettings> settings;
  std::optional<plat::Error> error;
  {
    std::lock_guard lock(gUtilityMutex);
    settings = utilityState().appSettings;
    error = utilityState().appSettingsError;
  }
  // An error takes precedence over settings. Both were copied under the lock, so the callback runs
  // without it and may call back into these helpers.
  if (error) {
    callback(nullptr, error);
  } else if (settings) {
    callback(settings, std::nullopt);
  }
}

void PZUtility::resetForTesting() {
  std::lock_guard lock(gUtilityMutex);
  // Puts back the default domain and prefix and drops the provider and every cache. This destroys
  // the resource bundle, so pointers from plazaSDKBundle must no longer be used. A settings
  // request still running will store its reply in the new state.
  utilityState() = UtilityState{};
}
