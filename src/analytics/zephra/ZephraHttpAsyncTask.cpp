/*
 * Runs one request across two threads: the task lives on a run loop, its connection on a loading
 * thread shared by all tasks. sendMethod fills the request, startInRunLoop posts the load to the
 * loading thread, and the connection's delegate posts the response back to the run loop, where
 * finish records the network error and calls the task's delegate. The load is shared between both
 * sides, while the way back holds the task only weakly. The query and URL helpers at the end are
 * plain text functions without state.
 */
#include "analytics/zephra/ZephraHttpAsyncTask.h"

#include "analytics/zephra/ZephraConnectionDelegate.h"
#include "analytics/zephra/ZephraNetworkUtil.h"
#include "analytics/zephra/ZephraUtil.h"
#include "foundation/RunLoop.h"
#include "net/URLLoadingThread.h"
#include "net/URLRequest.h"

namespace {

// Reloads ignoring local and remote cache data.
constexpr uint64_t kReloadIgnoringCacheData = 4;

// The static is initialised once even when several threads come first. As it is never deleted, a
// task destroyed late in the process can still post to it.
plat::URLLoadingThread& loadingThread() {
  static auto* const thread = new plat::URLLoadingThread("zephra-http");  // lives until the process ends
  return *thread;
}

}  // namespace

// Lives on the loading thread: made, started, cancelled and destroyed there.
// The delegate outlives the connection (declared first, destroyed last).
struct ZephraHttpAsyncTask::Load {
  std::unique_ptr<ZephraConnectionDelegate> delegate;
  std::unique_ptr<plat::URLConnection> connection;
  // Filled by sendMethod before the load is posted, and only read on the loading thread
  // afterwards.
  std::optional<plat::URLRequest> request;
};

std::shared_ptr<ZephraHttpAsyncTask> ZephraHttpAsyncTask::sendMethod(
    const std::string& method, const std::string& url, std::optional<Data> body, const Headers& headerFields,
    std::weak_ptr<ZephraHttpAsyncTaskDelegate> delegate, bool startImmediately) {
  plat::URLRequest request(url, kTimeoutSeconds);
  request.setDeadlineInterval(kDeadlineSeconds);
  request.setCachePolicy(kReloadIgnoringCacheData);
  for (const auto& [field, value] : headerFields) request.setValue(value, field);
  request.setHTTPMethod(method);
  // No body leaves the request's body unset, while an empty one sets an empty string.
  if (body) request.setHTTPBody(std::string(body->begin(), body->end()));
  request.setHTTPShouldHandleCookies(false);
  request.setHTTPShouldUsePipelining(true);
  // The constructor is private, so std::make_shared could not call it.
  std::shared_ptr<ZephraHttpAsyncTask> task(new ZephraHttpAsyncTask());
  task->delegate_ = std::move(delegate);
  task->load_ = std::make_shared<Load>();
  task->load_->request = std::move(request);
  // Starting comes last: it hands load_ to the other thread, so the request must be in place, and
  // weak_from_this needs the shared pointer made above.
  if (startImmediately) task->startInRunLoop(plat::RunLoop::main());
  return task;
}

std::shared_ptr<ZephraHttpAsyncTask> ZephraHttpAsyncTask::get(const std::string& url,
                                                              std::weak_ptr<ZephraHttpAsyncTaskDelegate> delegate) {
  return sendMethod("GET", url, std::nullopt, {}, std::move(delegate));
}

std::shared_ptr<ZephraHttpAsyncTask> ZephraHttpAsyncTask::post(const std::string& url, Data body,
                                                               std::weak_ptr<ZephraHttpAsyncTaskDelegate> delegate) {
  return sendMethod("POST", url, std::move(body), {}, std::move(delegate));
}

ZephraHttpAsyncTask::~ZephraHttpAsyncTask() {
  // The connection goes on its loading thread; a load still running is cancelled.
  loadingThread().post([load = std::move(load_)] {
    // There is no connection when the task was never started.
    if (load && load->connection) load->connection->cancel();
  });
}

