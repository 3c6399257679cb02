#pragma once
// PZAppLinkResolver: resolves app links through the Graph API's index of
// them instead of loading each page: one GET of the API root (no version
// part) with "?type=al&fields=<platforms>&ids=<URLs>" for every URL not yet
// known, authorised by the application's client token. Every answer is kept
// for the resolver's life, an empty one too, so a URL is asked for once per
// resolver; failed requests keep nothing.
//
// Threads: calls may come from any thread. The request starts and completes
// on the main run loop, so a resolution that needs the network completes
// only while the main thread runs it (never wait for it there). The cache is
// read and written only under its own mutex.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/Value.h"
#include "plaza/app_links/FTAppLink.h"
#include "plaza/app_links/FTAppLinkResolving.h"

class PZAppLinkResolver : public FTAppLinkResolving, public std::enable_shared_from_this<PZAppLinkResolver> {
  struct PassKey {};

 public:
  // A URL, as given, to its app link.
  using AppLinks = std::map<std::string, FTAppLink>;

  // The idioms the device reports; any other value asks for the generic
  // "ios" targets alone.
  static constexpr int64_t kIdiomPhone = 0;
  static constexpr int64_t kIdiomPad = 1;

  PZAppLinkResolver(PassKey, int64_t userInterfaceIdiom) : userInterfaceIdiom_(userInterfaceIdiom) {}
  PZAppLinkResolver(const PZAppLinkResolver&) = delete;
  PZAppLinkResolver& operator=(const PZAppLinkResolver&) = delete;

  // A resolver for this device's idiom.
  static std::shared_ptr<PZAppLinkResolver> resolver();
  static std::shared_ptr<PZAppLinkResolver> create(int64_t userInterfaceIdiom);

  // A task whose result is AppLinks with an entry for every URL given; it
  // fails with the request's error. When every URL is cached it is
  // completed on return and nothing is sent.
  FTTaskPtr appLinksFromURLsInBackground(const std::vector<std::string>& urls);
  // The result is the URL's FTAppLink.
  FTTaskPtr appLinkFromURLInBackground(const std::string& url) override;

  // The app link that one entry of the reply gives for the URL: the
  // idiom's own targets, then the generic ones (entries that are not
  // objects skipped), and the web fallback (the entry's "web" "url", else
  // the URL itself; none when "should_fallback" reads as false).
  static FTAppLink appLinkFromReplyEntry(const plat::Value& entry, const std::string& url, int64_t userInterfaceIdiom);

  // Copies, taken and set under the cache's mutex.
  AppLinks cachedLinks() const;
  void setCachedLinks(AppLinks links);
  int64_t userInterfaceIdiom() const;
  void setUserInterfaceIdiom(int64_t idiom);

 private:
  mutable std::mutex cacheMutex_;
  AppLinks cachedLinks_;  // guarded by cacheMutex_
  // Read once per call; relaxed, as nothing else is published with it.
  std::atomic<int64_t> userInterfaceIdiom_;
};
