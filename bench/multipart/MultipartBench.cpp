// A 200 MB file sent as a multipart part: through the body stream alone,
// and through the operation manager to a loopback server that parses the
// parts and counts the file's bytes. peak_rss_growth_MB is how much the
// process's peak memory rose over the run: the body is streamed, so it
// stays far below the file's size.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <thread>

#include "networking/NKHTTPRequestOperationManager.h"
#include "networking/NKStreamingMultipartFormData.h"
#include "foundation/RunLoop.h"

namespace {

// Measures sending one large file as a form part, first by draining the form's body stream in 64
// KB reads, then by posting it to a server in the same process. Both runs share a file written on
// first use, and both check the byte count, so a truncated body is reported as an error and not as
// a fast result. The upload is driven from the main run loop while the server counts on its own
// threads.
constexpr size_t kFileSize = 200u * 1024 * 1024;

const std::string& bigFile() {
  static const std::string path = [] {
    std::string name = "/tmp/zelvo-multipart-bench-" + std::to_string(::getpid()) + ".bin";
    std::ofstream out(name, std::ios::binary);
    std::string chunk(1 << 20, '\0');
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 131 >> 5);
    for (size_t written = 0; written < kFileSize; written += chunk.size()) out.write(chunk.data(), chunk.size());
    std::atexit([] { std::remove(bigFile().c_str()); });
    return name;
  }();
  return path;
}

// The peak is a high-water mark that never falls, so the difference of two readings shows only
// growth beyond the highest use so far. Callers make the file before the first reading to keep its
// writing out of the figure. Linux gives the value in kilobytes, hence the division.
double peakRSSMegabytes() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

class Server {
 public:
  Server() {
    server_.new_task_queue = [] { return new httplib::ThreadPool(4); };
    server_.set_payload_max_length(kFileSize * 2);
    server_.Post("/upload",
                 [this](const httplib::Request&, httplib::Response& response, const httplib::ContentReader& reader) {
                   uint64_t fileBytes = 0;
                   bool inFile = false;
                   // The first callback runs at the head of each part and the second for each
                   // piece of its content, so inFile tells which part a piece belongs to. Only
                   // parts with a filename count; the title field does not. Nothing is stored,
                   // which keeps the server's share of the process's memory small.
                   reader(
                       [&](const httplib::MultipartFormData& part) {
                         inFile = !part.filename.empty();
                         return true;
                       },
                       [&](const char*, size_t length) {
                         if (inFile) fileBytes += length;
                         return true;
                       });
                   // Set before the reply is filled in, so a client that has its answer reads the
                   // count of its own upload.
                   received_ = fileBytes;
                   response.set_content("{}", "application/json");
                 });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  // The thread sits in listen_after_bind until stop ends it, so joining first would wait forever.
  ~Server() {
    server_.stop();
    thread_.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  uint64_t received() const { return received_; }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<uint64_t> received_{0};
};

void BM_MultipartBodyStream(benchmark::State& state) {
  const std::string url = "file://" + bigFile();
  const double before = peakRSSMegabytes();
  std::vector<uint8_t> buffer(64 * 1024);
  for (auto _ : state) {
    NKStreamingMultipartFormData form(plat::URLRequest("http://127.0.0.1/upload"));
    form.appendPartWithFormData("A4 take", "title");
    form.appendPartWithFileURL(url, "audio");
    plat::URLRequest request = form.requestByFinalizingMultipartFormData();
    plat::InputStream& body = *request.httpBodyStream();
    body.open();
    uint64_t total = 0;
    // Zero at the end and a negative value on failure both end the loop; the length check below
    // catches a body cut off by a failure.
    for (long got; (got = body.read(buffer.data(), buffer.size())) > 0;) total += static_cast<uint64_t>(got);
    body.close();
    if (total != std::stoull(*request.valueForHTTPHeaderField("Content-Length"))) {
      state.SkipWithError("the body came out short");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kFileSize));
  state.counters["peak_rss_growth_MB"] = peakRSSMegabytes() - before;
}
BENCHMARK(BM_MultipartBodyStream)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_MultipartUpload(benchmark::State& state) {
  static Server* server = new Server();
  const std::string url = "file://" + bigFile();
  NKHTTPRequestOperationManager manager(server->base());
  const double before = peakRSSMegabytes();
  for (auto _ : state) {
    // The callbacks hold references to these two locals, so the round must not end before one of
    // them has set done. The loop below runs the main run loop until then.
    bool done = false;
    bool ok = false;
    manager.POST(
        "upload", plat::Value::Dictionary{{"title", "A4 take"}},
        [&](NKStreamingMultipartFormData& form) { form.appendPartWithFileURL(url, "audio"); },
        [&](NKHTTPRequestOperation&, const NKResponseObject&) { done = ok = true; },
        [&](NKHTTPRequestOperation&, const plat::Error&) { done = true; });
    while (!done) plat::RunLoop::main().runOnce(0.05);
    if (!ok || server->received() != kFileSize) {
      state.SkipWithError("the upload did not arrive whole");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kFileSize));
  state.counters["peak_rss_growth_MB"] = peakRSSMegabytes() - before;
}
// Wall time is used because much of the work happens on threads other than the one being timed.
BENCHMARK(BM_MultipartUpload)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
