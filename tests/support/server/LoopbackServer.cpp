#include "testsupport/LoopbackServer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <regex>

#include "testsupport/TempDir.h"

namespace testsupport {

namespace {

// Where a multipart content type waits while the body is read unparsed.
constexpr const char* kHeldContentType = "X-Loopback-Content-Type";

// More workers than any test or benchmark keeps requests open at once.
constexpr size_t kWorkers = 48;

}  // namespace

bool CaseLess::operator()(const std::string& a, const std::string& b) const {
  return strcasecmp(a.c_str(), b.c_str()) < 0;
}

std::optional<std::string> RecordedRequest::header(const std::string& name) const {
  auto it = headers.find(name);
  if (it == headers.end()) return std::nullopt;
  return it->second;
}

// Shared by the test's thread, the accept thread and the workers. Handlers hold a raw pointer to
// it, so it has to last until stop() has joined the thread.
struct LoopbackServer::Impl {
  std::unique_ptr<httplib::Server> server;
  std::unique_ptr<TempDir> certificateDir;
  std::thread thread;
  bool tls = false;
  std::atomic<bool> stopping{false};  // repeated replies end

  mutable std::mutex mutex;
  std::condition_variable released;
  // Goes to true once and stays there: after the first release(), later holds pass straight
  // through.
  bool isReleased = false;                                  // guarded by mutex
  std::map<std::string, std::vector<RecordedRequest>> log;  // guarded by mutex
  // Patterns, as the routes take them.
  std::vector<std::regex> unparsedPaths;                    // guarded by mutex

  bool isUnparsed(const std::string& path) const {
    return std::any_of(unparsedPaths.begin(), unparsedPaths.end(),
                       [&](const std::regex& pattern) { return std::regex_match(path, pattern); });
  }

