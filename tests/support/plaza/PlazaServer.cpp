/*
 * Runs a loopback server that plays Plaza's Graph API, its dialogs and its image hosts. A request
 * for a bare version path goes to answerBatch(), which splits it into entries; other Graph
 * requests go to answerSingle(). Both build a GraphCall and pass it to answer(), which records it
 * and tries a registered handler, then the fixtures, then the catch-all handler, then a 404.
 * Scripted trouble is laid over the finished reply. The scripts and records are shared under
 * mutex_, which is released before a handler runs. Host overrides and the trusted anchor are set
 * outside the object, so the constructor and destructor must pair up.
 */
#include "testsupport/PlazaServer.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "foundation/Json.h"
#include "net/HostOverride.h"
#include "net/ServerTrust.h"
#include "plaza/core/PZUtility.h"
#include "testsupport/TestCertificates.h"

namespace testsupport {

namespace {

// The constructor routes these prefixes and callFromPath() strips them, so handlers and fixtures
// are registered by the path without a version.
const char* const kVersions[] = {"/v1.0", "/v2.0"};

// The value of `name="…"` in a header line.
std::string attribute(const std::string& line, const std::string& name) {
  const std::string marker = name + "=\"";
  // The leading "; " keeps a search for name from matching inside filename: in `;
  // filename="a.png"` there is no `; name="`. A missing attribute gives an empty text.
  size_t at = line.find("; " + marker);
  if (at == std::string::npos) return {};
  at += 2 + marker.size();
  const size_t end = line.find('"', at);
  return line.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

std::string upper(std::string text) {
  // The cast matters because toupper is undefined for a negative char, which bytes above 127 can
  // be.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The name the client used, without the port.
std::string hostOf(const RecordedRequest& request) {
  std::string host = request.header("Host").value_or("");
  if (const size_t colon = host.rfind(':'); colon != std::string::npos) host.erase(colon);
  return host;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// A cursor is this prefix and the index of the page it leads to, counted from 0, so "pz-page-1"
// asks for the second page. fixtureReply() both writes and reads it.
const char* const kPageCursorPrefix = "pz-page-";

// Splits a target into version, path and query: "/v2.0/me?fields=id" gives "v2.0", "/me" and
// fields=id. Batch entries may leave out the leading slash, so "me" becomes "/me", and a bare
// "/v2.0" becomes "/".
GraphCall callFromPath(std::string method, const std::string& target, bool inBatch) {
  GraphCall call;
  call.method = std::move(method);
  call.inBatch = inBatch;
  const size_t mark = target.find('?');
  std::string path = target.substr(0, mark);
  if (mark != std::string::npos) call.query = parseQuery(target.substr(mark + 1));
  if (path.empty() || path[0] != '/') path.insert(0, "/");
  for (const char* version : kVersions) {
    const std::string prefix = version;
    // The prefix has to end at a slash or at the path's end, so "/v2.0x/me" keeps its whole path
    // and gets no version.
    if (path.compare(0, prefix.size(), prefix) == 0 && (path.size() == prefix.size() || path[prefix.size()] == '/')) {
      call.version = prefix.substr(1);
      path.erase(0, prefix.size());
      if (path.empty()) path = "/";
      break;
    }
  }
  call.path = path;
  return call;
}

// The texts at a path of keys and "*" (every element or member) below the
// value; numbers as their digits.
void collect(const plat::Value& value, const std::vector<std::string>& steps, size_t step,
             std::vector<std::string>& found) {
  // At the end of the path only strings and integers add a text. Other values, like a missing key
  // on the way, add nothing and are no error.
  if (step == steps.size()) {
    if (value.isString()) found.push_back(value.stringValue());
    if (value.isInteger()) found.push_back(std::to_string(value.integerValue()));
    return;
  }
  if (steps[step] == "*") {
    if (value.isArray()) {
      for (const plat::Value& element : value.arrayValue()) collect(element, steps, step + 1, found);
    } else if (value.isDictionary()) {
      for (const auto& [key, member] : value.dictionaryValue()) collect(member, steps, step + 1, found);
    }
  } else if (const plat::Value* member = value.isDictionary() ? value.find(steps[step]) : nullptr) {
    collect(*member, steps, step + 1, found);
  }
}

// The URL with each "{result=<name>:$.<path>}" replaced by the values the
// named reply holds there, joined with ","; nullopt when a name has no
// successful reply or a reference is malformed.
std::optional<std::string> resolveReferences(std::string url, const std::map<std::string, plat::Value>& named) {
  // With a reply named "friends" whose data holds the ids 1 and 2,
  // "?ids={result=friends:$.data.*.id}" becomes "?ids=1,2". A path that matches nothing leaves an
  // empty text, which still counts as resolved.
  const std::string opening = "{result=";
  size_t at = 0;
  while ((at = url.find(opening, at)) != std::string::npos) {
    const size_t colon = url.find(':', at);
    const size_t closing = url.find('}', at);
    if (colon == std::string::npos || closing == std::string::npos || colon > closing) return std::nullopt;
    const auto reply = named.find(url.substr(at + opening.size(), colon - at - opening.size()));
    const std::string path = url.substr(colon + 1, closing - colon - 1);
    if (reply == named.end() || path.rfind("$", 0) != 0) return std::nullopt;
    std::vector<std::string> steps;
    // Cuts the path after "$" into steps: "$.data.*.id" gives "data", "*" and "id". A lone "$"
    // gives no steps and so means the reply value itself.
    for (size_t start = 1; start < path.size();) {
      if (path[start] != '.') return std::nullopt;
      const size_t end = std::min(path.find('.', start + 1), path.size());
      steps.push_back(path.substr(start + 1, end - start - 1));
      start = end;
    }
    std::vector<std::string> found;
    collect(reply->second, steps, 0, found);
    std::string joined;
    for (const std::string& value : found) {
      if (!joined.empty()) joined += ',';
      joined += value;
    }
    url.replace(at, closing + 1 - at, joined);
    // Going on behind the inserted text means that a reply value which itself contains "{result="
    // is not resolved again, and that the loop comes to an end.
    at += joined.size();
  }
  return url;
}

}  // namespace

std::map<std::string, std::string> parseQuery(const std::string& query) {
  return PZUtility::dictionaryByParsingURLQueryPart(query);
}

// Returns the parts in body order and keeps duplicates; the callers' maps then let the last one of
// a name win. A broken body ends the walk and gives the parts read up to there. The boundary is
// taken as everything after "boundary=", so it must be the header's last parameter and unquoted.
std::vector<std::pair<std::string, FormPart>> parseMultipart(const std::string& body, const std::string& contentType) {
  std::vector<std::pair<std::string, FormPart>> parts;
  const size_t b = contentType.find("boundary=");
  if (b == std::string::npos) return parts;
  const std::string delimiter = "--" + contentType.substr(b + 9);
  size_t at = body.find(delimiter);
  if (at == std::string::npos) return parts;
  at += delimiter.size();
  // After each delimiter: CR LF and a part, or "--" (a closing one).
  while (body.compare(at, 2, "\r\n") == 0) {
    at += 2;
    const size_t headersEnd = body.find("\r\n\r\n", at);
    if (headersEnd == std::string::npos) break;
    const std::string headers = body.substr(at, headersEnd - at);
    const size_t contentStart = headersEnd + 4;
    // The CR LF before a delimiter belongs to the delimiter, not to the content. Searching for
    // both together keeps line breaks inside a file intact and adds none at its end.
    const size_t next = body.find("\r\n" + delimiter, contentStart);
    if (next == std::string::npos) break;
    FormPart part;
    std::string name;
    size_t lineStart = 0;
    while (lineStart < headers.size()) {
      size_t lineEnd = headers.find("\r\n", lineStart);
      if (lineEnd == std::string::npos) lineEnd = headers.size();
      const std::string line = headers.substr(lineStart, lineEnd - lineStart);
      if (line.rfind("Content-Disposition:", 0) == 0) {
        name = attribute(line, "name");
        part.filename = attribute(line, "filename");
      } else if (line.rfind("Content-Type: ", 0) == 0) {
        part.contentType = line.substr(14);
      }
      lineStart = lineEnd + 2;
    }
    part.content = body.substr(contentStart, next - contentStart);
    parts.emplace_back(name, std::move(part));
    // Moves past the CR LF and the delimiter, so the loop's test sees either another CR LF or the
    // closing "--".
    at = next + 2 + delimiter.size();
  }
  return parts;
}

// The server has to exist before the overrides are set, as they need its port. Its certificate
// covers the host names, and the test authority is made the trust anchor so that clients can
// verify it.
PlazaServer::PlazaServer(std::vector<std::string> hostNames) : hostNames_(std::move(hostNames)) {
  server_ = std::make_unique<LoopbackServer>(TestCertificates::leafFor(hostNames_));
  plat::ServerTrust::setSystemAnchorCertificates(std::vector<std::string>{TestCertificates::shared().authorityDer});
  for (const std::string& host : hostNames_) plat::setHostOverride(host, server_->port(), "127.0.0.1");
  for (const char* version : kVersions) {
    server_->handleUnparsed(version, [this](const RecordedRequest& request) { return answerBatch(request); });
    // Every versioned path is a Graph call, answered (or refused) by path.
    server_->handleUnparsed(std::string(version) + "/.*",
                            [this](const RecordedRequest& request) { return answerSingle(request); });
  }
}

// The overrides go first, while server_ can still tell its port. The server is stopped before the
// members are destroyed, because its handlers capture this object.
PlazaServer::~PlazaServer() {
  for (const std::string& host : hostNames_) plat::removeHostOverride(host, server_->port());
  stop();
  plat::ServerTrust::setSystemAnchorCertificates(std::nullopt);
}

// Adds no slash of its own, so the path has to start with one. The port is part of the result, as
// the server does not listen on the standard one.
std::string PlazaServer::url(const std::string& host, const std::string& path) const {
  std::string url = "https://";
  url.append(host).append(":").append(std::to_string(server_->port())).append(path);
  return url;
}

namespace {

// Works one character at a time over the input, so the ampersand that begins an escape it has just
// written is not escaped again.
std::string htmlEscaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// Continues after the inserted text, so a replacement that contains `from` does not loop. `from`
// must not be empty: an empty text is found at any position, and the loop would not end.
void replaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

// Reads the login page once and serves it from memory, so later changes to the fixture do not
// show. The page's form posts to the submit path, which answers with a redirect that carries the
// outcome.
void PlazaServer::serveDialogs(LoginAnswer answer) {
  setLoginAnswer(std::move(answer));
  std::ifstream in(fixturesDirectory() + "/dialog/oauth.html", std::ios::binary);
  if (!in) throw std::runtime_error("the login page fixture is missing");
  const std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Under every version, as the client's dialog base URL carries one.
  handleGraph("/dialog/oauth", [page](const GraphCall& call) {
    const std::map<std::string, std::string>& query = call.query;
    std::string html = page;
    auto param = [&](const char* name) {
      auto found = query.find(name);
      return found == query.end() ? std::string() : found->second;
    };
    // The parameters come from the request and land inside HTML, so they are escaped before they
    // replace the placeholders. A missing parameter becomes an empty text.
    replaceAll(html, "{redirect_uri}", htmlEscaped(param("redirect_uri")));
    replaceAll(html, "{client_id}", htmlEscaped(param("client_id")));
    return Reply(200, html, "text/html; charset=utf-8");
  });
  handleGraph("/dialog/oauth/submit", [this](const GraphCall& call) {
    const std::map<std::string, std::string>& form = call.form;
    auto redirect = form.find("redirect_uri");
    std::string location = redirect == form.end() || redirect->second.empty() ? "pzconnect://success" : redirect->second;
    LoginAnswer answer;
    {
      std::lock_guard lock(mutex_);
      // The answer is read when the form is submitted, so setLoginAnswer() may change the outcome
      // after the page has been served. The copy lets the lock go before the reply is built.
      answer = loginAnswer_;
    }
    // An empty token stands for a user who declined. Otherwise token "T" with an expiry of "3600"
    // gives "#access_token=T&expires_in=3600"; without an expiry the second parameter is left out.
    if (answer.accessToken.empty()) {
      location += "#error=access_denied&error_code=200&error_reason=user_denied";
    } else {
      location += "#access_token=" + answer.accessToken;
      if (answer.expiresIn) location += "&expires_in=" + *answer.expiresIn;
    }
    Reply reply(302, "moved", "text/plain");
    reply.headers["Location"] = location;
    return reply;
  });
  handleGraph("/dialog/apprequests", [](const GraphCall& call) {
    const std::map<std::string, std::string>& query = call.query;
    auto redirect = query.find("redirect_uri");
    Reply reply(302, "moved", "text/plain");
    reply.headers["Location"] = (redirect == query.end() ? std::string("pzconnect://success") : redirect->second) +
                                "?request=42";
    return reply;
  });
}

void PlazaServer::setLoginAnswer(LoginAnswer answer) {
  std::lock_guard lock(mutex_);
  loginAnswer_ = std::move(answer);
}

std::string PlazaServer::baseDomain() const { return "plaza.invalid:" + std::to_string(server_->port()); }

// The handler is stored before the path is routed, so a request cannot find the route without it.
// Registering a path again replaces its handler. The lock ends before route(), which takes mutex_
// itself.
void PlazaServer::handleGraph(const std::string& path, GraphHandler handler) {
  {
    std::lock_guard lock(mutex_);
    graphHandlers_[path] = std::move(handler);
  }
  route(path);
}

// Asked last, when neither a handler nor a fixture fits; without it such calls get the 404 with
// code 803.
void PlazaServer::handleOtherGraphCalls(GraphHandler handler) {
  std::lock_guard lock(mutex_);
  otherGraphCalls_ = std::move(handler);
}

void PlazaServer::route(const std::string& path) {
  {
    std::lock_guard lock(mutex_);
    // A path is routed once, however many handlers and fixtures name it. That is enough because
    // the route leads to answerSingle(), which looks up the current handler and fixtures at
    // request time.
    if (std::find(routed_.begin(), routed_.end(), path) != routed_.end()) return;
    routed_.push_back(path);
  }
  server_->handleUnparsed(path, [this](const RecordedRequest& request) { return answerSingle(request); });
}

Reply PlazaServer::answerSingle(const RecordedRequest& request) {
  GraphCall call = callFromPath(request.method, request.path + (request.query.empty() ? "" : "?" + request.query), false);
  // The undecoded query is kept beside the parsed one because decoding loses the difference
  // between a separating comma and an escaped one; serveAppLinks() depends on it.
  call.rawQuery = request.query;
  const std::string contentType = request.header("Content-Type").value_or("");
  if (contentType.starts_with("application/x-www-form-urlencoded")) {
    call.form = parseQuery(request.body);  // a web page's form
  }
  for (auto& [name, part] : parseMultipart(request.body, contentType)) {
    // A part with a file name is a file and any other part is a form field. answerBatch() divides
    // its parts in the same way.
    if (part.filename.empty()) {
      call.form[name] = part.content;
    } else {
      call.files[name] = std::move(part);
    }
  }
  Reply reply = answer(call, hostOf(request));
  // Trouble is applied after the call was answered, so a request that is made to fail is still
  // recorded and its handler has still run.
  applyTrouble(call.path, reply, false);
  return reply;
}

// While a reply is set, batches are counted and logged but their entries are not run. Passing
// nullopt returns to answering entry by entry.
void PlazaServer::setBatchReply(std::optional<Reply> reply) {
  std::lock_guard lock(mutex_);
  batchReply_ = std::move(reply);
}

std::vector<GraphCall> PlazaServer::graphCalls() const {
  std::lock_guard lock(mutex_);
  // Returns a copy taken under the lock, so the caller can walk it while further requests arrive.
  return calls_;
}

int PlazaServer::batches() const {
  std::lock_guard lock(mutex_);
  return batches_;
}

// Common to single calls and batch entries. The handlers are copied out and run without the lock,
// because a handler may take mutex_ itself, as the login submit handler does.
Reply PlazaServer::answer(const GraphCall& call, const std::string& host) {
  GraphHandler handler;
  GraphHandler other;
  {
    std::lock_guard lock(mutex_);
    calls_.push_back(call);
    if (auto it = graphHandlers_.find(call.path); it != graphHandlers_.end()) handler = it->second;
    other = otherGraphCalls_;
  }
  log(call, host);
  if (handler) return handler(call);
  if (std::optional<Reply> reply = fixtureReply(call, host)) return *reply;
  if (other) return other(call);
  return Reply(404, R"({"error":{"message":"Unknown path","code":803}})", "application/json");
}

void PlazaServer::log(const GraphCall& call, const std::string& host) {
  LoggedRequest entry{call.method, host, call.path, call.query, call.inBatch};
  // The log merges query and form into one set of parameters; where both hold a name, the form's
  // value stays. fixtureReply() merges them in the same order.
  for (const auto& [name, value] : call.form) entry.params[name] = value;
  std::lock_guard lock(mutex_);
  log_.push_back(std::move(entry));
}

std::optional<Reply> PlazaServer::fixtureReply(const GraphCall& call, const std::string& host) {
  std::map<std::string, std::string> params = call.query;
  for (const auto& [name, value] : call.form) params[name] = value;
  std::optional<GraphFixture> best;
  {
    std::lock_guard lock(mutex_);
    for (const GraphFixture& fixture : fixtures_) {
      if (upper(fixture.method) != upper(call.method) || fixture.path != call.path) continue;
      // A fixture matches when its own parameters are all present with equal values; extra ones in
      // the call do not matter.
      const bool matches = std::all_of(fixture.params.begin(), fixture.params.end(), [&](const auto& param) {
        auto it = params.find(param.first);
        return it != params.end() && it->second == param.second;
      });
      // The fixture with the most parameters wins, and among equals the one added last. For
      // fields=id&limit=5, a fixture that asks for fields=id beats one that asks for nothing, and
      // a later fixture can override an earlier twin.
      if (matches && (!best || fixture.params.size() >= best->params.size())) best = fixture;
    }
  }
  if (!best) return std::nullopt;
  if (!best->pages) return best->reply;
  const std::vector<plat::Value>& pages = *best->pages;
  size_t index = 0;
  if (auto after = params.find("after"); after != params.end() && after->second.rfind(kPageCursorPrefix, 0) == 0) {
    // Without a known cursor the first page is served. A cursor with no number after the prefix
    // also reads as 0.
    index = std::strtoul(after->second.c_str() + std::char_traits<char>::length(kPageCursorPrefix), nullptr, 10);
  }
  // An index past the last page gives an empty data array instead of an error.
  plat::Value page(plat::Value::Dictionary{
      {"data", index < pages.size() ? pages[index] : plat::Value(plat::Value::Array{})}});
  // With three pages, the first carries the cursor "pz-page-1", the second "pz-page-2", and the
  // last has no paging, which tells the client to stop.
  if (index + 1 < pages.size()) {
    const std::string cursor = kPageCursorPrefix + std::to_string(index + 1);
    params["after"] = cursor;
    plat::Value query(plat::Value::Dictionary{});
    // The next link repeats the call's parameters with the new cursor, form fields included, so
    // following it matches the same fixture.
    for (const auto& [name, value] : params) query.set(name, plat::Value(value));
    std::string path = call.version.empty() ? "" : "/" + call.version;
    path.append(call.path).append("?").append(PZUtility::stringBySerializingQueryParameters(query));
    page.set("paging", plat::Value(plat::Value::Dictionary{
                           {"cursors", plat::Value(plat::Value::Dictionary{{"after", plat::Value(cursor)}})},
                           {"next", plat::Value(url(host.empty() ? kGraphHost : host, path))}}));
  }
  // Starting from the fixture's reply keeps its status and headers; the body and content type are
  // replaced.
  Reply reply = best->reply;
  reply.body = plat::toJson(page);
  reply.contentType = "application/json";
  return reply;
}

void PlazaServer::addGraphFixture(GraphFixture fixture) {
  const std::string path = fixture.path;
  {
    std::lock_guard lock(mutex_);
    fixtures_.push_back(std::move(fixture));
  }
  route(path);
}

std::string PlazaServer::fixturesDirectory() { return std::string(ZELVO_FIXTURES_DIR) + "/plaza"; }

// Reads a JSON array whose entries take their content from a file, from a list of pages or from an
// inline body, tried in that order. An unreadable file or a top level that is no array throws;
// entries before a failing one stay added.
void PlazaServer::loadGraphFixtures(const std::string& file) {
  const plat::Value entries = plat::parseJson(readFile(file));
  if (!entries.isArray()) throw std::runtime_error(file + " holds no array of fixtures");
  // Files named by entries lie beside the list: "a/b/list.json" gives "a/b/". Without a slash,
  // rfind's npos plus 1 wraps to 0 and the directory is empty.
  const std::string directory = file.substr(0, file.rfind('/') + 1);
  for (const plat::Value& entry : entries.arrayValue()) {
    GraphFixture fixture;
    if (entry["method"].isString()) fixture.method = entry["method"].stringValue();
    fixture.path = entry["path"].stringValue();
    if (entry["params"].isDictionary()) {
      for (const auto& [name, value] : entry["params"].dictionaryValue()) fixture.params[name] = value.stringValue();
    }
    fixture.reply.status = static_cast<int>(entry["status"].integerValue(200));
    if (entry["file"].isString()) {
      fixture.reply.body = readFile(directory + entry["file"].stringValue());
      fixture.reply.contentType =
          entry["content_type"].isString() ? entry["content_type"].stringValue() : "application/octet-stream";
    } else if (entry["pages"].isArray()) {
      fixture.pages = entry["pages"].arrayValue();
    } else {
      fixture.reply.body = plat::toJson(entry["body"]);
      fixture.reply.contentType = "application/json";
    }
    addGraphFixture(std::move(fixture));
  }
}

void PlazaServer::serveImage(const std::string& path, std::string bytes, std::string contentType) {
  server_->handle(path, [this, path, bytes = std::move(bytes), contentType = std::move(contentType)](
                            const RecordedRequest& request) {
    GraphCall call = callFromPath(request.method, request.path, false);
    // callFromPath() strips a version and parses a query, but an image is logged under the path as
    // requested, so both are set again. The call goes into the log and not into graphCalls().
    call.path = request.path;
    call.query = parseQuery(request.query);
    log(call, hostOf(request));
    Reply reply(200, bytes, contentType);
    applyTrouble(path, reply, false);
    return reply;
  });
}

// Setting trouble for a path replaces what was left of the earlier one. Calls are matched by the
// path without a version, images by the path given to serveImage().
void PlazaServer::setTrouble(const std::string& path, Trouble trouble, int times) {
  std::lock_guard lock(mutex_);
  trouble_[path] = {std::move(trouble), times};
}

void PlazaServer::applyTrouble(const std::string& path, Reply& reply, bool inBatch) {
  Trouble trouble;
  {
    std::lock_guard lock(mutex_);
    auto it = trouble_.find(path);
    if (it == trouble_.end()) return;
    trouble = it->second.first;
    // With times at 2, the first request leaves 1 and the second reaches 0 and removes the entry.
    // A count below 1 still strikes once, as the test follows the use.
    if (--it->second.second <= 0) trouble_.erase(it);
  }
  // A status of 0 leaves the real answer in place, so a delay, hold or early close can be put on a
  // good reply.
  if (trouble.status != 0) reply = Reply(trouble.status, trouble.body, "application/json");
  // An entry in a batch shares the connection with its neighbours, so only its status and body can
  // be changed; timing and closing belong to the whole reply.
  if (inBatch) return;
  reply.delaySeconds = trouble.delaySeconds;
  if (trouble.hold) reply.holdAfter = 0;
  reply.closeAfter = trouble.closeAfter;
}

// Checks the request type before the token, so a wrong type gets code 100 even when the token is
// missing too. The reply maps the ids that are known to their entries and leaves out the others.
void PlazaServer::serveAppLinks(plat::Value::Dictionary entries) {
  handleGraph("/", [entries = std::move(entries)](const GraphCall& call) {
    if (call.method != "GET" || call.query.count("type") == 0 || call.query.at("type") != "al") {
      return Reply(400, R"({"error":{"message":"Unsupported request","type":"GraphMethodException","code":100}})",
                   "application/json");
    }
    if (call.query.count("access_token") == 0) {
      return Reply(400, R"({"error":{"message":"An access token is required","type":"OAuthException","code":104}})",
                   "application/json");
    }
    std::string ids;
    for (size_t start = 0; start <= call.rawQuery.size();) {
      const size_t end = std::min(call.rawQuery.find('&', start), call.rawQuery.size());
      // Taken from the undecoded query, and split at commas before decoding, so "ids=a%2Cb,c"
      // means the two ids "a,b" and "c". If ids is given twice, the last one counts.
      if (call.rawQuery.compare(start, 4, "ids=") == 0) ids = call.rawQuery.substr(start + 4, end - start - 4);
      start = end + 1;
    }
    plat::Value reply(plat::Value::Dictionary{});
    for (size_t start = 0; !ids.empty() && start <= ids.size();) {
      const size_t end = std::min(ids.find(',', start), ids.size());
      const std::string id = PZUtility::stringByURLDecodingString(ids.substr(start, end - start)).value_or("");
      if (auto entry = entries.find(id); entry != entries.end()) reply.set(id, entry->second);
      start = end + 1;
    }
    return Reply(200, plat::toJson(reply), "application/json");
  });
}

std::vector<LoggedRequest> PlazaServer::requestLog() const {
  std::lock_guard lock(mutex_);
  return log_;
}

int PlazaServer::graphHits(const std::string& path) const {
  std::lock_guard lock(mutex_);
  // Counts log entries, so batch entries and images are included, and a batch request itself
  // counts as a hit on "/".
  return static_cast<int>(std::count_if(log_.begin(), log_.end(), [&](const LoggedRequest& r) { return r.path == path; }));
}

Reply PlazaServer::answerBatch(const RecordedRequest& request) {
  std::map<std::string, std::string> form;
  std::map<std::string, FormPart> files;
  for (auto& [name, part] : parseMultipart(request.body, request.header("Content-Type").value_or(""))) {
    if (part.filename.empty()) {
      form[name] = part.content;
    } else {
      files[name] = std::move(part);
    }
  }
  const std::string host = hostOf(request);
  {
    std::lock_guard lock(mutex_);
    ++batches_;
    // The batch is logged before its entries, so "/" stands ahead of them in the log. Trouble set
    // for "/" strikes the whole reply, after the entries have run.
    log_.push_back(LoggedRequest{request.method, host, "/", {}, false});
  }
  Reply whole = answerEntries(host, form, files);
  applyTrouble("/", whole, false);
  return whole;
}

Reply PlazaServer::answerEntries(const std::string& host, std::map<std::string, std::string>& form,
                                 const std::map<std::string, FormPart>& files) {
  {
    std::lock_guard lock(mutex_);
    if (batchReply_) return *batchReply_;
  }
  const plat::Value entries = plat::parseJson(form["batch"]);
  if (!entries.isArray()) return Reply(400, R"({"error":{"message":"No batch","code":100}})", "application/json");
  plat::Value::Array replies;
  std::map<std::string, plat::Value> named;  // the successful replies of named entries
  // Entries run in order and a reply is named only once its entry has succeeded, so a reference
  // can reach back to earlier entries but not forward. Each entry adds exactly one element to the
  // replies, which keeps them in step with the requests.
  for (const plat::Value& entry : entries.arrayValue()) {
    const std::optional<std::string> target = resolveReferences(entry["relative_url"].stringValue(), named);
    // A refused entry does not reach answer(), so it is neither recorded nor logged; the entries
    // after it still run.
    if (!target) {
      const char* refused = R"({"error":{"message":"A referenced request failed","type":"GraphBatchException"}})";
      replies.push_back(plat::Value(plat::Value::Dictionary{{"code", plat::Value(400)}, {"body", plat::Value(refused)}}));
      continue;
    }
    GraphCall call = callFromPath(entry["method"].stringValue(), *target, true);
    if (entry["body"].isString()) call.form = parseQuery(entry["body"].stringValue());
    // References may also stand, escaped, in the query's and the body's values.
    bool resolved = true;
    // These are resolved after parsing because an escaped brace shows as "{" only once the value
    // is decoded. A value that cannot be resolved stays as it was, but the whole entry is then
    // refused.
    for (auto* values : {&call.query, &call.form}) {
      for (auto& [key, value] : *values) {
        std::optional<std::string> v = resolveReferences(value, named);
        if (!v) resolved = false;
        value = v.value_or(value);
      }
    }
    if (!resolved) {
      const char* refused = R"({"error":{"message":"A referenced request failed","type":"GraphBatchException"}})";
      replies.push_back(plat::Value(plat::Value::Dictionary{{"code", plat::Value(400)}, {"body", plat::Value(refused)}}));
      continue;
    }
    // Lists names of the request's file parts, separated by commas. Names without such a part are
    // skipped, and a file may be attached to several entries.
    if (entry["attached_files"].isString()) {
      const std::string& names = entry["attached_files"].stringValue();
      size_t start = 0;
      while (start <= names.size()) {
        size_t end = names.find(',', start);
        if (end == std::string::npos) end = names.size();
        const std::string name = names.substr(start, end - start);
        if (auto it = files.find(name); it != files.end()) call.files[name] = it->second;
        start = end + 1;
      }
    }
    Reply reply = answer(call, host);
    // Trouble comes before the success check, so an entry made to fail gets no name and later
    // references to it are refused as well.
    applyTrouble(call.path, reply, true);
    const bool succeeded = reply.status >= 200 && reply.status <= 299;
    if (entry["name"].isString() && succeeded) {
      named[entry["name"].stringValue()] = plat::parseJson(reply.body);
      const plat::Value& omit = entry["omit_response_on_success"];
      // A named entry that succeeds is answered with null unless omit_response_on_success is
      // explicitly false; leaving the option out omits the response too.
      if (!(omit.isBool() && !omit.boolValue())) {
        replies.push_back(plat::Value());
        continue;
      }
    }
    plat::Value::Dictionary header{{"name", plat::Value("Content-Type")}, {"value", plat::Value(reply.contentType)}};
    // The body goes in as a string, so a JSON reply is encoded a second time and the client has to
    // parse it separately. The outer status is 200 even when entries failed.
    replies.push_back(plat::Value(plat::Value::Dictionary{{"code", plat::Value(reply.status)},
                                                          {"headers", plat::Value(plat::Value::Array{plat::Value(header)})},
                                                          {"body", plat::Value(reply.body)}}));
  }
  return Reply(200, plat::toJson(plat::Value(std::move(replies))), "application/json");
}

}  // namespace testsupport
