#pragma once
// The social network's stand-in for tests: one HTTPS loopback server that
// the Graph API host, the image network's host and whatever other names a
// test gives reach through the net layer's host override, with a
// certificate for all of them from the tests' authority, which is trusted
// while the server lives. It answers by path (the same path under every
// name), redirects, and counts and records every request.
//
// Made by each test that needs it; the overrides and the trusted authority
// go with it.

#include <memory>
#include <string>
#include <vector>

#include "testsupport/LoopbackServer.h"

namespace testsupport {

class PlazaServer {
 public:
  // The Graph API's host and one of the image network's.
  static constexpr const char* kGraphHost = "graph.plaza.invalid";
  static constexpr const char* kImageHost = "images.pzcdn.invalid";

  explicit PlazaServer(std::vector<std::string> hostNames = {kGraphHost, kImageHost});
  ~PlazaServer();
  PlazaServer(const PlazaServer&) = delete;
  PlazaServer& operator=(const PlazaServer&) = delete;

  int port() const { return server_->port(); }
  // "https://<host>:<port><path>".
  std::string url(const std::string& host, const std::string& path) const;
  std::string graphURL(const std::string& path) const { return url(kGraphHost, path); }
  std::string imageURL(const std::string& path) const { return url(kImageHost, path); }

  void serve(const std::string& path, Body body) { server_->serve(path, std::move(body)); }
  void handle(const std::string& path, std::function<Reply(const RecordedRequest&)> handler) {
    server_->handle(path, std::move(handler));
  }
  // To a full URL (url(), graphURL(), imageURL()).
  void redirect(const std::string& from, const std::string& to, int status = 302) {
    server_->redirect(from, to, status);
  }
  void release() { server_->release(); }
  int hits(const std::string& path) const { return server_->hits(path); }
  std::vector<RecordedRequest> requests(const std::string& path) const { return server_->requests(path); }

  LoopbackServer& server() { return *server_; }

 private:
  std::vector<std::string> hostNames_;
  std::unique_ptr<LoopbackServer> server_;
};

}  // namespace testsupport
