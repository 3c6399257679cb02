#pragma once
// PZAppBridgeScheme: which native app takes a dialog, in which protocol
// version, and the dialog URLs of its scheme. PZAppBridgeScheme speaks to
// the Plaza app ("pzapi"), _PZMAppBridgeScheme to the Courier app
// ("pz-courier-api"); every operation works through schemePrefix() and
// bridgeVersions(), so that the subclass builds Courier URLs.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Value.h"

class PZLinkShareParams;
class PZOpenGraphActionParams;

class PZAppBridgeScheme {
 public:
  using Ptr = std::shared_ptr<PZAppBridgeScheme>;

  explicit PZAppBridgeScheme(std::string version) : version_(std::move(version)) {}
  virtual ~PZAppBridgeScheme() = default;

  const std::string& version() const { return version_; }

  virtual std::string schemePrefix() const { return "pzapi"; }
  // Oldest first.
  virtual const std::vector<std::string>& bridgeVersions() const;

  // The choosers: a scheme carrying the version to speak, or none when the
  // installed app cannot take the dialog.
  static Ptr bridgeSchemeForPZAppForShareDialogParams(const PZLinkShareParams& params);
  static Ptr bridgeSchemeForPZAppForShareDialogPhotos();
  static Ptr bridgeSchemeForPZAppForOpenGraphActionShareDialogParams(const PZOpenGraphActionParams& params);
  static Ptr bridgeSchemeForPZAppForLike();
  static Ptr bridgeSchemeForPZCourierForShareDialogParams(const PZLinkShareParams& params);
  static Ptr bridgeSchemeForPZCourierForShareDialogPhotos();
  static Ptr bridgeSchemeForPZCourierForOpenGraphActionShareDialogParams(const PZOpenGraphActionParams& params);

  static bool isSupportedScheme(std::string scheme);

  // The newest version, down to the minimum, whose URL the platform can
  // open; every version when the minimum is not one of them.
  std::optional<std::string> installedPZNativeAppVersionForMethod(const std::string& method,
                                                                  const std::string& minVersion) const;
  // "<prefix><schemeVersion>://dialog/<method>?<query>", with "version"
  // added to the parameters when given.
  std::string urlForMethod(const std::string& method, const plat::Value::Dictionary& queryParams,
                           const std::string& schemeVersion, const std::optional<std::string>& version) const;
  // The dispatch URL: no version in the scheme when the app answers to the
  // bare prefix; "version" always in the query.
  std::string urlForMethod(const std::string& method, plat::Value::Dictionary queryParams) const;

 private:
  std::string version_;
};

class _PZMAppBridgeScheme : public PZAppBridgeScheme {
 public:
  using PZAppBridgeScheme::PZAppBridgeScheme;
  std::string schemePrefix() const override { return "pz-courier-api"; }
  const std::vector<std::string>& bridgeVersions() const override;
};
