/*
 * Resolves a URL to an app link: it fetches the page one redirect at a time, lists the "al:" meta
 * tags, folds the list into a tree and picks the entries that suit the device. Connection
 * callbacks run on a loading thread, and the outcome is posted to the main run loop, where the
 * fetch's task completes. The later steps work on their arguments alone, except that building the
 * link also reads the process-wide device idiom.
 */
#include "plaza/app_links/FTWebViewAppLinkResolver.h"

#include <algorithm>
#include <atomic>
#include <cctype>

#include "plaza/app_links/FTExecutor.h"
#include "foundation/HTMLElements.h"
#include "foundation/RunLoop.h"
#include "net/URLConnection.h"
#include "net/URLError.h"
#include "net/URLLoadingThread.h"
#include "net/URLResolution.h"

namespace {

// Relaxed access is enough, since no other data is published through this value.
std::atomic<FTUserInterfaceIdiom> gIdiom{FTUserInterfaceIdiom::Phone};

// The thread object is never deleted, so no static destructor at exit can take it away from a
// fetch still using it.
plat::URLLoadingThread& loadingThread() {
  static plat::URLLoadingThread* thread = new plat::URLLoadingThread("ftlinks.fetch");
  return *thread;
}

// One page request without redirects. It lives on the loading thread from
// its start to its end, then hands the outcome to the main run loop.
class PageFetch : public plat::URLConnectionDelegate {
 public:
  // The object owns itself from here until finish deletes it, so nobody else may keep or delete
  // the pointer.
  static void start(plat::URLRequest request, FTTaskPtr task) {
    auto* fetch = new PageFetch(std::move(request), std::move(task));
    loadingThread().post([fetch] { fetch->connection_.start(); });
  }

  std::optional<plat::URLRequest> willSendRequest(plat::URLConnection&, const plat::URLRequest&,
                                                  const plat::URLResponse&) override {
    return std::nullopt;  // the resolver follows redirects itself
  }
  // A new response starts the page afresh, dropping bytes gathered under an earlier one.
  void didReceiveResponse(plat::URLConnection&, const plat::URLResponse& response) override {
    page_.response = response;
    page_.data.clear();
  }
  // The held data never exceeds the limit, so the subtraction cannot wrap, whereas adding length
  // to the size might. With 1,048,000 of the 1,048,576 bytes held, 576 more are accepted and 577
  // end the fetch.
  void didReceiveData(plat::URLConnection& connection, const uint8_t* bytes, size_t length) override {
    // The page is outside input: a larger one than a page of tags needs
    // is given up at once rather than held whole.
    if (length > FTWebViewAppLinkResolver::kMaxPageBytes - page_.data.size()) {
      connection.cancel();
      finish(plat::makeURLError(plat::kURLErrorDataLengthExceedsMaximum, connection.originalRequest().url(),
                                "The page is larger than the 1 MB an app-link page may take"));
      return;  // `this` is gone
    }
    page_.data.append(reinterpret_cast<const char*>(bytes), length);
  }
  void didFinishLoading(plat::URLConnection&) override { finish(std::nullopt); }
  void didFailWithError(plat::URLConnection&, const plat::Error& error) override { finish(error); }

 private:
  PageFetch(plat::URLRequest request, FTTaskPtr task)
      : task_(std::move(task)), connection_(std::move(request), this, loadingThread()) {}

  // Ends the fetch and must be the last thing a callback does, called once. The task and page are
  // moved or copied into the posted block because this object is gone before the block runs. On an
  // error the partial page is discarded.
  void finish(std::optional<plat::Error> error) {
    plat::RunLoop::main().post([task = task_, page = std::move(page_), error = std::move(error)]() mutable {
      if (error) {
        task->trySetError(std::move(*error));
      } else {
        task->trySetResult(std::move(page));
      }
    });
    delete this;  // a connection may be destroyed inside its delegate call
  }

