/*
 * Resolves URLs to app links in one batched request, backed by a cache. A lookup first splits the
 * URLs into cached and unknown ones, asks for the unknown ones, turns each reply entry into a
 * link, stores it and completes the task with old and new links together. The single-URL method is
 * a batch of one. The mutex is held only around cache access, never while a request is started or
 * a task is completed.
 */
#include "plaza/dialogs/PZAppLinkResolver.h"

#include <optional>
#include <utility>

#include "plaza/app_links/FTExecutor.h"
#include "plaza/app_links/FTTaskCompletionSource.h"
#include "plaza/core/PZGraphObject.h"
#include "plaza/core/PZLogger.h"
#include "plaza/core/PZRequest.h"
#include "plaza/core/PZRequestConnection.h"
#include "plaza/core/PZSettings.h"
#include "plaza/core/PZUtility.h"
#include "ui/UIScreen.h"

namespace {

// The reply's key for the idiom's own targets; none for other idioms.
const char* idiomField(int64_t idiom) {
  switch (idiom) {
    case PZAppLinkResolver::kIdiomPhone:
      return "iphone";
    case PZAppLinkResolver::kIdiomPad:
      return "ipad";
    default:
      return nullptr;
  }
}

std::optional<std::string> stringAt(const plat::Value& object, std::string_view key) {
  const plat::Value& value = object[key];
  if (!value.isString()) return std::nullopt;
  return value.stringValue();
}

// "should_fallback" as the service may send it: a boolean, a number or a
// text, which is true when its first character after blanks, a sign and
// zeros is Y, y, T, t or a digit 1 to 9. Anything else is no answer.
std::optional<bool> fallbackFlag(const plat::Value& value) {
  // A text always gives an answer, so "false" and "no" both read as false; only a value that is
  // neither number nor text gives none.
  if (value.isNumber()) return value.boolValue();
  if (!value.isString()) return std::nullopt;
  return PZUtility::textIsTrue(value.stringValue());
}

}  // namespace

std::shared_ptr<PZAppLinkResolver> PZAppLinkResolver::resolver() {
  return create(plat::UIScreen::userInterfaceIdiom() == plat::UserInterfaceIdiom::Pad ? kIdiomPad : kIdiomPhone);
}

std::shared_ptr<PZAppLinkResolver> PZAppLinkResolver::create(int64_t userInterfaceIdiom) {
  return std::make_shared<PZAppLinkResolver>(PassKey{}, userInterfaceIdiom);
}

PZAppLinkResolver::AppLinks PZAppLinkResolver::cachedLinks() const {
  std::lock_guard lock(cacheMutex_);
  return cachedLinks_;
}

void PZAppLinkResolver::setCachedLinks(AppLinks links) {
  std::lock_guard lock(cacheMutex_);
  cachedLinks_ = std::move(links);
}

// Atomic because the idiom may be changed from one thread while another starts a lookup.
int64_t PZAppLinkResolver::userInterfaceIdiom() const { return userInterfaceIdiom_.load(std::memory_order_relaxed); }

void PZAppLinkResolver::setUserInterfaceIdiom(int64_t idiom) {
  userInterfaceIdiom_.store(idiom, std::memory_order_relaxed);
}

FTAppLink PZAppLinkResolver::appLinkFromReplyEntry(const plat::Value& entry, const std::string& url,
                                                   int64_t userInterfaceIdiom) {
  std::vector<FTAppLinkTarget> targets;
  // Appends to the shared list, so the order of the calls below is the order of the targets: the
  // idiom's own come before the generic ones.
  auto addTargets = [&](const char* field) {
    for (const plat::Value& raw : entry[field].arrayValue()) {
      if (!raw.isDictionary()) continue;
      targets.emplace_back(stringAt(raw, "url"), stringAt(raw, "app_store_id"), stringAt(raw, "app_name"));
    }
  };
  if (const char* field = idiomField(userInterfaceIdiom)) addTargets(field);
  addTargets("ios");

  const plat::Value& web = entry["web"];
  // The URL itself stands in first, and the flag is applied afterwards, so a false flag removes
  // either address. A missing or unreadable flag leaves the fallback in place.
  std::optional<std::string> webURL = stringAt(web, "url");
  if (!webURL) webURL = url;
  if (const plat::Value* flag = web.find("should_fallback")) {
    if (const std::optional<bool> fallback = fallbackFlag(*flag); fallback && !*fallback) webURL.reset();
  }
  return FTAppLink(url, std::move(targets), std::move(webURL));
}

