#pragma once
// An HTTP or HTTPS server on 127.0.0.1 for networking tests, on a free port,
// serving what the test registers. Its worker pool is larger than the most
// requests any test or benchmark keeps open at once.
//
// Registered bodies carry an ETag and honour Range and If-Range (206 for a
// range of the same entity, 200 when If-Range names another one, 416 for a
// range past the end). A body or a handler's reply may be held after N
// bytes until release(), or the connection closed after N bytes; either may
// wait before answering.
// Every request is counted and recorded per path.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/TestCertificates.h"

namespace testsupport {

struct CaseLess {
  bool operator()(const std::string& a, const std::string& b) const;
};
using Fields = std::map<std::string, std::string, CaseLess>;

// One part of a multipart/form-data body as the server parsed it.
struct FormPart {
  std::string filename;
  std::string contentType;
  std::string content;
};

struct RecordedRequest {
  std::string method;
  std::string path;
  Fields headers;
  std::string body;
  std::string query;                           // the raw text after "?", as sent
  std::multimap<std::string, FormPart> parts;  // by name, for a multipart body
  std::optional<std::string> header(const std::string& name) const;
};

// A repeated reply that never ends by itself: it goes until the client
// stops reading or the server stops.
inline constexpr uint64_t kEndless = UINT64_MAX;

struct Reply {
  Reply(int status = 200, std::string body = {}, std::string contentType = "text/plain")
      : status(status), body(std::move(body)), contentType(std::move(contentType)) {}
  int status = 200;
  std::string body;
  std::string contentType = "text/plain";
  Fields headers;
  std::optional<size_t> holdAfter;   // stop after this offset until release()
  std::optional<size_t> closeAfter;  // drop the connection at this offset
  double delaySeconds = 0;           // wait before answering
  // The body sent over and over, chunked, until this many bytes have gone
  // (kEndless: for ever); with announceLength a Content-Length of that
  // many bytes goes instead of chunks.
  std::optional<uint64_t> repeatFor;
  bool announceLength = false;
  // The body sent piece by piece, chunked, one every this many seconds,
  // for ever: a peer that is slow rather than large. It ends when the
  // client stops reading or the server stops.
  std::optional<double> trickleSeconds;
};

struct Body {
  Body(std::string bytes = {}, std::string contentType = "text/plain", std::string etag = {})
      : bytes(std::move(bytes)), contentType(std::move(contentType)), etag(std::move(etag)) {}
  std::string bytes;
  std::string contentType = "text/plain";
  std::string etag;  // empty: no ETag, no If-Range match
  int status = 200;
  std::optional<size_t> holdAfter;   // stop after this offset until release()
  std::optional<size_t> closeAfter;  // drop the connection at this offset
  double delaySeconds = 0;           // wait before answering
};

class LoopbackServer {
 public:
  // Plain HTTP.
  LoopbackServer();
  // HTTPS with the identity's chain.
  explicit LoopbackServer(const TestIdentity& identity);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port><path>" (https for a TLS server).
  std::string url(const std::string& path) const;

  void serve(const std::string& path, Body body);
  // A form body reaches the handler whole, however large.
  void handle(const std::string& path, std::function<Reply(const RecordedRequest&)> handler);
  // Answers every request for `path` with a 200 of `piece` repeated (see
  // Reply::repeatFor): for ever by default.
  void serveRepeated(const std::string& path, std::string piece, uint64_t bytes = kEndless, bool announceLength = false,
                     std::string contentType = "application/octet-stream");
  // Answers every request for `path` with a 200 whose chunked body is
  // `piece` over and over, one every `seconds` (see Reply::trickleSeconds).
  void serveTrickle(const std::string& path, std::string piece, double seconds);
  // The same, but a multipart body reaches the handler as sent (no parts
  // parsed), also one the library's strict parser would refuse.
  void handleUnparsed(const std::string& path, std::function<Reply(const RecordedRequest&)> handler);
  // GET and POST.
  void redirect(const std::string& from, const std::string& to, int status = 302);
  // Files of the directory under "/fixtures/".
  void serveFixtures(const std::string& directory);
  // Lets held bodies go on.
  void release();
  // Stops answering; returns once the requests in flight have ended. The
  // destructor does this too: a fixture whose handlers use members it
  // declares after the server calls it first.
  void stop();

  int hits(const std::string& path) const;
  std::vector<RecordedRequest> requests(const std::string& path) const;

 private:
  struct Impl;
  void start();
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

// A peer that takes connections and never answers: a socket listening on
// 127.0.0.1 that accepts nothing, so the system completes each connection
// and keeps what the client sends, and no reply ever comes.
class SilentServer {
 public:
  SilentServer();
  ~SilentServer();
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path) const;
  // Connections waiting to be accepted, taken and closed: whether anyone
  // connected at all.
  int connections();

 private:
  int socket_ = -1;
  int port_ = 0;
};

}  // namespace testsupport