  FTTaskPtr task_;
  FTFetchedPage page_;
  // Declared last, so that task_ and page_ exist before the connection is given `this`, and are
  // destroyed after it.
  plat::URLConnection connection_;
};

// Requests one URL and lets the continuation decide: it returns the finished fetch task itself, a
// failed task, or the task of the next hop, whose outcome the returned task takes over. Starting
// with 20 redirects left allows 21 requests; a redirect in answer to the last one fails.
FTTaskPtr followRedirectsWithin(const std::string& url, int redirectsLeft) {
  plat::URLRequest request(url);
  request.setValue("al", "Prefer-Html-Meta-Tags");
  FTTaskPtr fetched = FTTask::create();
  PageFetch::start(std::move(request), fetched);
  return fetched->continueWithSuccessBlock([url, redirectsLeft](const FTTaskPtr& task) -> std::any {
    // The local copy keeps the value alive, as page is a reference into it.
    const std::any result = task->result();
    const auto& page = std::any_cast<const FTFetchedPage&>(result);
    const int status = page.response.statusCode();
    const std::optional<std::string> location = page.response.allHeaderFields().value("Location");
    // A redirect that names nowhere to go is the page itself.
    if (status < 300 || status > 399 || !location) return task;
    std::optional<std::string> next = plat::resolveURL(url, *location);
    if (!next) {
      return FTTask::taskWithError(plat::makeURLError(plat::kURLErrorBadURL, url, "The redirect names no usable URL"));
    }
    // Tested only after the Location has resolved, so an unusable one is reported as a bad URL
    // even when no redirects are left.
    if (redirectsLeft == 0) {
      return FTTask::taskWithError(plat::makeURLError(plat::kURLErrorHTTPTooManyRedirects, url, "Too many redirects"));
    }
    return followRedirectsWithin(*next, redirectsLeft - 1);
  });
}

// Empty parts are kept and there is at least one part, so callers may use front(). "al:ios:url"
// gives "al", "ios" and "url"; an empty text gives one empty part.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t at = text.find(separator); at != std::string::npos; at = text.find(separator, start)) {
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  parts.push_back(text.substr(start));
  return parts;
}

// The "_value" of the index-th entry of a tag list, if there is one.
std::optional<std::string> valueAt(const plat::Value& entries, size_t index) {
  if (index >= entries.arrayValue().size()) return std::nullopt;
  const plat::Value& value = entries[index]["_value"];
  if (!value.isString()) return std::nullopt;
  return value.stringValue();
}

// A response that states no type is read as HTML.
bool isHTML(const plat::URLResponse& response) {
  const std::string& mime = response.mimeType();
  return mime.empty() || mime == "text/html" || mime == "application/xhtml+xml";
}

}  // namespace

const std::shared_ptr<FTWebViewAppLinkResolver>& FTWebViewAppLinkResolver::sharedInstance() {
  static const std::shared_ptr<FTWebViewAppLinkResolver> instance = std::make_shared<FTWebViewAppLinkResolver>();
  return instance;
}

FTUserInterfaceIdiom FTWebViewAppLinkResolver::userInterfaceIdiom() { return gIdiom.load(std::memory_order_relaxed); }

void FTWebViewAppLinkResolver::setUserInterfaceIdiom(FTUserInterfaceIdiom idiom) {
  gIdiom.store(idiom, std::memory_order_relaxed);
}

FTTaskPtr FTWebViewAppLinkResolver::followRedirects(const std::string& url) {
  return followRedirectsWithin(url, kMaxRedirects);
}

// A page that is not HTML is no failure: it counts as having no tags, and the link then has no
// targets and falls back to the URL itself.
FTTaskPtr FTWebViewAppLinkResolver::appLinkFromURLInBackground(const std::string& url) {
  return followRedirects(url)->continueWithSuccessBlock(
      FTExecutor::mainThreadExecutor(), [url](const FTTaskPtr& task) -> std::any {
        const std::any result = task->result();
        const auto& page = std::any_cast<const FTFetchedPage&>(result);
        plat::Value tags = isHTML(page.response) ? appLinkMetaTags(page.data, page.response.textEncodingName())
                                                 : plat::Value(plat::Value::Array{});
        return appLinkFromALData(parseALData(tags), url);
      });
}

