// Requests per second against a loopback server, one and sixteen at a
// time, through the HTTP request operation, the operation manager, the
// HTTP session manager and bare libcurl; the difference per request is
// what each layer's machinery costs.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "networking/NKHTTPRequestOperation.h"
#include "networking/NKHTTPRequestOperationManager.h"
#include "networking/NKHTTPSessionManager.h"
#include "foundation/DispatchQueue.h"
#include "foundation/RunLoop.h"

namespace {

// Fetches the same 2048-byte body over and over through four client layers, in rounds of 1 or 16
// requests that must all finish before the next round starts. All of them use one server that is
// started on first use and kept until the process ends. The plain operations report on a
// concurrent queue and are awaited with a condition variable, the two managers are awaited by
// running the main run loop, and the curl version drives its own transfers.
const std::string kBody(2048, 'x');

class Server {
 public:
  Server() {
    // A kept-alive connection holds a pool thread while it is open, so the pool is well above the
    // 16 requests in flight; idle connections left by one client layer then do not starve the
    // next.
    server_.new_task_queue = [] { return new httplib::ThreadPool(48); };
    server_.set_keep_alive_max_count(1000);
    // Headers and body go out in separate writes; without this each reply
    // waits for the client's delayed acknowledgement.
    server_.set_tcp_nodelay(true);
    server_.Get("/body", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(kBody, "application/octet-stream");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~Server() {
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/body"; }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

Server& server() {
  static Server* shared = new Server();
  return *shared;
}

void BM_OperationRequests(benchmark::State& state) {
  const int inFlight = static_cast<int>(state.range(0));
  auto completions = plat::DispatchQueue::create("bench.done", plat::DispatchQueue::Kind::Concurrent);
  const std::string url = server().url();
  std::mutex mutex;
  std::condition_variable changed;
  for (auto _ : state) {
    int remaining = inFlight;
    std::vector<std::shared_ptr<NKHTTPRequestOperation>> ops;
    for (int i = 0; i < inFlight; ++i) {
      auto op = std::make_shared<NKHTTPRequestOperation>(plat::URLRequest(url));
      // This thread blocks in the wait below and does not run the main loop meanwhile, so
      // completions sent there would never arrive.
      op->setCompletionQueue(completions);
      // Takes arguments of any kind so that one lambda can serve as both the success and the
      // failure block. Completions can run at the same time on the concurrent queue, so the count
      // is changed under the lock.
      auto done = [&](auto&&...) {
        std::lock_guard lock(mutex);
        --remaining;
        changed.notify_one();
      };
      op->setCompletionBlockWithSuccess(done, done);
      ops.push_back(op);
    }
    for (auto& op : ops) op->start();
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return remaining == 0; });
    lock.unlock();
    // The started and finished notices queue up on the main loop.
    while (plat::RunLoop::main().runOnce(0)) {
    }
  }
  state.SetItemsProcessed(state.iterations() * inFlight);
}
BENCHMARK(BM_OperationRequests)->Arg(1)->Arg(16)->UseRealTime();

// Small GETs through each manager, answered on the main run loop as a
// caller gets them (the operation manager's default queue).
template <class Manager>
void runGETs(benchmark::State& state, Manager& manager) {
  const int inFlight = static_cast<int>(state.range(0));
  int failures = 0;
  for (auto _ : state) {
    // A plain int is enough because the callbacks run inside runOnce on this same thread. They
    // refer to it, so the round goes on until every request has answered, failed ones included.
    int remaining = inFlight;
    for (int i = 0; i < inFlight; ++i) {
      manager.GET(
          "body", plat::Value(), [&](auto&&...) { --remaining; },
          [&](auto&&...) {
            --remaining;
            ++failures;
          });
    }
    while (remaining > 0) plat::RunLoop::main().runOnce(1.0);
  }
  if (failures > 0) state.SkipWithError("a request failed");
  state.SetItemsProcessed(state.iterations() * inFlight);
}

std::string baseURL() {
  std::string url = server().url();
  return url.substr(0, url.size() - std::string("body").size());
}

void BM_OperationManagerGETs(benchmark::State& state) {
  NKHTTPRequestOperationManager manager(baseURL());
  manager.responseSerializer = NKHTTPResponseSerializer::serializer();
  runGETs(state, manager);
}
BENCHMARK(BM_OperationManagerGETs)->Arg(1)->Arg(16)->UseRealTime();

void BM_SessionManagerGETs(benchmark::State& state) {
  auto manager = NKHTTPSessionManager::create(baseURL());
  manager->setResponseSerializer(NKHTTPResponseSerializer::serializer());
  runGETs(state, *manager);
  // The session lets go of its manager once it has ended.
  manager->invalidateSessionCancelingTasks(true);
  while (manager.use_count() > 1) plat::RunLoop::main().runOnce(0.01);
}
BENCHMARK(BM_SessionManagerGETs)->Arg(1)->Arg(16)->UseRealTime();

// Any count other than the full one would make libcurl abort the transfer with a write error.
size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

void BM_BareCurlRequests(benchmark::State& state) {
  const int inFlight = static_cast<int>(state.range(0));
  const std::string url = server().url();
  // Kept across the rounds because it owns the connection pool: connections outlive the easy
  // handles and can be used again, as with a client that keeps its connections alive.
  CURLM* multi = curl_multi_init();
  for (auto _ : state) {
    std::vector<CURL*> handles;
    for (int i = 0; i < inFlight; ++i) {
      CURL* easy = curl_easy_init();
      curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
      curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discard);
      curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
      curl_easy_setopt(easy, CURLOPT_NOPROXY, "127.0.0.1");
      curl_multi_add_handle(multi, easy);
      handles.push_back(easy);
    }
    int running = 0;
    do {
      curl_multi_perform(multi, &running);
      // Sleeps until a socket is ready, for at most a second, so the loop does not spin while
      // replies are on their way.
      if (running) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    } while (running);
    int left = 0;
    while (curl_multi_info_read(multi, &left)) {
    }
    for (CURL* easy : handles) {
      // An easy handle has to leave the multi handle before it is cleaned up, and the multi handle
      // goes last.
      curl_multi_remove_handle(multi, easy);
      curl_easy_cleanup(easy);
    }
  }
  curl_multi_cleanup(multi);
  state.SetItemsProcessed(state.iterations() * inFlight);
}
BENCHMARK(BM_BareCurlRequests)->Arg(1)->Arg(16)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
