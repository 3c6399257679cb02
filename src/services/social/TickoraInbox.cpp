#include "services/social/TickoraInbox.h"

#include <cstdio>

#include "foundation/Bundle.h"
#include "foundation/Exception.h"
#include "foundation/RunLoop.h"
#include "net/URLConnection.h"
#include "net/URLLoadingThread.h"
#include "services/json/JSONString.h"

namespace {

plat::URLLoadingThread& loadingThread() {
  static plat::URLLoadingThread* thread = new plat::URLLoadingThread("zelvo.tickora");  // lives until the process ends
  return *thread;
}

bool isKept(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '~';
}

}  // namespace

// One ticket on its way: it lives on the loading thread from its start to
// its end (holding itself), and hands each event to the main run loop,
// where only a live inbox that still sends this request takes it.
struct TickoraInbox::Request : plat::URLConnectionDelegate {
  std::weak_ptr<TickoraInbox*> inbox;
  std::unique_ptr<plat::URLConnection> connection;
  std::shared_ptr<Request> self;  // loading thread only
  bool done = false;              // loading thread only
  int status = 0;
  std::string body;

  template <class F>
  void toMain(F deliver) {
    plat::RunLoop::main().post([weakInbox = inbox, me = self, deliver = std::move(deliver)] {
      auto holder = weakInbox.lock();
      if (!holder || !*holder || (*holder)->request_ != me) return;
      deliver(**holder);
    });
  }

  void didReceiveResponse(plat::URLConnection&, const plat::URLResponse& response) override {
    if (done) return;
    status = response.statusCode();
    body.clear();
    toMain([](TickoraInbox& box) { box.connected(); });
  }
  void didReceiveData(plat::URLConnection& c, const uint8_t* bytes, size_t length) override {
    if (done) return;
    // A ticket's answer is a line of JSON; far more is not an answer.
    if (body.size() + length > (size_t{1} << 20)) {
      c.cancel();
      end([](TickoraInbox& box) {
        box.failed(
            plat::Error(kErrorDomain, 0,
                        plat::Value::Dictionary{{plat::kErrorDescriptionKey, "The help desk's answer is too large"}}));
      });
      return;
    }
    body.append(reinterpret_cast<const char*>(bytes), length);
  }
  void didFinishLoading(plat::URLConnection&) override {
    if (done) return;
    const Outcome outcome = readReply(status, body);
    end([outcome](TickoraInbox& box) { box.finished(outcome); });
  }
  void didFailWithError(plat::URLConnection&, const plat::Error& error) override {
    if (done) return;
    end([error](TickoraInbox& box) { box.failed(error); });
  }

  template <class F>
  void end(F deliver) {
    done = true;
    toMain(std::move(deliver));
    self.reset();  // may destroy the connection inside its call, which it allows
  }
};

TickoraInbox::TickoraInbox(TickoraInboxDelegate* delegate)
    : delegate_(delegate), self_(std::make_shared<TickoraInbox*>(this)) {
  const plat::Value host = plat::Bundle::mainBundle().objectForInfoDictionaryKey(kTKURLKey);
  if (!host.isString() || host.stringValue().empty()) {
    throw plat::Exception(kTKURLDoesNotExist, kTKURLDoesNotExistReason);
  }
  baseURL_ = host.stringValue();
}

TickoraInbox::~TickoraInbox() {
  cancelRequest();
  *self_ = nullptr;
}

std::string TickoraInbox::encodeStringForPost(const std::optional<std::string>& text) {
  if (!text) return {};
  std::string out;
  for (unsigned char c : *text) {
    if (isKept(c)) {
      out += char(c);
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      out += escaped;
    }
  }
  return out;
}

plat::URLRequest TickoraInbox::ticketRequest(const std::string& baseURL, const std::string& email,
                                             const std::string& subject, const std::string& description,
                                             const std::optional<std::string>& tags) {
  std::string url = "https://";
  url += baseURL;
  url += "/requests/mobile_api/create";
  plat::URLRequest request(std::move(url), kTimeout);
  request.setHTTPMethod("POST");
  request.setValue("1.0", kAPIHeader);
  std::string body = tags ? "set_tags=" + *tags + "&" : std::string("set_tags=ios&");
  body += "description=";
  body += encodeStringForPost(description);
  body += "&email=";
  body += encodeStringForPost(email);
  body += "&subject=";
  body += encodeStringForPost(subject);
  body += "&via_id=17&commit=";
  request.setHTTPBody(std::move(body));
  return request;
}

TickoraInbox::Outcome TickoraInbox::readReply(int status, std::string_view body) {
  const std::optional<plat::Value> reply = JSONString(std::string(body)).JSONValue();
  if (reply && reply->isDictionary() && (*reply)["error"].isString()) {
    const std::string& text = (*reply)["error"].stringValue();
    int64_t code = 0;
    if (text.find("subject") != std::string::npos) code = kSubjectErrorCode;
    if (text.find("description") != std::string::npos) code = kDescriptionErrorCode;
    if (text.find("email") != std::string::npos) code = kEmailErrorCode;
    if (code == 0) return {false, std::nullopt};
    return {false,
            plat::Error("NSCocoaErrorDomain", code, plat::Value::Dictionary{{plat::kErrorDescriptionKey, text}})};
  }
  if (status >= 200 && status <= 299) return {true, std::nullopt};
  std::string description = "The help desk answered with status ";
  description += std::to_string(status);
  return {false, plat::Error(kErrorDomain, status, plat::Value::Dictionary{{plat::kErrorDescriptionKey, description}})};
}

void TickoraInbox::submitWithEmail(const std::string& email, const std::string& subject, const std::string& description,
                                   const std::optional<std::string>& tags) {
  cancelRequest();
  auto request = std::make_shared<Request>();
  request->inbox = self_;
  request_ = request;
  plat::URLRequest ticket = ticketRequest(baseURL_, email, subject, description, tags);
  loadingThread().post([request, ticket = std::move(ticket)]() mutable {
    request->self = request;
    request->connection = std::make_unique<plat::URLConnection>(std::move(ticket), request.get(), loadingThread());
    request->connection->start();
  });
}

void TickoraInbox::cancelRequest() {
  if (!request_) return;
  std::shared_ptr<Request> request = std::move(request_);
  loadingThread().post([request] {
    if (request->done) return;
    request->done = true;
    if (request->connection) request->connection->cancel();
    request->self.reset();
  });
}

void TickoraInbox::connected() {
  if (delegate_) delegate_->submissionConnectedToServer(*this);
}

void TickoraInbox::finished(const Outcome& outcome) {
  request_.reset();
  if (!delegate_) return;
  if (outcome.received) {
    delegate_->submissionDidFinishLoading(*this);
  } else {
    delegate_->submissionDidFailWithError(*this, outcome.error);
  }
}

void TickoraInbox::failed(const plat::Error& error) {
  request_.reset();
  if (delegate_) delegate_->submissionDidFailWithError(*this, error);
}
