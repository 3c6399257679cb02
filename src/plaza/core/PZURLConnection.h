#pragma once
// PZURLConnection: one URL load whose reply reaches a completion handler
// exactly once, with three additions to a plain load:
//  - asked to skip the round trip, it answers from the disk data cache
//    before the factory returns when the URL's data is cached (no response,
//    no network traffic);
//  - when a redirect points at cached data and the round trip may be
//    skipped, it answers with that data and a synthetic
//    "application/octet-stream" response instead of following it;
//  - the bodies of 2xx replies from the image network are stored in the
//    disk data cache (an error page is never kept as an image).
// HTTP error statuses are no errors here: the handler gets the response
// and the body. cancel() reports PZSDKDomain code 1 unless the handler has
// run. The handler is cleared before every call, so it runs once, also
// when cancel() is sent from inside it.
//
// Threads: create, cancel and drop a connection on a thread that runs its
// plat::RunLoop (the main thread); the load runs on the Plaza client's
// loading thread and every step is handed to the creating thread's run
// loop, where the handler runs. A running load keeps its connection alive.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Error.h"
#include "net/URLRequest.h"
#include "net/URLResponse.h"
#include "plaza/core/PZDataDiskCache.h"

namespace plat {
class RunLoop;
class URLLoadingThread;
}

class PZURLConnection : public std::enable_shared_from_this<PZURLConnection> {
 public:
  using DataPtr = PZDataDiskCache::DataPtr;
  // Either an error (no response, no data) or data; a cache answer at
  // creation comes without a response.
  using Handler = std::function<void(PZURLConnection& connection, const std::optional<plat::Error>& error,
                                     const std::optional<plat::URLResponse>& response, const DataPtr& data)>;

  // A plain GET of the URL that skips the round trip when it can.
  static std::shared_ptr<PZURLConnection> create(const std::string& url, Handler handler);
  static std::shared_ptr<PZURLConnection> create(plat::URLRequest request, bool skipRoundTripIfCached,
                                                 Handler handler);
  ~PZURLConnection();
  PZURLConnection(const PZURLConnection&) = delete;
  PZURLConnection& operator=(const PZURLConnection&) = delete;

  void cancel();

  bool skipRoundtripIfCached() const { return skipRoundtripIfCached_; }
  // Milliseconds since 1970 when the load started; 0 for a cache answer.
  uint64_t requestStartTime() const { return requestStartTime_; }
  uint64_t loggerSerialNumber() const { return loggerSerialNumber_; }
  // The last response received; none yet, or for a cache answer.
  const std::optional<plat::URLResponse>& response() const { return response_; }

  // The host-name suffixes of the image network (plain, case-sensitive
  // suffix comparison); set before the first connection to change them.
  static std::vector<std::string> imageNetworkHostSuffixes();
  static void setImageNetworkHostSuffixes(std::vector<std::string> suffixes);
  static bool isCDNURL(const std::string& url);

  // The loading thread's side of a load (internal).
  struct Load;

 private:
  PZURLConnection(bool skip, Handler handler);
  void start(plat::URLRequest request);

  // Steps handed over from the loading thread.
  void didReceiveResponse(const plat::URLResponse& response);
  void didReceiveData(const std::string& bytes);
  void didFinishLoading();
  void didFailWithError(const plat::Error& error);
  void answerRedirectFromCache(const std::string& url, const DataPtr& data);

  void logAndInvokeHandler(const plat::Error& error);
  void logAndInvokeHandler(const plat::URLResponse& response, const DataPtr& data);
  void logAndInvokeHandlerWithCachedData(const DataPtr& data, const std::string& url);
  // Takes the handler (none is left behind) and calls it.
  void invokeHandler(const std::optional<plat::Error>& error, const std::optional<plat::URLResponse>& response,
                     const DataPtr& data);
  static void logMessage(const std::string& message);

  const bool skipRoundtripIfCached_;
  Handler handler_;
  plat::RunLoop* runLoop_ = nullptr;
  std::shared_ptr<Load> load_;
  std::string data_;
  std::optional<plat::URLResponse> response_;
  uint64_t requestStartTime_ = 0;
  uint64_t loggerSerialNumber_ = 0;
  // Set by cancel: steps already handed over are dropped.
  bool stopped_ = false;
};
