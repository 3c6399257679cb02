#include "net/SynchronousRequest.h"

#include <condition_variable>
#include <memory>
#include <mutex>

#include "net/URLConnection.h"
#include "net/URLLoadingThread.h"

namespace plat {
namespace {

// Collects the load on the loading thread; the caller waits on `done`.
struct Collector : URLConnectionDelegate {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;  // guarded by mutex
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
  void finish() {
    std::lock_guard lock(mutex);
    done = true;
    finished.notify_all();
  }
};

}  // namespace

std::optional<std::string> sendSynchronousRequest(const URLRequest& request, URLResponse* response, Error* error,
                                                  uint64_t ceiling) {
  Collector collector;
  {
    URLLoadingThread thread("plat.synchronous-request");
    thread.post([&] {
      collector.connection = std::make_unique<URLConnection>(request, &collector, thread);
      collector.connection->setMaximumBodyLength(ceiling);
      collector.connection->start();
    });
    {
      std::unique_lock lock(collector.mutex);
      collector.finished.wait(lock, [&] { return collector.done; });
    }
    // The connection goes on the thread it loaded on, before the thread ends.
    thread.post([&] { collector.connection.reset(); });
  }  // joins the loading thread: every delegate call is over
  if (response) *response = collector.response;
  if (collector.error) {
    if (error) *error = *collector.error;
    return std::nullopt;
  }
  return std::move(collector.body);
}

}  // namespace plat