FTTaskPtr PZAppLinkResolver::appLinksFromURLsInBackground(const std::vector<std::string>& urls) {
  // Only logged; the lookup goes on, and cached URLs are still answered.
  if (!PZSettings::clientToken()) {
    PZLogger::singleShotLogEntry(PZLoggingBehaviorDeveloperErrors, "clientToken is missing for PZAppLinkResolver");
  }

  AppLinks answer;
  std::vector<std::string> toFind;
  std::string ids;
  {
    // One lock covers the whole split, so all URLs are checked against the same state of the
    // cache.
    std::lock_guard lock(cacheMutex_);
    for (const std::string& url : urls) {
      if (auto cached = cachedLinks_.find(url); cached != cachedLinks_.end()) {
        answer.insert_or_assign(url, cached->second);
        continue;
      }
      toFind.push_back(url);
      if (!ids.empty()) ids += ',';
      // Each URL is encoded on its own and the separating commas are added outside, so a comma
      // within a URL should not be taken for a separator.
      ids += PZUtility::stringByURLEncodingString(url);
    }
  }
  // Also taken for an empty list of URLs, which gives an empty map.
  if (toFind.empty()) return FTTask::taskWithResult(std::move(answer));

  // Read once and passed to the handler, so the reply is parsed for the same idiom whose fields
  // were requested, even if the setter is called in between.
  const int64_t idiom = userInterfaceIdiom();
  std::string fields = "ios";
  if (const char* field = idiomField(idiom)) fields.append(",").append(field);
  // For the pad idiom the path begins "?type=al&fields=ios,ipad&ids="; for an idiom without a
  // field of its own it asks for "ios" alone.
  std::string graphPath = "?type=al&fields=";
  graphPath.append(fields).append("&ids=").append(ids);
  auto request = std::make_shared<PZRequest>(nullptr, std::move(graphPath), PZRequest::Parameters{}, "GET");
  request->overrideVersionPartWith("");

  auto source = FTTaskCompletionSource::taskCompletionSource();
  // Holding self keeps the resolver and its cache alive until the reply arrives, even if the
  // caller has let go of it. The lambda is mutable so that the collected answer can be moved into
  // the result.
  PZRequest::CompletionHandler handler =
      [self = shared_from_this(), source, toFind = std::move(toFind), idiom, answer = std::move(answer)](
          const std::shared_ptr<PZRequestConnection>&, const PZGraphObject::Ptr& result,
          const std::optional<plat::Error>& error) mutable {
        if (error) {
          // Fails the whole batch, including URLs that were found in the cache, and leaves the
          // cache untouched.
          source->setError(*error);
          return;
        }
        const plat::Value reply = result ? result->toValue() : plat::Value();
        for (const std::string& url : toFind) {
          // Parsed outside the lock to keep it short. A URL the reply says nothing about still
          // gets a link, with no targets and the URL itself as web fallback.
          FTAppLink link = appLinkFromReplyEntry(reply[url], url, idiom);
          {
            std::lock_guard lock(self->cacheMutex_);
            self->cachedLinks_.insert_or_assign(url, link);
          }
          answer.insert_or_assign(url, std::move(link));
        }
        // No lock is held here, so a continuation may call back into the resolver; the mutex is
        // not recursive and would otherwise block.
        source->setResult(std::move(answer));
      };
  // Request connections live on the main thread.
  FTExecutor::mainThreadExecutor()->execute(
      [request = std::move(request), handler = std::move(handler)]() mutable {
        request->startWithCompletionHandler(std::move(handler));
      });
  return source->task();
}

FTTaskPtr PZAppLinkResolver::appLinkFromURLInBackground(const std::string& url) {
  return appLinksFromURLsInBackground({url})->continueWithSuccessBlock([url](const FTTaskPtr& task) -> std::any {
    // Kept in a local because the reference below points into it. The lookup by URL cannot miss,
    // since the batch result has an entry for each URL it was given.
    const std::any result = task->result();
    const auto& links = std::any_cast<const AppLinks&>(result);
    return links.at(url);
  });
}