void ZephraHttpAsyncTask::startInRunLoop(plat::RunLoop& runLoop) {
  // A second start is ignored, so a task makes one connection at most. The flag is a plain bool,
  // which is why starts must stay on one thread.
  if (started_) return;
  started_ = true;
  std::weak_ptr<ZephraHttpAsyncTask> weak = weak_from_this();
  plat::RunLoop* loop = &runLoop;
  // The block shares the load, so it stays valid if the task is dropped before the block runs. The
  // task is held weakly, so a running request does not keep it alive and letting go of the task
  // ends the request.
  loadingThread().post([load = load_, weak, loop] {
    load->delegate = std::make_unique<ZephraConnectionDelegate>(
        [weak, loop](const ZephraHTTPResponse& response, bool success) {
          // The response is copied because finish runs later, when the reference given to this
          // callback may no longer hold. The run loop is a bare pointer and must outlive the load.
          loop->post([weak, response, success] {
            if (auto task = weak.lock()) task->finish(response, success);
          });
        });
    load->connection = std::make_unique<plat::URLConnection>(*load->request, load->delegate.get(), loadingThread());
    load->connection->setMaximumBodyLength(kLargestReply);
    load->connection->start();
  });
}

void ZephraHttpAsyncTask::cancelTask() {
  // Set at once, so an outcome already waiting in the run loop is dropped by finish. The posted
  // block then stops the connection itself.
  cancelled_ = true;
  loadingThread().post([load = load_] {
    if (load->connection) load->connection->cancel();
  });
}

void ZephraHttpAsyncTask::finish(const ZephraHTTPResponse& response, bool success) {
  if (cancelled_) return;
  // The last network error is updated before the delegate is called and even when the delegate is
  // gone, so a delegate that reads it sees this request's result.
  if (success) {
    ZephraNetworkUtil::setLastNetworkOperationError(std::nullopt);
  } else if (response.error()) {
    ZephraNetworkUtil::setLastNetworkOperationError(response.error());
  } else {
    // A reply that is no 2xx, a final redirect among them.
    ZephraNetworkUtil::setLastNetworkOperationError(plat::Error(kZephraFailedToLoadURLDomain, kZephraFailedToLoadURLCode));
  }
  auto delegate = delegate_.lock();
  if (!delegate) return;
  if (success) {
    // The task stays alive through this call even if the delegate lets go of it, since the posted
    // block holds a locked shared pointer.
    delegate->requestSuccessful(*this, response);
  } else {
    delegate->requestDidFail(*this, response);
  }
}

std::string ZephraHttpAsyncTask::queryDictionaryToString(const std::map<std::string, std::string>& query) {
  std::string out;
  for (const auto& [key, value] : query) {
    // A pair adds at least "=", so out is empty only before the first one: a=1 and b=2 give
    // "a=1&b=2".
    if (!out.empty()) out += '&';
    out += key + "=" + value;
  }
  return out;
}

std::map<std::string, std::string> ZephraHttpAsyncTask::stringToQueryDictionary(const std::string& query) {
  std::map<std::string, std::string> out;
  size_t start = 0;
  // The "<=" lets an empty last part count: "a=1&" gives "a" with "1" and also "" with "". An
  // empty query gives the single entry "" with "".
  while (start <= query.size()) {
    // Without a further "&", find returns npos, and the minimum turns that into the end of the
    // text.
    const size_t end = std::min(query.find('&', start), query.size());
    const std::string part = query.substr(start, end - start);
    const size_t equals = part.find('=');
    if (equals == std::string::npos) {
      out[part] = "";
    } else {
      // For "a=b=c" the signs are at 1 and 3, so the value has 3 - 1 - 1 = 1 character, "b".
      const size_t second = part.find('=', equals + 1);
      out[part.substr(0, equals)] = part.substr(equals + 1, second == std::string::npos ? std::string::npos
                                                                                        : second - equals - 1);
    }
    start = end + 1;
  }
  return out;
}

std::optional<std::string> ZephraHttpAsyncTask::urlWithProtocol(
    const std::optional<std::string>& protocol, const std::optional<std::string>& host, int port,
    const std::optional<std::string>& path,
    const std::variant<std::monostate, std::string, std::map<std::string, std::string>>& query) {
  std::string url = protocol.value_or("http") + "://";
  if (host) url += *host;
  // Appended piece by piece: the optimiser warns falsely of overlapping
  // copies in a sum that starts with a literal.
  if (port != 0 && port != 80) url.append(":").append(std::to_string(port));
  if (path) url.append("/").append(*path);
  if (const auto* text = std::get_if<std::string>(&query)) url.append("?").append(*text);
  if (const auto* map = std::get_if<std::map<std::string, std::string>>(&query)) {
    url.append("?").append(queryDictionaryToString(*map));
  }
  // What the URL parser would refuse: no host part, or blanks and controls.
  if (url.find("://") + 3 >= url.size()) return std::nullopt;
  // Read as unsigned char, bytes above 0x7F are not negative and pass the test below.
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7F) return std::nullopt;
  }
  return url;
}
