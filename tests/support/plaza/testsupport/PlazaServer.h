#pragma once
// The social network's stand-in for tests: one HTTPS loopback server that
// the Graph API host, the image network's host and whatever other names a
// test gives reach through the net layer's host override, with a
// certificate for all of them from the tests' authority, which is trusted
// while the server lives. It answers by path (the same path under every
// name), redirects, and counts and records every request.
//
// Graph calls (GET, POST, DELETE, alone or in a batch) are answered by a
// handler for their path, else by the fixture that matches their method,
// path and parameters (loaded from JSON files under tests/fixtures/plaza/
// or added by the test), else by the fallback handler, else with the Graph
// API's 404. A batch entry may name itself ("name") and a later one use its
// reply's values as "{result=<name>:$.data.*.id}" (keys and "*" for every
// member) in its URL, its query or its body ("{result=<name>:$.id}" for one
// value); a named entry's reply is left out (null) when it
// succeeds, unless its "omit_response_on_success" is false. A fixture may be a
// list served in pages whose "paging.next" leads back here. On demand the
// next requests for a path fail, wait, are held until release() or lose
// their connection part-way.
//
// Made by each test that needs it; the overrides and the trusted authority
// go with it. The client reaches it once the test hands baseDomain() to
// PZUtility::setBaseDomain.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Value.h"
#include "testsupport/LoopbackServer.h"

namespace testsupport {

// One Graph call as the server read it: a request sent alone, or one entry
// of a batch.
struct GraphCall {
  std::string method;                      // as sent
  std::string version;                     // "v2.0"; empty for a batch entry or none
  std::string path;                        // "/me", without version and query
  std::map<std::string, std::string> query;  // decoded
  std::string rawQuery;                      // as sent (a call alone)
  std::map<std::string, std::string> form;   // form values (a batch entry's body)
  std::map<std::string, FormPart> files;     // attachments by part name
  bool inBatch = false;
};

// A canned Graph reply: for a call of the method to the path (without
// version) that carries every one of the parameters with these values (in
// its query or its form; others may come too). The match naming the most
// parameters wins; among equals, the one added last.
struct GraphFixture {
  std::string method = "GET";
  std::string path;
  std::map<std::string, std::string> params;
  Reply reply;
  // A list: the reply is {"data": page, "paging": {...}} for the page the
  // call's "after" cursor names (the first without one), with "next" the
  // call's own URL and the next page's cursor, on all but the last page.
  std::optional<std::vector<plat::Value>> pages;
};

// What goes wrong with the next requests for a path; name what you need
// (Trouble{.status = 503}, Trouble{.hold = true}).
struct Trouble {
  int status = 0;  // non-zero: answer with this status and body
  std::string body = R"({"error":{"message":"Unavailable","type":"OAuthException","code":2}})";
  double delaySeconds = 0;
  bool hold = false;                 // send nothing until release()
  std::optional<size_t> closeAfter{};  // drop the connection after so many bytes

};

// How the login dialog's form answers: a redirect to the form's
// redirect_uri with "#access_token=…&expires_in=…" ("expires_in" left out
// when none), or "#error=access_denied…" for an empty token.
struct LoginAnswer {
  std::string accessToken = "pz-token-1";
  std::optional<std::string> expiresIn = std::string("3600");
};

// One request the stand-in answered (Graph calls, batch entries one by one,
// batches and pictures), in order.
struct LoggedRequest {
  std::string method;
  std::string host;  // the name the client used, without port
  std::string path;  // a Graph call's path without version
  std::map<std::string, std::string> params;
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
  // The mobile web dialogs' host.
  static constexpr const char* kDialogHost = "m.plaza.invalid";

  explicit PlazaServer(std::vector<std::string> hostNames = {kGraphHost, kGraphVideoHost, kApiHost, kImageHost,
                                                             kDialogHost});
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
  // LoopbackServer::stop(). The destructor calls it before the members the
  // calls are answered from go; a fixture whose handlers use its own
  // members calls it in TearDown.
  void stop() { server_->stop(); }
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
  // Answers the calls of any path that neither a handler nor a fixture
  // takes (a path that names an object, "/<id>").
  void handleOtherGraphCalls(GraphHandler handler);
  // Replaces the whole reply of the next batches (a short batch, a broken
  // one); none goes back to answering entry by entry.
  void setBatchReply(std::optional<Reply> reply);
  // Every Graph call (batch entries one by one) and every batch, in order.
  std::vector<GraphCall> graphCalls() const;
  int batches() const;
  // What PZUtility::setBaseDomain takes to reach this server.
  std::string baseDomain() const;

