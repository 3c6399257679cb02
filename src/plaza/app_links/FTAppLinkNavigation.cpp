/*
 * Adds the link's data to a target or web URL and opens the result, trying an app before the web.
 * The background forms chain that work onto a resolver's task, and the overloads without a
 * resolver fill in the default one. The slot for that default is the only mutable state shared
 * between calls, and a mutex guards it.
 */
#include "plaza/app_links/FTAppLinkNavigation.h"

#include <cmath>
#include <mutex>

#include "plaza/app_links/FTExecutor.h"
#include "plaza/app_links/FTLinks.h"
#include "plaza/app_links/FTWebViewAppLinkResolver.h"
#include "foundation/Json.h"
#include "foundation/URLOpener.h"

namespace {

std::mutex gResolverMutex;
std::shared_ptr<FTAppLinkResolving> gDefaultResolver;  // guarded by gResolverMutex

std::string userAgent() { return std::string("FTLinks iOS ") + FTLinks::version(); }

// True when the URL has a query before any fragment.
bool hasQuery(const std::string& url) {
  const size_t question = url.find('?');
  // Without a '#', find gives npos, the largest size_t, so a '?' that was found compares as less.
  // In "a#b?c" the '?' is at 3 and the '#' at 1, so the result is false.
  return question != std::string::npos && question < url.find('#');
}

}  // namespace

std::string FTAppLinkNavigation::stringByEscapingQueryString(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string escaped;
  // Room for the worst case, where each byte becomes three characters.
  escaped.reserve(text.size() * 3);
  for (const char c : text) {
    // A plain char may be signed, and shifting a negative one would give an index outside kHex.
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                            (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~';
    if (unreserved) {
      escaped += c;
    } else {
      escaped += '%';
      // High half first: '&' is 0x26, so the digits are 2 and 6 and the output is "%26".
      escaped += kHex[byte >> 4];
      escaped += kHex[byte & 0x0F];
    }
  }
  return escaped;
}

std::optional<std::string> FTAppLinkNavigation::appLinkURLWithTargetURL(const std::string& targetURL,
                                                                        plat::Error* error) const {
  // Works on a copy, so the stored base stays unchanged and each URL starts from it afresh.
  plat::Value data = appLinkData_.isDictionary() ? appLinkData_ : plat::Value(plat::Value::Dictionary{});
  if (!data.find("user_agent")) data.set("user_agent", userAgent());
  if (!data.find("version")) data.set("version", "1.0");
  // These two are set without a lookup, so a base that already has either key loses its own value.
  data.set("target_url", appLink_.sourceURL());
  data.set("extras", extras_.isNull() ? plat::Value(plat::Value::Dictionary{}) : extras_);
  if (!plat::jsonCarriesExactly(data)) {
    if (error) {
      *error = plat::Error(kFTLinksErrorDomain, kFTAppLinkDataNotJSONError,
                           plat::Value::Dictionary{{plat::kErrorDescriptionKey,
                                                    "The app-link data holds a value JSON cannot carry."}});
    }
    return std::nullopt;
  }
  return targetURL + (hasQuery(targetURL) ? "&" : "?") + kFTAppLinkDataParameterName + "=" +
         stringByEscapingQueryString(plat::toJson(data));
}

FTAppLinkNavigationType FTAppLinkNavigation::navigate(plat::Error* error) const {
  plat::URLOpener& opener = plat::URLOpener::shared();
  for (const FTAppLinkTarget& target : appLink_.targets()) {
    // The system is asked about the bare target URL; the data is added only once a target is
    // chosen.
    if (!target.URL() || !opener.canOpenURL(*target.URL())) continue;
    // Only the first target the system can open is tried.
    std::optional<std::string> url = appLinkURLWithTargetURL(*target.URL(), error);
    // The web URL would carry the same data and fail the same way, so there is no fallback from
    // here.
    if (!url) return FTAppLinkNavigationType::Failure;
    if (opener.openURL(*url)) return FTAppLinkNavigationType::App;
    break;
  }
  if (!appLink_.webURL()) return FTAppLinkNavigationType::Failure;
  std::optional<std::string> url = appLinkURLWithTargetURL(*appLink_.webURL(), error);
  if (!url) return FTAppLinkNavigationType::Failure;
  // The web URL is not checked with canOpenURL first; the outcome of the open decides the result.
  return opener.openURL(*url) ? FTAppLinkNavigationType::Browser : FTAppLinkNavigationType::Failure;
}

FTAppLinkNavigationType FTAppLinkNavigation::navigateToAppLink(const FTAppLink& appLink, plat::Error* error) {
  return FTAppLinkNavigation(appLink, {}, {}).navigate(error);
}

FTTaskPtr FTAppLinkNavigation::resolveAppLinkInBackground(const std::string& url,
                                                         const std::shared_ptr<FTAppLinkResolving>& resolver) {
  return resolver->appLinkFromURLInBackground(url);
}

FTTaskPtr FTAppLinkNavigation::resolveAppLinkInBackground(const std::string& url) {
  return resolveAppLinkInBackground(url, defaultResolver());
}

FTTaskPtr FTAppLinkNavigation::navigateToURLInBackground(const std::string& url,
                                                        const std::shared_ptr<FTAppLinkResolving>& resolver) {
  return resolveAppLinkInBackground(url, resolver)
      ->continueWithSuccessBlock(FTExecutor::mainThreadExecutor(), [](const FTTaskPtr& task) -> std::any {
        const std::any result = task->result();
        // The pointer form of any_cast gives null for a result of another type instead of
        // throwing. It points into the local copy above, which has to outlive its use.
        const auto* appLink = std::any_cast<FTAppLink>(&result);
        if (!appLink) return FTAppLinkNavigationType::Failure;
        plat::Error error;
        const FTAppLinkNavigationType type = navigateToAppLink(*appLink, &error);
        // An empty domain is read as no error. A refused open therefore finishes the task with
        // Failure as its result, while data that cannot be written fails the task itself.
        if (!error.domain().empty()) return FTTask::taskWithError(std::move(error));
        return type;
      });
}

FTTaskPtr FTAppLinkNavigation::navigateToURLInBackground(const std::string& url) {
  return navigateToURLInBackground(url, defaultResolver());
}

std::shared_ptr<FTAppLinkResolving> FTAppLinkNavigation::defaultResolver() {
  {
    std::lock_guard lock(gResolverMutex);
    if (gDefaultResolver) return gDefaultResolver;
  }
  // Called after the lock's scope has ended, so nothing sharedInstance does runs under the mutex.
  return FTWebViewAppLinkResolver::sharedInstance();
}

// Setting null empties the slot, and defaultResolver then gives the shared resolver again.
void FTAppLinkNavigation::setDefaultResolver(std::shared_ptr<FTAppLinkResolving> resolver) {
  std::lock_guard lock(gResolverMutex);
  gDefaultResolver = std::move(resolver);
}
