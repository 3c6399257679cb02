#include "net/SynchronousRequest.h"

#include <condition_variable>
#include <memory>

#include "net/URLConnection.h"
#include "net/URLError.h"
#include "net/URLLoadingThread.h"

namespace plat {

struct SynchronousRequestGroup::Waiter {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;       // guarded by mutex
  bool abandoned = false;  // guarded by mutex

  void finish() {
    std::lock_guard lock(mutex);
    done = true;
    finished.notify_all();
  }
  void abandon() {
    std::lock_guard lock(mutex);
    abandoned = true;
    finished.notify_all();
  }
};

namespace {

// Collects the load on the loading thread; the caller waits on `done`.
struct Collector : URLConnectionDelegate, SynchronousRequestGroup::Waiter {
  // Touched on the loading thread only, and read by the caller once that
  // thread has ended.
  URLResponse response;
  std::string body;
  std::optional<Error> error;
  std::unique_ptr<URLConnection> connection;  // made, started and destroyed on the loading thread

  void didReceiveResponse(URLConnection&, const URLResponse& received) override {
    response = received;
    body.clear();  // a reply after a followed redirect replaces the first one's bytes
  }
  void didReceiveData(URLConnection&, const uint8_t* bytes, size_t length) override {
    body.append(reinterpret_cast<const char*>(bytes), length);
  }
  void didFinishLoading(URLConnection&) override { finish(); }
  void didFailWithError(URLConnection&, const Error& failure) override {
    error = failure;
    finish();
  }
};

Error abandonedError(const URLRequest& request) {
  return makeURLError(kURLErrorCancelled, request.url(), "The request was abandoned: nobody waits for it any more");
}

}  // namespace

void SynchronousRequestGroup::cancelAll() {
  std::lock_guard lock(mutex_);
  cancelled_ = true;
  for (Waiter* waiter : waiting_) waiter->abandon();
}

void SynchronousRequestGroup::reopen() {
  std::lock_guard lock(mutex_);
  cancelled_ = false;
}

bool SynchronousRequestGroup::isCancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

std::optional<std::string> sendSynchronousRequest(const URLRequest& request, URLResponse* response, Error* error,
                                                  uint64_t ceiling, SynchronousRequestGroup* group) {
  Collector collector;
  if (group) {
    std::lock_guard lock(group->mutex_);
    if (group->cancelled_) {
      if (error) *error = abandonedError(request);
      return std::nullopt;
    }
    group->waiting_.insert(&collector);
  }
  bool abandoned = false;
  {
    URLLoadingThread thread("plat.synchronous-request");
    thread.post([&] {
      collector.connection = std::make_unique<URLConnection>(request, &collector, thread);
      collector.connection->setMaximumBodyLength(ceiling);
      collector.connection->start();
    });
    {
      std::unique_lock lock(collector.mutex);
      collector.finished.wait(lock, [&] { return collector.done || collector.abandoned; });
      abandoned = !collector.done;
    }
    if (group) {
      std::lock_guard lock(group->mutex_);
      group->waiting_.erase(&collector);
    }
    // The connection goes on the thread it loaded on, before the thread
    // ends; an abandoned load is dropped with it.
    thread.post([&] { collector.connection.reset(); });
  }  // joins the loading thread: every delegate call is over
  if (response) *response = collector.response;
  if (abandoned) {
    if (error) *error = abandonedError(request);
    return std::nullopt;
  }
  if (collector.error) {
    if (error) *error = *collector.error;
    return std::nullopt;
  }
  return std::move(collector.body);
}

}  // namespace plat
