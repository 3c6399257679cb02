/*
 * Sends one API call at a time and keeps its outcome for the delegate to read. callApiMethod drops
 * the call in flight, clears the old results and opens a connection, whose callbacks gather bytes
 * in responseData_ until the end or a failure. Both endings store their result, release the
 * connection and only then tell the delegate. The host names and the timeout are shared by the
 * whole process; each client's base URL is its own.
 */
#include "services/social/MaildrumKit.h"

#include <atomic>
#include <mutex>

#include "foundation/Json.h"
#include "networking/NKHTTPRequestSerializer.h"

namespace {

// The mutex guards all three names, and hostOf hands out copies, so no reference to a name leaves
// the lock.
struct Hosts {
  std::mutex mutex;
  std::string api = MaildrumKit::kDefaultApiHost;
  std::string login = MaildrumKit::kDefaultLoginHost;
  std::string wait = MaildrumKit::kDefaultWaitHost;
};

Hosts& hosts() {
  static Hosts* h = new Hosts();  // lives until the process ends
  return *h;
}

// A lone number with no other data depending on it, so relaxed ordering is enough.
std::atomic<unsigned> gTimeout{10};

std::string baseURLFor(const std::string& host) {
  std::string url = "https://";
  url += host;
  url += "/1.3/?method=";
  return url;
}

std::string hostOf(std::string Hosts::*host) {
  std::lock_guard lock(hosts().mutex);
  return hosts().*host;
}

void setHostOf(std::string Hosts::*host, std::string value) {
  std::lock_guard lock(hosts().mutex);
  hosts().*host = std::move(value);
}

}  // namespace

void MaildrumKitDelegate::mkRequestFailedAndError(MaildrumKit&, const plat::Error& error) { mkRequestFailed(error); }

std::string MaildrumKit::apiHost() { return hostOf(&Hosts::api); }
void MaildrumKit::setApiHost(std::string host) { setHostOf(&Hosts::api, std::move(host)); }
std::string MaildrumKit::loginHost() { return hostOf(&Hosts::login); }
void MaildrumKit::setLoginHost(std::string host) { setHostOf(&Hosts::login, std::move(host)); }
std::string MaildrumKit::waitHost() { return hostOf(&Hosts::wait); }
void MaildrumKit::setWaitHost(std::string host) { setHostOf(&Hosts::wait, std::move(host)); }

unsigned MaildrumKit::timeout() { return gTimeout.load(std::memory_order_relaxed); }
void MaildrumKit::setTimeout(unsigned seconds) { gTimeout.store(seconds, std::memory_order_relaxed); }

// The base URL starts on the plain API host, because setApiKey replaces it only when the key names
// a data centre.
MaildrumKit::MaildrumKit(MaildrumKitDelegate* delegate, std::string apiKey) : apiUrl_(baseURLFor(apiHost())) {
  setApiKey(std::move(apiKey));
  delegate_ = delegate;
}

MaildrumKit::~MaildrumKit() { cleanup(); }

bool MaildrumKit::isDataCentre(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    // Plain ASCII ranges do not depend on the locale. Dots, slashes, colons and "#" all fail, so
    // an accepted name stays a single label in front of the host.
    const bool letterOrDigit = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!letterOrDigit) return false;
  }
  return true;
}

// Takes what lies between the first hyphen and the next, if there is one: "abc-us2" and
// "abc-us2-x" both give "us2", while "abc" and "abc-" give none.
std::optional<std::string> MaildrumKit::dataCentreOfKey(std::string_view key) {
  const size_t first = key.find('-');
  if (first == std::string_view::npos) return std::nullopt;
  std::string_view second = key.substr(first + 1);
  second = second.substr(0, second.find('-'));
  if (!isDataCentre(second)) return std::nullopt;
  return std::string(second);
}

void MaildrumKit::setApiKey(std::string key) {
  apiKey_ = std::move(key);
  if (const std::optional<std::string> dc = dataCentreOfKey(apiKey_)) {
    std::string host = *dc;
    host += '.';
    // The API host is read now, so a later setApiHost reaches this client only when a usable key
    // is set again.
    host += apiHost();
    apiUrl_ = baseURLFor(host);
  }
}

std::string MaildrumKit::encodeString(std::string_view text) { return NKEscapeQueryStringValue(text, "UTF-8"); }

std::string MaildrumKit::encodeRequestParams(const plat::Value& params) const {
  plat::Value::Dictionary body;
  if (!apiKey_.empty()) body["apikey"] = apiKey_;
  if (params.isDictionary()) {
    for (const auto& [name, value] : params.dictionaryValue()) body[name] = value;
  }
  // The whole JSON text is escaped as one value: without a key, a parameter a of 1 gives
  // "%7B%22a%22%3A1%7D".
  return encodeString(plat::toJson(plat::Value(std::move(body))));
}

void MaildrumKit::callApiMethod(const std::string& method, const plat::Value& params) {
  cancel();
  plat::URLRequest request(apiUrl_ + method, double(timeout()));
  request.setHTTPMethod("POST");
  request.setHTTPBody(encodeRequestParams(params));
  // Reset before the new connection exists, so that a call that fails without a response does not
  // show the previous one's status or text.
  responseStatusCode_ = 0;
  responseString_.clear();
  error_.reset();
  connection_ = std::make_unique<KOVConnection>(std::move(request), static_cast<KOVConnectionDelegate*>(this));
}

void MaildrumKit::cancel() {
  if (connection_) connection_->cancel();
  cleanup();
}

// Drops the connection and the gathered bytes but keeps the status, text and error, which the
// delegate reads after this has run.
void MaildrumKit::cleanup() {
  connection_.reset();
  responseData_.clear();
}

void MaildrumKit::connectionDidReceiveResponse(KOVConnection&, const plat::URLResponse& response) {
  responseStatusCode_ = response.statusCode();
  responseData_.clear();
}

void MaildrumKit::connectionDidReceiveData(KOVConnection&, const std::string& bytes) { responseData_ += bytes; }

void MaildrumKit::connectionDidFinishLoading(KOVConnection&) { notifyDelegateOfSuccess(); }

void MaildrumKit::connectionDidFailWithError(KOVConnection&, const plat::Error& error) { notifyDelegateOfError(error); }

void MaildrumKit::notifyDelegateOfSuccess() {
  // Copied before cleanup() empties the buffer.
  responseString_ = responseData_;
  // The connection is done: it goes before the delegate, who may call again.
  cleanup();
  if (delegate_) delegate_->mkRequestSucceeded(*this);
}

void MaildrumKit::notifyDelegateOfError(const plat::Error& error) {
  error_ = error;
  cleanup();
  if (delegate_) delegate_->mkRequestFailedAndError(*this, error);
}
