#pragma once
// PZUtility: helpers the Plaza client shares (class members only): URL
// queries and percent-encoding, JSON, time and expiry, graph ids,
// permissions, localised strings from the client's resource bundle, bundle
// and URL-scheme checks, device identifiers, usage fields, host URLs and the
// cache of the application's server settings.
//
// Host names are the base domain (ours, under ".invalid") preceded by the
// configured domain part; tests point it at loopback names.
//
// On Linux there is no attribution id (unless the embedding program hands
// one in), no advertising class (tracking status 2) and no system account
// store.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plaza/core/PZGraphObject.h"
#include "foundation/Error.h"
#include "foundation/Value.h"

namespace plat {
class Bundle;
class UITableView;
class UIView;
}
class PZFetchedAppSettings;

class PZUtility {
 public:
  using Params = std::map<std::string, std::string>;
  using OptionalString = std::optional<std::string>;
  using AppSettingsCallback = std::function<void(const std::shared_ptr<const PZFetchedAppSettings>& settings,
                                                 const std::optional<plat::Error>& error)>;

  PZUtility() = delete;

  // Queries and encoding.
  // The query's parameters, then the fragment's (which win).
  static Params queryParamsDictionaryFromPZURL(std::string_view url);
  // The host of an absolute URL (no user, port or brackets); empty when it
  // has none.
  static std::string hostOfURL(std::string_view url);
  // "&"-separated pairs; a piece without "=" has the value ""; the last of a
  // repeated key wins; a piece that does not decode is left out.
  static Params dictionaryByParsingURLQueryPart(std::string_view query);
  // key=value pairs of a dictionary joined by "&"; string values are
  // encoded, others written as their text; keys as they are.
  static std::string stringBySerializingQueryParameters(const plat::Value& parameters);
  // "+" is a space, then percent escapes as UTF-8; none for a bad escape.
  static OptionalString stringByURLDecodingString(std::string_view string);
  // A text's truth: its first character after blanks, signs and zeros is
  // Y, y, T, t or a digit 1 to 9.
  static bool textIsTrue(std::string_view text);
  static std::string stringByURLEncodingString(std::string_view string);

  // Time and ids.
  // Milliseconds since 1970 of the calendar time, which follows the one
  // clock (virtual time moves it too).
  static uint64_t currentTimeInMilliseconds();
  // Stand-ins for "never" in either direction that every date store here
  // holds (property lists count 32-bit seconds from 2001): 1 January 2068
  // and 1 January 1934, UTC. Dates read from replies are held between them.
  static plat::Value::Date distantFuture();
  static plat::Value::Date distantPast();
  static plat::Value::Date currentDate();
  static double randomTimeInterval(double minValue, double maxValue);
  // Dates past distantPast()/distantFuture() are held at them; text that is
  // no number, 0 or not finite gives none.
  static std::optional<plat::Value::Date> expirationDateFromExpirationUnixTimeString(const OptionalString& string);
  static std::optional<plat::Value::Date> expirationDateFromExpirationTimeIntervalString(const OptionalString& string);
  static std::string stringPZIDFromObject(const PZGraphValue& object);
  static PZGraphObject::Ptr graphObjectInArray(const std::vector<PZGraphObject::Ptr>& array,
                                               const PZGraphObject::Ptr& object);
  // Upper-case 8-4-4-4-12 form, random (version 4).
  static std::string newUUIDString();
  static bool isMultitaskingSupported() { return true; }
  // Puts the view's centre on the table's horizontal middle and on the
  // middle of the row nearest the table's vertical middle (counted from the
  // top of the content), in the coordinates of the view's superview.
  static void centerView(plat::UIView& view, const plat::UITableView& tableView);
  // Whether the main screen has 2 pixels a point, read once.
  static bool isRetinaDisplay();
  static bool isSystemAccountStoreAvailable();

  // Bundle, localisation and permissions.
  static std::string stringAppBaseUrlFromAppId(const OptionalString& appID, const OptionalString& urlSchemeSuffix);
  // The main bundle's "<resourceBundleName>.bundle", opened once; null when
  // absent.
  static const plat::Bundle* plazaSDKBundle();
  static std::string localizedStringForKey(std::string_view key, std::string_view defaultValue);
  static std::string localizedStringForKey(std::string_view key, std::string_view defaultValue,
                                           const plat::Bundle* bundle);
  static bool isPlazaBundleIdentifier(std::string_view bundleIdentifier);
  static bool isRegisteredURLScheme(std::string_view scheme);
  static bool isPublishPermission(std::string_view permission);
  static bool areAllPermissionsReadPermissions(const std::vector<std::string>& permissions);
  static void addBasicInfoPermission(std::vector<std::string>& permissions);

  // Device identifiers and usage fields.
  static OptionalString attributionID();
  // Where an embedding program that has an attribution id hands it in.
  static void setAttributionIDProvider(std::function<OptionalString()> provider);
  static OptionalString advertiserID();
  // 0 allowed, 1 disallowed, 2 unspecified.
  static int advertisingTrackingStatus();
  static void updateParametersWithEventUsageLimitsAndBundleInfo(PZGraphObject& parameters);

  // JSON through the foundation layer's codec.
  static OptionalString simpleJSONEncode(const plat::Value& object, plat::Error* error = nullptr, bool pretty = false);
  static std::optional<plat::Value> simpleJSONDecode(std::string_view string, plat::Error* error = nullptr);

  // Hosts.
  static std::string buildPlazaUrlWithPre(std::string_view pre, const OptionalString& post = std::nullopt,
                                          const OptionalString& version = std::nullopt);
  static std::string dialogBaseURL();
  // Deletes every cookie the shared cookie store sends to dialogBaseURL()
  // (the web dialogs' login cookies).
  static void deletePlazaCookies();
  static std::string baseDomain();
  static void setBaseDomain(std::string domain);
  // Bundle ids of the vendor's own programs begin with it and a full stop.
  static std::string vendorReverseDNSPrefix();
  static void setVendorReverseDNSPrefix(std::string prefix);

  // Server settings, cached for the process (one cache for every
  // application id; see the implementation for what it keeps).
  static void fetchAppSettings(const std::string& appID, AppSettingsCallback callback);
  static std::shared_ptr<const PZFetchedAppSettings> fetchedAppSettings();
  static bool isFetchedPZAppSettingsStale();
  static void callTheFetchAppSettingsCallback(const AppSettingsCallback& callback);

  // Back to the state of a new process (tests).
  static void resetForTesting();
};
