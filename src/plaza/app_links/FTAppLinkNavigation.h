#pragma once
// Navigation to an app link: opens the first target the system can open, or
// else the web fallback, with the app-link data appended to the URL opened.
//
// The data is a compact JSON object in the query parameter
// "al_applink_data": "target_url" (the link's source URL) and "extras" are
// always written, "user_agent" and "version" only when the base data lacks
// them, and every other key of the base is copied. The text is
// percent-encoded so that only letters, digits and "-._~" stay as they are,
// and the parameter goes at the very end of the URL, after any fragment.
//
// URLs are opened through the process's one URL opener, a main-thread
// operation; the background forms resolve first and then move to the main
// thread. The default resolver slot is safe from any thread.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "plaza/app_links/FTAppLink.h"
#include "plaza/app_links/FTTask.h"
#include "foundation/Error.h"
#include "foundation/Value.h"

class FTAppLinkResolving;

enum class FTAppLinkNavigationType { Failure = 0, Browser = 1, App = 2 };

inline constexpr const char* kFTAppLinkDataParameterName = "al_applink_data";
// Base or extras holding what JSON cannot carry (data, dates, non-finite numbers).
inline constexpr int64_t kFTAppLinkDataNotJSONError = 1;

class FTAppLinkNavigation {
 public:
  // A null extras or base counts as an empty object.
  FTAppLinkNavigation(FTAppLink appLink, plat::Value extras, plat::Value appLinkData)
      : appLink_(std::move(appLink)), extras_(std::move(extras)), appLinkData_(std::move(appLinkData)) {}
  static FTAppLinkNavigation navigationWithAppLink(FTAppLink appLink, plat::Value extras, plat::Value appLinkData) {
    return FTAppLinkNavigation(std::move(appLink), std::move(extras), std::move(appLinkData));
  }

  const FTAppLink& appLink() const { return appLink_; }
  const plat::Value& extras() const { return extras_; }
  const plat::Value& appLinkData() const { return appLinkData_; }

  // The target URL with the data appended; nullopt and *error when the data
  // cannot be written as JSON.
  std::optional<std::string> appLinkURLWithTargetURL(const std::string& targetURL, plat::Error* error) const;
  // Opens the best target, else the web URL. A refused target falls back
  // to the web URL; only data that cannot be written sets *error.
  FTAppLinkNavigationType navigate(plat::Error* error) const;

  static std::string stringByEscapingQueryString(std::string_view text);

  static FTAppLinkNavigationType navigateToAppLink(const FTAppLink& appLink, plat::Error* error);
  // The resolver's task, unchanged.
  static FTTaskPtr resolveAppLinkInBackground(const std::string& url,
                                              const std::shared_ptr<FTAppLinkResolving>& resolver);
  static FTTaskPtr resolveAppLinkInBackground(const std::string& url);
  // Resolves, then navigates on the main thread; the result is the
  // FTAppLinkNavigationType, or the task fails with the navigation's error.
  // A failed or cancelled resolution passes through.
  static FTTaskPtr navigateToURLInBackground(const std::string& url,
                                             const std::shared_ptr<FTAppLinkResolving>& resolver);
  static FTTaskPtr navigateToURLInBackground(const std::string& url);

  // The shared web-page resolver while no other was set.
  static std::shared_ptr<FTAppLinkResolving> defaultResolver();
  static void setDefaultResolver(std::shared_ptr<FTAppLinkResolving> resolver);

 private:
  FTAppLink appLink_;
  plat::Value extras_;
  plat::Value appLinkData_;
};
