/*
 * Finds out which dialog protocol version an installed app understands by asking the platform
 * whether it can open a versioned URL, newest version first. Each chooser names a method and the
 * oldest acceptable version, and the first version that can be opened is stored in the scheme
 * object it returns. That stored version later goes into the dispatch URL. Nothing is cached, so
 * each choice and each dispatch URL asks the platform again.
 */
#include "plaza/dialogs/PZAppBridgeScheme.h"

#include <algorithm>
#include <cctype>

#include "foundation/URLOpener.h"
#include "plaza/core/PZSettings.h"
#include "plaza/core/PZUtility.h"
#include "plaza/dialogs/PZLinkShareParams.h"
#include "plaza/dialogs/PZOpenGraphActionParams.h"

namespace {

constexpr uint64_t kBetaShareDialogOnOldVersion = 1;
constexpr uint64_t kBetaOpenGraphShareOnOldVersion = 2;

// The probe exists only to reach the virtual prefix and version list of Scheme; its empty version
// is never read, because the lookup passes every candidate version explicitly. The result is a new
// object of the same class, so later URLs keep the right prefix.
template <class Scheme>
PZAppBridgeScheme::Ptr chosen(const std::string& method, const std::string& minVersion) {
  const Scheme probe("");
  auto version = probe.installedPZNativeAppVersionForMethod(method, minVersion);
  return version ? std::make_shared<Scheme>(*version) : nullptr;
}

}  // namespace

// The lookup walks this list from the back, so a new version must be appended at the end to be
// preferred.
const std::vector<std::string>& PZAppBridgeScheme::bridgeVersions() const {
  static const std::vector<std::string> kVersions = {"20130214", "20130410", "20130702", "20131010",
                                                     "20131219", "20140116", "20140410"};
  return kVersions;
}

const std::vector<std::string>& _PZMAppBridgeScheme::bridgeVersions() const {
  static const std::vector<std::string> kVersions = {"20140430"};
  return kVersions;
}

bool PZAppBridgeScheme::isSupportedScheme(std::string scheme) {
  // The lambda takes unsigned char because std::tolower is undefined for negative char values. The
  // argument is the scheme alone, without "://".
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  return scheme == "http" || scheme == "https";
}

std::optional<std::string> PZAppBridgeScheme::installedPZNativeAppVersionForMethod(const std::string& method,
                                                                                   const std::string& minVersion) const {
  const auto& versions = bridgeVersions();
  for (auto it = versions.rbegin(); it != versions.rend(); ++it) {
    if (plat::URLOpener::shared().canOpenURL(urlForMethod(method, {}, *it, *it))) return *it;
    // Tested after the probe, so the minimum itself is still tried. With "20140116" the walk asks
    // for 20140410, then 20140116, and stops.
    if (*it == minVersion) break;
  }
  return std::nullopt;
}

std::string PZAppBridgeScheme::urlForMethod(const std::string& method, const plat::Value::Dictionary& queryParams,
                                            const std::string& schemeVersion,
                                            const std::optional<std::string>& version) const {
  plat::Value::Dictionary params = queryParams;
  // Replaces a "version" entry the caller may have put into the parameters.
  if (version) params["version"] = *version;
  const std::string query = params.empty() ? std::string() : PZUtility::stringBySerializingQueryParameters(plat::Value(params));
  std::string url = schemePrefix();
  url.append(schemeVersion).append("://dialog/").append(method).append("?").append(query);
  return url;
}

std::string PZAppBridgeScheme::urlForMethod(const std::string& method, plat::Value::Dictionary queryParams) const {
  std::string bare = schemePrefix();
  bare.append("://");
  const std::string schemeVersion = plat::URLOpener::shared().canOpenURL(bare) ? std::string() : version_;
  return urlForMethod(method, queryParams, schemeVersion, version_);
}

PZAppBridgeScheme::Ptr PZAppBridgeScheme::bridgeSchemeForPZAppForShareDialogParams(const PZLinkShareParams& params) {
  // A link or picture that is set but is not an HTTP URL rules out the dialog before any version
  // is probed; an absent one is no obstacle.
  for (const auto& url : {params.link(), params.picture()}) {
    if (url && !PZLinkShareParams::isHTTPURL(*url)) return nullptr;
  }
  if (auto scheme = chosen<PZAppBridgeScheme>("share", "20130410")) return scheme;
  // Reached only when 20130410 and everything newer failed, so lowering the minimum effectively
  // adds one candidate, 20130214.
  if (PZSettings::isBetaFeatureEnabled(kBetaShareDialogOnOldVersion)) return chosen<PZAppBridgeScheme>("share", "20130214");
  return nullptr;
}

PZAppBridgeScheme::Ptr PZAppBridgeScheme::bridgeSchemeForPZAppForShareDialogPhotos() {
  return chosen<PZAppBridgeScheme>("share", "20140116");
}

PZAppBridgeScheme::Ptr PZAppBridgeScheme::bridgeSchemeForPZAppForOpenGraphActionShareDialogParams(
    const PZOpenGraphActionParams& params) {
  if (auto scheme = chosen<PZAppBridgeScheme>("ogshare", "20130410")) return scheme;
  // Actions here hold no images, so the older version always can take them.
  if (PZSettings::isBetaFeatureEnabled(kBetaOpenGraphShareOnOldVersion) &&
      !PZOpenGraphActionParams::containsUIImages(params.action())) {
    return chosen<PZAppBridgeScheme>("ogshare", "20130214");
  }
  return nullptr;
}

PZAppBridgeScheme::Ptr PZAppBridgeScheme::bridgeSchemeForPZAppForLike() { return chosen<PZAppBridgeScheme>("like", "20140410"); }

// The Courier list has a single entry equal to this minimum, so the lookup makes exactly one
// probe. The parameters play no part in the choice.
PZAppBridgeScheme::Ptr PZAppBridgeScheme::bridgeSchemeForPZCourierForShareDialogParams(const PZLinkShareParams&) {
  return chosen<_PZMAppBridgeScheme>("share", "20140430");
}

PZAppBridgeScheme::Ptr PZAppBridgeScheme::bridgeSchemeForPZCourierForShareDialogPhotos() {
  return chosen<_PZMAppBridgeScheme>("share", "20140430");
}

PZAppBridgeScheme::Ptr PZAppBridgeScheme::bridgeSchemeForPZCourierForOpenGraphActionShareDialogParams(
    const PZOpenGraphActionParams&) {
  return chosen<_PZMAppBridgeScheme>("ogshare", "20140430");
}
