/*
 * Runs URL loads on one shared loading thread and brings their results back to the run loop of the
 * thread that created the connection. create either answers from the disk cache at once or calls
 * start, which hands a Load to the loading thread. The Load's callbacks post steps back, and these
 * fill response_ and data_ until a logAndInvokeHandler overload passes the result to
 * invokeHandler. During a load the connection and its Load own each other; clearing the Load's
 * owner breaks that circle. The image network's suffixes are process-wide and have their own
 * mutex.
 */
#include "plaza/core/PZURLConnection.h"

#include <mutex>

#include "foundation/Format.h"
#include "foundation/Json.h"
#include "foundation/RunLoop.h"
#include "net/URLConnection.h"
#include "net/URLLoadingThread.h"
#include "plaza/core/PZConstants.h"
#include "plaza/core/PZLogger.h"
#include "plaza/core/PZSettings.h"
#include "plaza/core/PZUtility.h"

namespace {

std::mutex& suffixMutex() {
  static std::mutex mutex;
  return mutex;
}

std::vector<std::string>& suffixes() {
  // The two domains the image network serves pictures from.
  static auto* const list = new std::vector<std::string>{".pzcdn.invalid", ".pzimages.invalid"};
  return *list;
}

plat::URLLoadingThread& loadingThread() {
  static auto* const thread = new plat::URLLoadingThread("pz-url");  // lives until the process ends
  return *thread;
}

bool isSuccess(const plat::URLResponse& response) {
  return response.statusCode() >= 200 && response.statusCode() < 300;
}

}  // namespace

// Lives on the loading thread once started. It holds its connection while
// the load runs, as a platform connection holds its delegate.
struct PZURLConnection::Load final : plat::URLConnectionDelegate {
  std::shared_ptr<PZURLConnection> owner;
  plat::RunLoop* runLoop = nullptr;
  bool skip = false;
  std::unique_ptr<plat::URLConnection> connection;

  // Posts a step with its own copy of owner, so the connection outlives the step even if owner is
  // cleared meanwhile. stopped_ is tested when the step runs, not when it is posted: cancel sets
  // it on that same thread, so the flag needs no lock.
  template <class Step>
  void handOver(Step step) {
    if (!owner) return;
    runLoop->post([owner = owner, step = std::move(step)] {
      if (!owner->stopped_) step(*owner);
    });
  }

  std::optional<plat::URLRequest> willSendRequest(plat::URLConnection&, const plat::URLRequest& proposed,
                                                  const plat::URLResponse&) override {
    if (!skip) return proposed;
    DataPtr data = PZDataDiskCache::sharedCache().dataForURL(proposed.url());
    if (!data) return proposed;
    handOver([url = proposed.url(), data](PZURLConnection& c) { c.answerRedirectFromCache(url, data); });
    return std::nullopt;
  }
  void didReceiveResponse(plat::URLConnection&, const plat::URLResponse& response) override {
    handOver([response](PZURLConnection& c) { c.didReceiveResponse(response); });
  }
  void didReceiveData(plat::URLConnection&, const uint8_t* bytes, size_t length) override {
    // The bytes are copied because the step runs on another thread and may do so after this
    // callback has returned.
    handOver([chunk = std::string(reinterpret_cast<const char*>(bytes), length)](PZURLConnection& c) {
      c.didReceiveData(chunk);
    });
  }
  void didFinishLoading(plat::URLConnection&) override {
    handOver([](PZURLConnection& c) { c.didFinishLoading(); });
    // Cleared only after the hand-over, which does nothing without an owner. From here the queued
    // step and outside references alone keep the connection alive.
    owner.reset();
  }
  void didFailWithError(plat::URLConnection&, const plat::Error& error) override {
    handOver([error](PZURLConnection& c) { c.didFailWithError(error); });
    owner.reset();
  }
};

PZURLConnection::PZURLConnection(bool skip, Handler handler)
    : skipRoundtripIfCached_(skip), handler_(std::move(handler)) {}

PZURLConnection::~PZURLConnection() {
  // The platform connection is stopped and destroyed on its loading thread.
  if (load_) {
    // Moving the Load into the task keeps it alive until the task runs. That matters when this
    // destructor is set off by owner.reset() inside one of the Load's own callbacks.
    loadingThread().post([load = std::move(load_)] {
      if (load->connection) load->connection->cancel();
      load->connection.reset();
    });
  }
}

