#include "testsupport/PlazaServer.h"

#include "foundation/Json.h"
#include "net/HostOverride.h"
#include "net/ServerTrust.h"
#include "plaza/core/PZUtility.h"
#include "testsupport/TestCertificates.h"

namespace testsupport {

namespace {

const char* const kVersions[] = {"/v1.0", "/v2.0"};

// The value of `name="…"` in a header line.
std::string attribute(const std::string& line, const std::string& name) {
  const std::string marker = name + "=\"";
  size_t at = line.find("; " + marker);
  if (at == std::string::npos) return {};
  at += 2 + marker.size();
  const size_t end = line.find('"', at);
  return line.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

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

}  // namespace

std::map<std::string, std::string> parseQuery(const std::string& query) {
  return PZUtility::dictionaryByParsingURLQueryPart(query);
}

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
    at = next + 2 + delimiter.size();
  }
  return parts;
}

PlazaServer::PlazaServer(std::vector<std::string> hostNames) : hostNames_(std::move(hostNames)) {
  server_ = std::make_unique<LoopbackServer>(TestCertificates::leafFor(hostNames_));
  plat::ServerTrust::setSystemAnchorCertificates(std::vector<std::string>{TestCertificates::shared().authorityDer});
  for (const std::string& host : hostNames_) plat::setHostOverride(host, server_->port(), "127.0.0.1");
  for (const char* version : kVersions) {
    server_->handleUnparsed(version, [this](const RecordedRequest& request) { return answerBatch(request); });
  }
}

PlazaServer::~PlazaServer() {
  for (const std::string& host : hostNames_) plat::removeHostOverride(host, server_->port());
  plat::ServerTrust::setSystemAnchorCertificates(std::nullopt);
}

std::string PlazaServer::url(const std::string& host, const std::string& path) const {
  std::string url = "https://";
  url.append(host).append(":").append(std::to_string(server_->port())).append(path);
  return url;
}

std::string PlazaServer::baseDomain() const { return "plaza.invalid:" + std::to_string(server_->port()); }

void PlazaServer::handleGraph(const std::string& path, GraphHandler handler) {
  {
    std::lock_guard lock(mutex_);
    graphHandlers_[path] = std::move(handler);
  }
  auto single = [this](const RecordedRequest& request) {
    GraphCall call = callFromPath(request.method, request.path + (request.query.empty() ? "" : "?" + request.query),
                                  false);
    for (auto& [name, part] : parseMultipart(request.body, request.header("Content-Type").value_or(""))) {
      if (part.filename.empty()) {
        call.form[name] = part.content;
      } else {
        call.files[name] = std::move(part);
      }
    }
    return answer(call);
  };
  server_->handleUnparsed(path, single);
  for (const char* version : kVersions) server_->handleUnparsed(version + path, single);
}

void PlazaServer::setBatchReply(std::optional<Reply> reply) {
  std::lock_guard lock(mutex_);
  batchReply_ = std::move(reply);
}

std::vector<GraphCall> PlazaServer::graphCalls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

int PlazaServer::batches() const {
  std::lock_guard lock(mutex_);
  return batches_;
}

Reply PlazaServer::answer(const GraphCall& call) {
  GraphHandler handler;
  {
    std::lock_guard lock(mutex_);
    calls_.push_back(call);
    if (auto it = graphHandlers_.find(call.path); it != graphHandlers_.end()) handler = it->second;
  }
  if (!handler) return Reply(404, R"({"error":{"message":"Unknown path","code":803}})", "application/json");
  return handler(call);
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
  {
    std::lock_guard lock(mutex_);
    ++batches_;
    if (batchReply_) return *batchReply_;
  }
  const plat::Value entries = plat::parseJson(form["batch"]);
  if (!entries.isArray()) return Reply(400, R"({"error":{"message":"No batch","code":100}})", "application/json");
  plat::Value::Array replies;
  for (const plat::Value& entry : entries.arrayValue()) {
    GraphCall call = callFromPath(entry["method"].stringValue(), entry["relative_url"].stringValue(), true);
    if (entry["body"].isString()) call.form = parseQuery(entry["body"].stringValue());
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
    const Reply reply = answer(call);
    plat::Value::Dictionary header{{"name", plat::Value("Content-Type")}, {"value", plat::Value(reply.contentType)}};
    replies.push_back(plat::Value(plat::Value::Dictionary{{"code", plat::Value(reply.status)},
                                                          {"headers", plat::Value(plat::Value::Array{plat::Value(header)})},
                                                          {"body", plat::Value(reply.body)}}));
  }
  return Reply(200, plat::toJson(plat::Value(std::move(replies))), "application/json");
}

}  // namespace testsupport
