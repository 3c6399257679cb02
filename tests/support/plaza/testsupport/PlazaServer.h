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

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "testsupport/LoopbackServer.h"

namespace testsupport {

// One Graph call as the server read it: a request sent alone, or one entry
// of a batch.
struct GraphCall {
  std::string method;                      // as sent
  std::string version;                     // "v2.0"; empty for a batch entry or none
  std::string path;                        // "/me", without version and query
  std::map<std::string, std::string> query;  // decoded
  std::map<std::string, std::string> form;   // form values (a batch entry's body)
  std::map<std::string, FormPart> files;     // attachments by part name
  bool inBatch = false;
};

// A multipart/form-data body read by hand: the client's bodies carry no
// closing delimiter. Parts by name, in order.
std::vector<std::pair<std::string, FormPart>> parseMultipart(const std::string& body, const std::string& contentType);
std::map<std::string, std::string> parseQuery(const std::string& query);

class PlazaServer {
 public:
  // The Graph API's hosts and one of the image network's.
  static constexpr const char* kGraphHost = "graph.plaza.invalid";
  static constexpr const char* kGraphVideoHost = "graph-video.plaza.invalid";
  static constexpr const char* kApiHost = "api.plaza.invalid";
  static constexpr const char* kImageHost = "images.pzcdn.invalid";

  explicit PlazaServer(std::vector<std::string> hostNames = {kGraphHost, kGraphVideoHost, kApiHost, kImageHost});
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

  // The Graph API. Paths are given without version ("/me"); the server
  // answers them under "/v1.0", "/v2.0" and no version, and as entries of
  // a batch (a POST to a version's root), whose reply is the array of
  // {"code", "headers", "body"} of its entries (404 for a path without a
  // handler).
  using GraphHandler = std::function<Reply(const GraphCall&)>;
  void handleGraph(const std::string& path, GraphHandler handler);
  // Replaces the whole reply of the next batches (a short batch, a broken
  // one); none goes back to answering entry by entry.
  void setBatchReply(std::optional<Reply> reply);
  // Every Graph call (batch entries one by one) and every batch, in order.
  std::vector<GraphCall> graphCalls() const;
  int batches() const;
  // What PZUtility::setBaseDomain takes to reach this server.
  std::string baseDomain() const;

 private:
  Reply answer(const GraphCall& call);
  Reply answerBatch(const RecordedRequest& request);

  std::vector<std::string> hostNames_;
  std::unique_ptr<LoopbackServer> server_;
  mutable std::mutex mutex_;
  std::map<std::string, GraphHandler> graphHandlers_;  // guarded by mutex_
  std::optional<Reply> batchReply_;                    // guarded by mutex_
  std::vector<GraphCall> calls_;                       // guarded by mutex_
  int batches_ = 0;                                    // guarded by mutex_
};

}  // namespace testsupport
