#pragma once
// The default app-link resolver: fetches the page of a URL (following
// redirects itself), reads the page's app-link meta tags and builds the app
// link for this device's kind.
//
// Every request carries "Prefer-Html-Meta-Tags: al". A 3xx with a Location
// goes on to that URL (a relative one read against the URL requested), at
// most kMaxRedirects times, after which the task fails with
// kURLErrorHTTPTooManyRedirects; a 3xx without a Location is the final page.
// The tags are read from the markup as sent: no script of the page runs.
// Request completions and the reading of the page run on the main run loop,
// so a resolution completes only while the main thread runs it. No state is
// kept between resolutions.

#include <cstddef>
#include <string>
#include <string_view>

#include "plaza/app_links/FTAppLink.h"
#include "plaza/app_links/FTAppLinkResolving.h"
#include "foundation/Value.h"
#include "net/URLResponse.h"

// The kind of device the app link is chosen for.
enum class FTUserInterfaceIdiom { Unspecified, Phone, Pad, Other };

// The result of followRedirects.
struct FTFetchedPage {
  plat::URLResponse response;
  std::string data;
};

class FTWebViewAppLinkResolver : public FTAppLinkResolving {
 public:
  static constexpr int kMaxRedirects = 20;
  // The most of a page that is held; a larger one fails the resolution
  // with kURLErrorDataLengthExceedsMaximum as soon as it passes this.
  static constexpr size_t kMaxPageBytes = size_t{1} << 20;

  static const std::shared_ptr<FTWebViewAppLinkResolver>& sharedInstance();

  // The result is the FTAppLink whose source URL is `url` (not a URL it
  // was redirected to); the task fails with the first transport error.
  FTTaskPtr appLinkFromURLInBackground(const std::string& url) override;
  // The result is the FTFetchedPage at the end of the redirects.
  static FTTaskPtr followRedirects(const std::string& url);

  // The page's meta elements whose property begins with "al:", in document
  // order, as objects {"property", "content" (when the element has one)}.
  static plat::Value appLinkMetaTags(std::string_view html, std::string_view encodingName);
  // The tags as a tree: path components to arrays of dictionaries, the
  // content of a tag under "_value" of the dictionary its path reaches.
  static plat::Value parseALData(const plat::Value& tags);
  // The app link for this device's kind: its own targets, then the generic
  // ones, and the web fallback (the destination unless the tags say
  // otherwise or forbid falling back).
  static FTAppLink appLinkFromALData(const plat::Value& tree, const std::string& destination);

  // Which tags count as this device's. Phone until the start-up root sets
  // the device's kind. Safe from any thread.
  static FTUserInterfaceIdiom userInterfaceIdiom();
  static void setUserInterfaceIdiom(FTUserInterfaceIdiom idiom);
};