plat::Value FTWebViewAppLinkResolver::appLinkMetaTags(std::string_view html, std::string_view encodingName) {
  plat::Value tags = plat::Value::Array{};
  for (const plat::HTMLElement& meta : plat::htmlElementsByTagName(html, encodingName, "meta")) {
    const std::string* property = meta.attribute("property");
    if (!property || property->rfind("al:", 0) != 0) continue;
    plat::Value tag = plat::Value::Dictionary{{"property", *property}};
    // A tag without content is still kept, because a bare "al:ios" opens a new entry in
    // parseALData.
    if (const std::string* content = meta.attribute("content")) tag.set("content", *content);
    tags.append(std::move(tag));
  }
  return tags;
}

// Tag order matters. The tags "al:ios:url" = A, "al:ios:app_name" = B and "al:ios:url" = C give
// one "ios" dictionary whose "url" array holds A and C and whose "app_name" array holds B. A bare
// "al:ios" before the third would put C in a second "ios" dictionary.
plat::Value FTWebViewAppLinkResolver::parseALData(const plat::Value& tags) {
  plat::Value root = plat::Value::Dictionary{};
  for (const plat::Value& tag : tags.arrayValue()) {
    const plat::Value& property = tag["property"];
    if (!property.isString()) continue;
    const std::vector<std::string> components = split(property.stringValue(), ':');
    if (components.front() != "al") continue;
    plat::Value* current = &root;
    for (size_t i = 1; i < components.size(); ++i) {
      plat::Value::Array& entries = current->mutableDictionary()[components[i]].mutableArray();
      // Consecutive tags under one path share a dictionary; a tag ending on
      // the path starts a new one.
      if (entries.empty() || i + 1 == components.size()) entries.emplace_back(plat::Value::Dictionary{});
      // Later steps for this tag add only below this entry, so the pointer stays valid until the
      // next tag starts again at the root.
      current = &entries.back();
    }
    if (const plat::Value* content = tag.find("content")) current->set("_value", *content);
  }
  return root;
}

// The platforms are listed with the specific one first, and the targets keep that order, so
// "iphone" entries come before "ios" ones.
FTAppLink FTWebViewAppLinkResolver::appLinkFromALData(const plat::Value& tree, const std::string& destination) {
  std::vector<const char*> platforms;
  switch (userInterfaceIdiom()) {
    case FTUserInterfaceIdiom::Pad:
      platforms = {"ipad", "ios"};
      break;
    case FTUserInterfaceIdiom::Phone:
    case FTUserInterfaceIdiom::Unspecified:
      platforms = {"iphone", "ios"};
      break;
    case FTUserInterfaceIdiom::Other:
      platforms = {"ios"};
      break;
  }

  std::vector<FTAppLinkTarget> targets;
  for (const char* platform : platforms) {
    for (const plat::Value& entry : tree[platform].arrayValue()) {
      const plat::Value& urls = entry["url"];
      const plat::Value& storeIds = entry["app_store_id"];
      const plat::Value& names = entry["app_name"];
      // Values are paired by position and the longest list sets the count. Two URLs with one app
      // name make two targets, the second without a name.
      const size_t count = std::max({urls.arrayValue().size(), storeIds.arrayValue().size(), names.arrayValue().size()});
      for (size_t i = 0; i < count; ++i) targets.emplace_back(valueAt(urls, i), valueAt(storeIds, i), valueAt(names, i));
    }
  }

  // Only the first "web" entry counts. The typed zero selects an array index; a plain 0 is also a
  // null pointer constant and could be taken for a key.
  const plat::Value& web = tree["web"][size_t{0}];
  std::optional<std::string> webURL = valueAt(web["url"], 0);
  std::optional<std::string> shouldFallback = valueAt(web["should_fallback"], 0);
  if (shouldFallback) {
    std::string lower = *shouldFallback;
    // The parameter is unsigned char because tolower is undefined for negative values, which a
    // plain char may hold.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    // A refusal in any letter case, such as "No", removes even a web URL the page gave. Any other
    // value permits falling back, just as a missing tag does.
    if (lower == "no" || lower == "false" || lower == "0") webURL.reset();
    else if (!webURL) webURL = destination;
  } else if (!webURL) {
    webURL = destination;
  }
  return FTAppLink(destination, std::move(targets), std::move(webURL));
}