  void addGraphFixture(GraphFixture fixture);
  // A JSON array of fixtures: {"method" (GET unless given), "path",
  // "params" (an object of strings), "status" (200 unless given), and one
  // of "body" (any JSON, sent as JSON), "file" (bytes of a file beside the
  // fixture file, sent as "content_type") or "pages" (an array of arrays)}.
  // Throws std::runtime_error for a file it cannot read.
  void loadGraphFixtures(const std::string& file);
  // The fixture files' directory (tests/fixtures/plaza).
  static std::string fixturesDirectory();
  // Image bytes (or any) at the path under every name, subject to trouble.
  void serveImage(const std::string& path, std::string bytes, std::string contentType = "image/png");

  // The next `times` requests for the path (a Graph path without version,
  // "/" for a batch or the API root, or a served image's path) meet the trouble; a batch
  // entry only fails.
  void setTrouble(const std::string& path, Trouble trouble, int times = 1);

  // The mobile dialogs under kDialogHost (and every version, as Graph paths
  // are; a form's urlencoded POST arrives as the call's form): "/dialog/oauth", the login page
  // (tests/fixtures/plaza/dialog/oauth.html: a form whose POST to
  // "/dialog/oauth/submit" answers 302 as the LoginAnswer says, a cancel link
  // without and one with "error_code", a help link leaving the dialog), and
  // "/dialog/apprequests", a page that closes at once: it answers 302 to
  // its redirect_uri with "?request=42".
  void serveDialogs(LoginAnswer answer = {});
  void setLoginAnswer(LoginAnswer answer);
  std::string dialogURL(const std::string& path) const { return url(kDialogHost, path); }

  // The Graph API's app-link index: a GET of the API root without version
  // ("/?type=al&fields=…&ids=…") answers an object holding, under each URL
  // of "ids" (split before decoding, so a URL may hold a comma) that has an
  // entry here, that entry whole, whatever "fields" asks for, so a test
  // sees what the client reads of it. A URL without one is left out. A
  // call without "access_token" is refused as the service does (400,
  // OAuthException code 104).
  void serveAppLinks(plat::Value::Dictionary entries);

  std::vector<LoggedRequest> requestLog() const;
  // Graph calls (batch entries included) and picture requests for the path.
  int graphHits(const std::string& path) const;

 private:
  Reply answer(const GraphCall& call, const std::string& host);
  Reply answerBatch(const RecordedRequest& request);
  Reply answerSingle(const RecordedRequest& request);
  // The batch's reply, entry by entry, unless a whole reply was set.
  Reply answerEntries(const std::string& host, std::map<std::string, std::string>& form,
                      const std::map<std::string, FormPart>& files);
  // Answers the path's Graph calls without version (once per path); those
  // under a version all reach answerSingle.
  void route(const std::string& path);
  std::optional<Reply> fixtureReply(const GraphCall& call, const std::string& host);
  // Takes one use of the path's trouble, if any, into the reply.
  void applyTrouble(const std::string& path, Reply& reply, bool inBatch);
  void log(const GraphCall& call, const std::string& host);

  std::vector<std::string> hostNames_;
  std::unique_ptr<LoopbackServer> server_;
  mutable std::mutex mutex_;
  std::map<std::string, GraphHandler> graphHandlers_;  // guarded by mutex_
  GraphHandler otherGraphCalls_;                       // guarded by mutex_
  std::optional<Reply> batchReply_;                    // guarded by mutex_
  std::vector<GraphCall> calls_;                       // guarded by mutex_
  int batches_ = 0;                                    // guarded by mutex_
  std::vector<std::string> routed_;                    // guarded by mutex_
  std::vector<GraphFixture> fixtures_;                 // guarded by mutex_
  std::map<std::string, std::pair<Trouble, int>> trouble_;  // guarded by mutex_
  std::vector<LoggedRequest> log_;                     // guarded by mutex_
  LoginAnswer loginAnswer_;                            // guarded by mutex_
};

}  // namespace testsupport