  bool waitForRelease() {
    std::unique_lock lock(mutex);
    released.wait(lock, [this] { return isReleased; });
    return true;
  }
};

LoopbackServer::LoopbackServer() : impl_(std::make_unique<Impl>()) {
  impl_->server = std::make_unique<httplib::Server>();
  start();
}

LoopbackServer::LoopbackServer(const TestIdentity& identity) : impl_(std::make_unique<Impl>()) {
  impl_->certificateDir = std::make_unique<TempDir>();
  const std::string chain = *impl_->certificateDir / "chain.pem";
  const std::string key = *impl_->certificateDir / "key.pem";
  writeFile(chain, identity.chainPem);
  writeFile(key, identity.keyPem);
  impl_->server = std::make_unique<httplib::SSLServer>(chain.c_str(), key.c_str());
  impl_->tls = true;
  start();
}

namespace {

RecordedRequest record(const httplib::Request& request) {
  RecordedRequest recorded{request.method, request.path, {}, request.body, {}, {}};
  for (const auto& [name, file] : request.files)
    recorded.parts.emplace(name, FormPart{file.filename, file.content_type, file.content});
  for (const auto& [name, value] : request.headers) recorded.headers[name] = value;
  if (size_t mark = request.target.find('?'); mark != std::string::npos)
    recorded.query = request.target.substr(mark + 1);
  return recorded;
}

}  // namespace

// Sets everything up before the accept thread exists and returns only when the accept loop runs,
// so port_ and url() are usable as soon as a constructor ends.
void LoopbackServer::start() {
  httplib::Server& server = *impl_->server;
  // A request that is held, delayed or trickling keeps its worker the whole time; once all workers
  // are taken, new requests queue behind them.
  server.new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
  // One request per connection: a stopping server would otherwise wait out
  // the keep-alive time of every idle connection a client pools.
  server.set_keep_alive_max_count(1);
  // Headers and body go out in separate writes; without this each reply
  // waits for the client's delayed acknowledgement.
  server.set_tcp_nodelay(true);
  server.set_pre_routing_handler([impl = impl_.get()](const httplib::Request& request, httplib::Response&) {
    // Ranges are answered by the handlers here, with If-Range, not by the library.
    const_cast<httplib::Request&>(request).ranges.clear();
    // The body has not been read yet, so the log holds method, path, headers and query but no body
    // or parts; handle() records the request again to get those. Copying before the swap below
    // keeps the Content-Type as sent. Requests that no route matches are logged too.
    RecordedRequest recorded = record(request);
    std::lock_guard lock(impl->mutex);
    impl->log[request.path].push_back(std::move(recorded));
    // The library parses (and may refuse) multipart bodies as it reads
    // them, and refuses a form body past 8 KB (a whole analytics job is
    // larger); under another type it reads the bytes as they are, and the
    // handler sees the type as sent.
    const bool form = request.get_header_value("Content-Type").rfind("application/x-www-form-urlencoded", 0) == 0;
    if (form || (request.is_multipart_form_data() && impl->isUnparsed(request.path))) {
      auto& headers = const_cast<httplib::Headers&>(request.headers);
      const std::string contentType = request.get_header_value("Content-Type");
      // Headers is a multimap, so without the erase the new type would merely sit beside the old
      // one.
      headers.erase("Content-Type");
      headers.emplace("Content-Type", "application/octet-stream");
      // handle() puts the type back from here before the test's handler sees the request.
      headers.emplace(kHeldContentType, contentType);
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  port_ = server.bind_to_any_port("127.0.0.1");
  impl_->thread = std::thread([&server] { server.listen_after_bind(); });
  // stop() is ignored until the accept loop runs, so a server stopped at
  // once would never end; the socket already listens, so this is brief.
  while (!server.is_running()) std::this_thread::yield();
}

LoopbackServer::~LoopbackServer() { stop(); }

void LoopbackServer::stop() {
  if (!impl_->thread.joinable()) return;
  // The flag goes up before release(), which takes the mutex and notifies, so a trickling worker
  // either sees the flag or is already waiting and gets woken. Held workers must be let go too:
  // the library's shutdown waits for its workers, and join() would hang. A repeated call returns
  // at the check above, so the destructor may follow an explicit stop().
  impl_->stopping = true;
  release();
  impl_->server->stop();
  impl_->thread.join();
}

std::string LoopbackServer::url(const std::string& path) const {
  return std::string(impl_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
}

namespace {

// Sends bytes[begin, end), holding at `holdAfter` until release() and
// dropping the connection at `closeAfter`.
void provide(httplib::Response& response, std::function<void()> waitForRelease, std::shared_ptr<const std::string> bytes,
             size_t begin, size_t end, const std::string& contentType, std::optional<size_t> holdAfter,
             std::optional<size_t> closeAfter) {
  response.set_content_provider(end - begin, contentType,
                                [waitForRelease, bytes, begin, holdAfter, closeAfter](size_t offset, size_t length,
                                                                                      httplib::DataSink& sink) {
                                  // Positions count from the start of the whole body: a range
                                  // starting at 100 with offset 20 is at 120. With 1000 bytes and
                                  // holdAfter 400, the first call is cut to bytes 0 to 399, so
                                  // that the next starts at exactly 400, waits, then sends the
                                  // rest. A range that begins past holdAfter is not held.
                                  size_t at = begin + offset;
                                  size_t stop = at + length;
                                  if (holdAfter && at < *holdAfter) stop = std::min(stop, *holdAfter);
                                  if (closeAfter) {
                                    // Returning false makes the library drop the connection before
                                    // the announced length has been sent. The test comes before
                                    // the hold, so with closeAfter at or below holdAfter nothing
                                    // waits.
                                    if (at >= *closeAfter) return false;
                                    stop = std::min(stop, *closeAfter);
                                  }
                                  if (holdAfter && at == *holdAfter) waitForRelease();
                                  if (stop > at && !sink.write(bytes->data() + at, stop - at)) return false;
                                  return true;
                                });
}

// Sends the reply's body over and over (in pieces of at least 64 KB) up to
// its repeatFor bytes, while the client reads and the server runs.
void repeat(httplib::Response& response, const std::atomic<bool>* stopping, Reply reply) {
  // An empty body becomes "x", since doubling nothing would never reach 64 KB. A 100-byte body
  // grows to 102400 bytes; the piece stays a whole number of copies, so the pattern runs on
  // unbroken between writes.
  std::string piece = reply.body.empty() ? std::string("x") : reply.body;
  while (piece.size() < (64u << 10)) piece += piece;
  auto unit = std::make_shared<const std::string>(std::move(piece));
  const uint64_t total = *reply.repeatFor;
  auto send = [stopping, unit, total](uint64_t offset, httplib::DataSink& sink) {
    if (*stopping) return false;
    const uint64_t left = total - offset;
    if (left == 0) {
      sink.done();
      return true;
    }
    return sink.write(unit->data(), static_cast<size_t>(std::min<uint64_t>(left, unit->size())));
  };
  // An endless reply has no length to announce, so it goes out chunked even when announceLength is
  // set.
  if (reply.announceLength && total != kEndless) {
    response.set_content_provider(
        static_cast<size_t>(total), reply.contentType,
        [send](size_t offset, size_t, httplib::DataSink& sink) { return send(offset, sink); });
  } else {
    response.set_chunked_content_provider(
        reply.contentType, [send](size_t offset, httplib::DataSink& sink) { return send(offset, sink); });
  }
}

// Sends the reply's body once every trickleSeconds, until the client stops
// reading or the server stops (which cuts the pause short).
// (`woken` is notified under `mutex` when the server stops).
void trickle(httplib::Response& response, const std::atomic<bool>* stopping, std::mutex* mutex,
             std::condition_variable* woken, Reply reply) {
  auto piece = std::make_shared<const std::string>(reply.body.empty() ? std::string("x") : reply.body);
  const auto pause = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(*reply.trickleSeconds));
  response.set_chunked_content_provider(
      reply.contentType, [stopping, mutex, woken, piece, pause](size_t offset, httplib::DataSink& sink) {
        // The first piece leaves at once; the pause comes before each later one. release() also
        // notifies `woken`, but the predicate looks at the stop flag alone, so the pause then goes
        // on. The lock ends with this block, so a slow client does not block logging during the
        // write.
        if (offset > 0) {
          std::unique_lock lock(*mutex);
          if (woken->wait_for(lock, pause, [stopping] { return stopping->load(); })) return false;
        }
        return !*stopping && sink.write(piece->data(), piece->size());
      });
}

}  // namespace

void LoopbackServer::serve(const std::string& path, Body body) {
  // The content provider runs after the route's handler has returned, and several requests may be
  // sending at once, so they share one constant body.
  auto shared = std::make_shared<const Body>(std::move(body));
  impl_->server->Get(path, [impl = impl_.get(), shared](const httplib::Request& request, httplib::Response& response) {
    const Body& body = *shared;
    if (body.delaySeconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(body.delaySeconds));
    const size_t size = body.bytes.size();
    size_t begin = 0;
    size_t end = size;
    response.status = body.status;
    if (!body.etag.empty()) response.set_header("ETag", body.etag);
    const std::string range = request.get_header_value("Range");
    const std::string ifRange = request.get_header_value("If-Range");
    // A range counts only if If-Range is absent or equals this body's ETag; otherwise the whole
    // body goes out with the plain status, and a resuming client has to start over.
    if (!range.empty() && range.rfind("bytes=", 0) == 0 && (ifRange.empty() || ifRange == body.etag)) {
      const std::string bounds = range.substr(6);
      const size_t dash = bounds.find('-');
      // For "bytes=100-199" begin is 100 and end 200, one past the last byte; "bytes=100-" leaves
      // end at the size, and a last byte beyond the body is cut to it.
      begin = std::stoul(bounds.substr(0, dash));
      if (dash + 1 < bounds.size()) end = std::min(size, std::stoul(bounds.substr(dash + 1)) + 1);
      if (begin >= size) {
        response.status = 416;
        response.set_header("Content-Range", "bytes */" + std::to_string(size));
        return;
      }
      response.status = 206;
      response.set_header("Content-Range", "bytes " + std::to_string(begin) + "-" + std::to_string(end - 1) + "/" +
                                               std::to_string(size));
    }
    // This shared_ptr points at the bytes but owns the whole Body, which avoids a copy and keeps
    // it alive while it is sent.
    provide(response, [impl] { impl->waitForRelease(); }, std::shared_ptr<const std::string>(shared, &shared->bytes), begin, end, body.contentType,
            body.holdAfter, body.closeAfter);
  });
}

void LoopbackServer::handle(const std::string& path, std::function<Reply(const RecordedRequest&)> handler) {
  // The callback is copied for each of the five methods, and the handler with it, so state that a
  // handler keeps across methods must be held by pointer or reference. Workers may call it at the
  // same time.
  auto callback = [impl = impl_.get(), handler = std::move(handler)](const httplib::Request& request,
                                                                      httplib::Response& response) {
    RecordedRequest recorded = record(request);
    if (auto held = recorded.headers.find(kHeldContentType); held != recorded.headers.end()) {
      recorded.headers["Content-Type"] = held->second;
      recorded.headers.erase(held);
    }
    // No lock is held here, so the handler may itself call hits(), requests() or release().
    Reply reply = handler(recorded);
    if (reply.delaySeconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(reply.delaySeconds));
    response.status = reply.status;
    for (const auto& [name, value] : reply.headers) response.set_header(name, value);
    // The first that is set wins: trickleSeconds, then repeatFor, then holdAfter and closeAfter,
    // which work together.
    if (reply.trickleSeconds) {
      trickle(response, &impl->stopping, &impl->mutex, &impl->released, std::move(reply));
    } else if (reply.repeatFor) {
      repeat(response, &impl->stopping, std::move(reply));
    } else if (reply.holdAfter || reply.closeAfter) {
      const size_t size = reply.body.size();
      provide(response, [impl] { impl->waitForRelease(); }, std::make_shared<const std::string>(std::move(reply.body)), 0, size, reply.contentType,
              reply.holdAfter, reply.closeAfter);
    } else {
      response.set_content(reply.body, reply.contentType);
    }
  };
  impl_->server->Get(path, callback);
  impl_->server->Post(path, callback);
  impl_->server->Put(path, callback);
  impl_->server->Patch(path, callback);
  impl_->server->Delete(path, callback);
}

void LoopbackServer::serveRepeated(const std::string& path, std::string piece, uint64_t bytes, bool announceLength,
                                   std::string contentType) {
  handle(path, [piece = std::move(piece), bytes, announceLength,
                contentType = std::move(contentType)](const RecordedRequest&) {
    Reply reply(200, piece, contentType);
    reply.repeatFor = bytes;
    reply.announceLength = announceLength;
    return reply;
  });
}

void LoopbackServer::serveTrickle(const std::string& path, std::string piece, double seconds) {
  handle(path, [piece = std::move(piece), seconds](const RecordedRequest&) {
    Reply reply(200, piece, "application/octet-stream");
    reply.trickleSeconds = seconds;
    return reply;
  });
}

void LoopbackServer::handleUnparsed(const std::string& path, std::function<Reply(const RecordedRequest&)> handler) {
  {
    // The pattern goes in before the route, so no request can reach the handler with its multipart
    // body already parsed.
    std::lock_guard lock(impl_->mutex);
    impl_->unparsedPaths.emplace_back(path);
  }
  handle(path, std::move(handler));
}

void LoopbackServer::redirect(const std::string& from, const std::string& to, int status) {
  auto moved = [to, status](const httplib::Request&, httplib::Response& response) {
    response.status = status;
    response.set_header("Location", to);
    response.set_content("moved", "text/plain");
  };
  impl_->server->Get(from, moved);
  impl_->server->Post(from, moved);
}

void LoopbackServer::serveFixtures(const std::string& directory) {
  impl_->server->set_file_extension_and_mimetype_mapping("plist", "application/x-plist");
  // Files are mounted, not registered as routes: "/fixtures/a.plist" reads a.plist in the
  // directory. Such requests are still logged, as the pre-routing handler comes first.
  impl_->server->set_mount_point("/fixtures", directory);
}

void LoopbackServer::release() {
  {
    // Set under the mutex so that a worker between checking the flag and going to sleep cannot
    // miss the notification.
    std::lock_guard lock(impl_->mutex);
    impl_->isReleased = true;
  }
  impl_->released.notify_all();
}

// Counts by exact path without the query, over all methods. A request is logged before it is
// answered, so one that is still held counts already.
int LoopbackServer::hits(const std::string& path) const {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->log.find(path);
  return it == impl_->log.end() ? 0 : static_cast<int>(it->second.size());
}

std::vector<RecordedRequest> LoopbackServer::requests(const std::string& path) const {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->log.find(path);
  return it == impl_->log.end() ? std::vector<RecordedRequest>{} : it->second;
}

SilentServer::SilentServer() {
  // Non-blocking so that connections() can stop when the queue is empty. The kernel completes
  // handshakes for a listening socket on its own, so clients connect and then get no reply.
  socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (socket_ < 0 || ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(socket_, 64) != 0 || ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ADD_FAILURE() << "no silent listener on 127.0.0.1: " << std::strerror(errno);
    return;
  }
  port_ = ntohs(address.sin_port);
}

SilentServer::~SilentServer() {
  if (socket_ >= 0) ::close(socket_);
}

std::string SilentServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

// Takes the connections waiting since the last call, closes each and returns how many there were;
// a second call with no new client gives 0. The loop ends at the first accept4() that fails,
// normally because none is waiting.
int SilentServer::connections() {
  int count = 0;
  for (int peer; (peer = ::accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0; ++count) ::close(peer);
  return count;
}

}  // namespace testsupport

#if defined(__SANITIZE_THREAD__)
// The HTTP library is a shared object built without the thread sanitizer,
// so its hand-offs between its own workers are invisible to it and read as
// races. Reports from inside it say nothing about our code.
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libcpp-httplib.so\n"
         "race:libcpp-httplib.so\n";
}
#endif