std::shared_ptr<PZURLConnection> PZURLConnection::create(const std::string& url, Handler handler) {
  return create(plat::URLRequest(url), true, std::move(handler));
}

std::shared_ptr<PZURLConnection> PZURLConnection::create(plat::URLRequest request, bool skipRoundTripIfCached,
                                                         Handler handler) {
  // The private constructor rules out make_shared. start cannot be called from the constructor,
  // since shared_from_this needs this shared_ptr to exist first.
  std::shared_ptr<PZURLConnection> connection(new PZURLConnection(skipRoundTripIfCached, std::move(handler)));
  const std::string url = request.url();
  if (skipRoundTripIfCached) {
    if (DataPtr data = PZDataDiskCache::sharedCache().dataForURL(url)) {
      // The handler runs before the caller has the returned pointer, so it must use the connection
      // passed to it. start is never reached: load_ stays empty and a later cancel has nothing to
      // stop.
      connection->logAndInvokeHandlerWithCachedData(data, url);
      PZSettings::autoPublishInstall(std::nullopt);
      return connection;
    }
  }
  connection->start(std::move(request));
  return connection;
}

void PZURLConnection::start(plat::URLRequest request) {
  requestStartTime_ = PZUtility::currentTimeInMilliseconds();
  loggerSerialNumber_ = PZLogger::newSerialNumber();
  runLoop_ = &plat::RunLoop::current();
  load_ = std::make_shared<Load>();
  // The Load's fields are filled in before the post below, because afterwards the loading thread
  // uses them without a lock.
  load_->owner = shared_from_this();
  load_->runLoop = runLoop_;
  load_->skip = skipRoundtripIfCached_;
  if (PZLogger::isBehaviorEnabled(PZLoggingBehaviorPZURLConnections)) {
    logMessage(plat::format("PZURLConnection <#%lu>:\n  URL: '%s'\n\n",
                                  static_cast<unsigned long>(loggerSerialNumber_), request.url().c_str()));
  }
  loadingThread().post([load = load_, request = std::move(request)] {
    // The connection gets a plain pointer to its delegate. It stays valid because the Load itself
    // owns the connection.
    load->connection = std::make_unique<plat::URLConnection>(request, load.get(), loadingThread());
    // The reply is gathered in memory: a larger one fails as a transport error.
    load->connection->setMaximumBodyLength(plat::kDefaultReplyCeiling);
    load->connection->start();
  });
  PZSettings::autoPublishInstall(std::nullopt);
}

void PZURLConnection::cancel() {
  // The handler may drop the last outside reference, so this one keeps the members valid until the
  // method returns.
  const auto keepAlive = shared_from_this();
  stopped_ = true;
  if (load_) {
    loadingThread().post([load = load_] {
      if (load->connection) load->connection->cancel();
      load->owner.reset();
    });
  }
  // Reported directly, so the handler has run by the time cancel returns. After an earlier result
  // handler_ is empty and nothing is reported.
  if (handler_) logAndInvokeHandler(plat::Error(PZSDKDomain, 1));
}

void PZURLConnection::didReceiveResponse(const plat::URLResponse& response) {
  response_ = response;
  // A new response starts a new body; bytes gathered for an earlier one must not be put in front
  // of it.
  data_.clear();
}

void PZURLConnection::didReceiveData(const std::string& bytes) { data_ += bytes; }

void PZURLConnection::didFinishLoading() {
  const auto keepAlive = shared_from_this();
  auto data = std::make_shared<const PZDataDiskCache::Data>(data_.begin(), data_.end());
  const plat::URLResponse response = response_.value_or(plat::URLResponse());
  // Only a good reply is an image: an error page kept under the picture's
  // URL would be served as the picture from then on.
  if (isCDNURL(response.url()) && isSuccess(response)) PZDataDiskCache::sharedCache().setData(data, response.url());
  logAndInvokeHandler(response, data);
}

void PZURLConnection::didFailWithError(const plat::Error& error) {
  const auto keepAlive = shared_from_this();
  logAndInvokeHandler(error);
}

