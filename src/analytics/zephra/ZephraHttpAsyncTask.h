#pragma once
// One of the client's HTTP requests in flight, over plat::URLConnection: 20 s
// time-out, no cache, no cookies, redirects followed, certificate checks on.
// The connection runs on the client's loading thread; the outcome is handed
// to the run loop the task was started in and reaches the task's delegate
// there: 2xx is success, anything else (a final 3xx too) is failure with
// "Failed to load url"/4. A cancelled task reports nothing.
//
// Threads: make, start and cancel a task on the run loop's thread; its
// delegate is called there.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "analytics/zephra/ZephraHTTPResponse.h"

namespace plat {
class RunLoop;
class URLRequest;
}
class ZephraHttpAsyncTask;

inline constexpr const char* kZephraFailedToLoadURLDomain = "Failed to load url";
inline constexpr int64_t kZephraFailedToLoadURLCode = 4;

class ZephraHttpAsyncTaskDelegate {
 public:
  virtual ~ZephraHttpAsyncTaskDelegate() = default;
  virtual void requestDidFail(ZephraHttpAsyncTask& task, const ZephraHTTPResponse& response) = 0;
  virtual void requestDidCancel(ZephraHttpAsyncTask& task, const ZephraHTTPResponse& response) = 0;
  virtual void requestSuccessful(ZephraHttpAsyncTask& task, const ZephraHTTPResponse& response) = 0;
};

class ZephraHttpAsyncTask : public std::enable_shared_from_this<ZephraHttpAsyncTask> {
 public:
  using Data = plat::Value::Data;
  using Headers = std::map<std::string, std::string>;

  static constexpr int kTimeoutSeconds = 20;
  // The whole request, however steadily a reply trickles in: a report
  // server that answers a byte at a time holds none of the upload slots
  // for longer.
  static constexpr int kDeadlineSeconds = 30;
  // The report server answers with a chunk of a few cookies; a reply past
  // this fails the task (kURLErrorDataLengthExceedsMaximum) like a lost one.
  static constexpr uint64_t kLargestReply = 64 * 1024;

  // A task for the request; started at once in the main run loop when
  // startImmediately. The delegate is not owned: a task whose delegate is
  // gone reports nothing.
  static std::shared_ptr<ZephraHttpAsyncTask> sendMethod(const std::string& method, const std::string& url,
                                                         std::optional<Data> body, const Headers& headerFields,
                                                         std::weak_ptr<ZephraHttpAsyncTaskDelegate> delegate,
                                                         bool startImmediately = true);
  static std::shared_ptr<ZephraHttpAsyncTask> get(const std::string& url,
                                                  std::weak_ptr<ZephraHttpAsyncTaskDelegate> delegate);
  static std::shared_ptr<ZephraHttpAsyncTask> post(const std::string& url, Data body,
                                                   std::weak_ptr<ZephraHttpAsyncTaskDelegate> delegate);

  ~ZephraHttpAsyncTask();

  void startInRunLoop(plat::RunLoop& runLoop);
  void cancelTask();

  const std::string& tag() const { return tag_; }
  void setTag(std::string tag) { tag_ = std::move(tag); }

  // "k=v" joined with "&", in key order; nothing escaped.
  static std::string queryDictionaryToString(const std::map<std::string, std::string>& query);
  // Parts at "&", each at "=": a part without "=" is a key with "" as value;
  // pieces after a second "=" are dropped.
  static std::map<std::string, std::string> stringToQueryDictionary(const std::string& query);
  // protocol ("http" when none) "://" host, ":port" unless 0 or 80, "/path",
  // "?query"; none when the result is not a URL.
  static std::optional<std::string> urlWithProtocol(
      const std::optional<std::string>& protocol, const std::optional<std::string>& host, int port,
      const std::optional<std::string>& path,
      const std::variant<std::monostate, std::string, std::map<std::string, std::string>>& query);

  // The loading thread's part of a task (internal).
  struct Load;

 private:
  ZephraHttpAsyncTask() = default;
  // On the run loop: the outcome, unless cancelled.
  void finish(const ZephraHTTPResponse& response, bool success);

  std::shared_ptr<Load> load_;
  std::weak_ptr<ZephraHttpAsyncTaskDelegate> delegate_;
  std::string tag_;
  std::atomic<bool> cancelled_{false};
  bool started_ = false;
};
