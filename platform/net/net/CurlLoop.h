#pragma once
// Internal to the net layer: the state of a loading thread's loop and of one
// transfer. Everything here is touched on the loading thread only, except
// `posted` and `stopping`, which are guarded by `mutex`.

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "foundation/Error.h"
#include "net/URLAuthenticationChallenge.h"
#include "net/URLConnection.h"
#include "net/URLLoadingThread.h"

namespace plat {

struct URLLoadingThread::Loop {
  CURLM* multi = nullptr;
  std::mutex mutex;
  std::vector<std::function<void()>> posted;  // guarded by mutex
  bool stopping = false;                      // guarded by mutex
  // True while curl runs its callbacks; handles are added and removed only
  // when it is false, as curl requires.
  bool performing = false;
  std::set<URLConnection::Transfer*> live;  // in the multi handle

  void run(const std::string& name);
  // Fails every load past its deadline; answers the milliseconds until the
  // next one falls due (-1: none).
  long expireOverdue();
  void add(URLConnection::Transfer* transfer);
  void discard(URLConnection::Transfer* transfer);
  void finish(URLConnection::Transfer* transfer, CURLcode result);
  void post(std::function<void()> block);
};

struct URLConnection::Transfer {
  URLLoadingThread::Loop* loop = nullptr;
  URLConnection* connection = nullptr;  // null once detached (cancelled or done)
  URLConnectionDelegate* delegate = nullptr;
  CURL* easy = nullptr;
  curl_slist* headerList = nullptr;
  curl_slist* resolveList = nullptr;  // the host overrides when the load started
  std::string noProxy;                // curl keeps a pointer to it
  URLRequest request;
  bool inMulti = false;
  bool pendingAdd = false;     // an add is queued on the loop
  bool discardQueued = false;  // a discard is queued on the loop
  int redirects = 0;
  // The whole load's end, moved on by the time it spends paused.
  std::chrono::steady_clock::time_point deadlineAt;
  double deadlineSeconds = 0;
  std::optional<std::chrono::steady_clock::time_point> pausedAt;

  // The response being read.
  int status = 0;
  HTTPHeaders headers;
  bool responseDelivered = false;
  int64_t uploaded = 0;
  int64_t bodyStreamRead = 0;  // bytes taken from the request's body stream
  uint64_t bodyReceived = 0;   // bytes of the response's body handed over

  // What the header callback decided: another request, a login, or a failure.
  std::optional<URLRequest> next;
  std::optional<URLCredential> credential;
  int authFailures = 0;
  bool retryWithCredential = false;
  std::optional<Error> failure;
  char errorText[CURL_ERROR_SIZE] = {};

  ~Transfer();
  bool detached() const { return connection == nullptr; }
  void configure();
  bool headersComplete();
  // Count `more` body bytes; false (the failure set) when the body would
  // pass the connection's ceiling.
  bool admitsBody(uint64_t more);
  // False (the failure set) when a body of this length passes the ceiling.
  bool withinCeiling(uint64_t bodyLength);
};

}  // namespace plat