void PZURLConnection::answerRedirectFromCache(const std::string& url, const DataPtr& data) {
  const auto keepAlive = shared_from_this();
  logAndInvokeHandler(
      plat::URLResponse::nonHTTP(url, "application/octet-stream", static_cast<int64_t>(data->size()), "utf8"), data);
}

void PZURLConnection::logAndInvokeHandler(const plat::Error& error) {
  if (PZLogger::isBehaviorEnabled(PZLoggingBehaviorPZURLConnections)) {
    logMessage(plat::format("PZURLConnection <#%lu>:\n  Error: '%s'\n%s\n",
                                  static_cast<unsigned long>(loggerSerialNumber_),
                                  error.localizedDescription().c_str(), plat::toJson(error.userInfo(), true).c_str()));
  }
  invokeHandler(error, std::nullopt, nullptr);
}

void PZURLConnection::logAndInvokeHandler(const plat::URLResponse& response, const DataPtr& data) {
  if (PZLogger::isBehaviorEnabled(PZLoggingBehaviorPZURLConnections)) {
    // The size is cut to whole kilobytes: 1,536 bytes are logged as 1 and 1,000 bytes as 0. The
    // body is added only when the MIME type is exactly "text/javascript".
    std::string message = plat::format(
        "PZURLConnection <#%lu>:\n  Duration: %lu msec\nResponse Size: %lu kB\n  MIME type: %s\n",
        static_cast<unsigned long>(loggerSerialNumber_),
        static_cast<unsigned long>(PZUtility::currentTimeInMilliseconds() - requestStartTime_),
        static_cast<unsigned long>(data->size() / 1024), response.mimeType().c_str());
    if (response.mimeType() == "text/javascript") {
      message.append("  Response:\n").append(data->begin(), data->end()).append("\n\n");
    }
    logMessage(message);
  }
  invokeHandler(std::nullopt, response, data);
}

void PZURLConnection::logAndInvokeHandlerWithCachedData(const DataPtr& data, const std::string&) {
  if (PZLogger::isBehaviorEnabled(PZLoggingBehaviorPZURLConnections)) {
    // The serial number is still 0 here, because only start draws one.
    logMessage(plat::format("PZUrlConnection: <#%lu>.  Cached response %lu kB\n",
                                  static_cast<unsigned long>(loggerSerialNumber_),
                                  static_cast<unsigned long>(data->size() / 1024)));
  }
  invokeHandler(std::nullopt, std::nullopt, data);
}

void PZURLConnection::invokeHandler(const std::optional<plat::Error>& error,
                                    const std::optional<plat::URLResponse>& response, const DataPtr& data) {
  // Taken before the call: a cancel from inside the handler finds none and
  // calls nothing a second time.
  Handler handler = std::move(handler_);
  // A moved-from std::function is left in an unspecified state, so it is emptied explicitly;
  // cancel relies on the test for an empty handler_.
  handler_ = nullptr;
  if (handler) handler(*this, error, response, data);
}

void PZURLConnection::logMessage(const std::string& message) {
  PZLogger::singleShotLogEntry(PZLoggingBehaviorPZURLConnections, message);
}

std::vector<std::string> PZURLConnection::imageNetworkHostSuffixes() {
  std::lock_guard lock(suffixMutex());
  return suffixes();
}

void PZURLConnection::setImageNetworkHostSuffixes(std::vector<std::string> list) {
  std::lock_guard lock(suffixMutex());
  suffixes() = std::move(list);
}

bool PZURLConnection::isCDNURL(const std::string& url) {
  const std::string host = PZUtility::hostOfURL(url);
  if (host.empty()) return false;
  std::lock_guard lock(suffixMutex());
  for (const std::string& suffix : suffixes()) {
    // Compares the end of the host. "a.pzcdn.invalid" has 15 characters and the suffix
    // ".pzcdn.invalid" 14, so the comparison starts at index 1 and matches. The bare
    // "pzcdn.invalid" is shorter than the suffix and does not. The size test also keeps the
    // subtraction from wrapping.
    if (host.size() >= suffix.size() && host.compare(host.size() - suffix.size(), suffix.size(), suffix) == 0) {
      return true;
    }
  }
  return false;
}
