/*
 * Builds one ticket as a form POST, sends it and turns the answer into a single delegate call.
 * submitWithEmail resets the reply state and opens the connection; the connection's callbacks
 * gather status_ and body_, and readReply judges them once loading finishes. Transport errors skip
 * readReply and go straight to failed. A non-null connection_ is what marks a ticket as in flight,
 * so both endings clear it before telling the delegate.
 */
#include "services/social/TickoraInbox.h"

#include <cstdio>

#include "foundation/Bundle.h"
#include "foundation/Exception.h"
#include "net/URLError.h"
#include "services/json/JSONString.h"

namespace {

// Plain ASCII ranges, so the locale plays no part and bytes from 0x80 up are escaped. A hyphen is
// not kept either: it becomes "%2D".
bool isKept(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '~';
}

}  // namespace


TickoraInbox::TickoraInbox(TickoraInboxDelegate* delegate)
    : delegate_(delegate) {
  const plat::Value host = plat::Bundle::mainBundle().objectForInfoDictionaryKey(kTKURLKey);
  if (!host.isString() || host.stringValue().empty()) {
    throw plat::Exception(kTKURLDoesNotExist, kTKURLDoesNotExistReason);
  }
  baseURL_ = host.stringValue();
}

TickoraInbox::~TickoraInbox() = default;

std::string TickoraInbox::encodeStringForPost(const std::optional<std::string>& text) {
  if (!text) return {};
  std::string out;
  // Reading bytes as unsigned keeps 0xC3 at 195; as a negative char it would widen and print as
  // FFFFFFC3. "é" in UTF-8 gives "%C3%A9", and a space gives "%20", not "+".
  for (unsigned char c : *text) {
    if (isKept(c)) {
      out += char(c);
    } else {
      // A percent sign, two hex digits and the terminating zero.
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
  // Unlike the fields below, tags are not escaped here, so the caller passes them ready for a form
  // body. An empty but present string sends "set_tags=&"; only an absent one gives "ios".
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

// The "error" text is looked at before the status, so a 200 reply that carries one still fails. A
// body that is not a JSON dictionary, or whose "error" is not a string, is judged by status alone.
TickoraInbox::Outcome TickoraInbox::readReply(int status, std::string_view body) {
  const std::optional<plat::Value> reply = JSONString(std::string(body)).JSONValue();
  if (reply && reply->isDictionary() && (*reply)["error"].isString()) {
    const std::string& text = (*reply)["error"].stringValue();
    int64_t code = 0;
    // The tests are case-sensitive and the last match wins: a text naming both "subject" and
    // "email" yields kEmailErrorCode.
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
  // Clears what a dropped ticket had gathered, so the new reply is not judged by old bytes.
  status_ = 0;
  body_.clear();
  connection_ = std::make_unique<KOVConnection>(ticketRequest(baseURL_, email, subject, description, tags),
                                               static_cast<KOVConnectionDelegate*>(this));
}

void TickoraInbox::cancelRequest() { connection_.reset(); }

void TickoraInbox::connectionDidReceiveResponse(KOVConnection&, const plat::URLResponse& response) {
  status_ = response.statusCode();
  // Each response starts the body afresh, so the bytes judged belong to the status just stored.
  body_.clear();
  connected();
}

void TickoraInbox::connectionDidReceiveData(KOVConnection&, const std::string& bytes) { body_ += bytes; }

void TickoraInbox::connectionDidFinishLoading(KOVConnection&) { finished(readReply(status_, body_)); }

void TickoraInbox::connectionDidFailWithError(KOVConnection&, const plat::Error& error) {
  // A ticket's answer is a line of JSON; far more is not an answer.
  if (error.domain() == plat::kURLErrorDomain && error.code() == plat::kURLErrorDataLengthExceedsMaximum) {
    failed(plat::Error(kErrorDomain, 0,
                       plat::Value::Dictionary{{plat::kErrorDescriptionKey, "The help desk's answer is too large"}}));
    return;
  }
  failed(error);
}

void TickoraInbox::connected() {
  if (delegate_) delegate_->submissionConnectedToServer(*this);
}

void TickoraInbox::finished(const Outcome& outcome) {
  // Cleared before the delegate is told, so isSubmitting() is already false there and the delegate
  // may submit again. Nothing here touches the inbox after the delegate call.
  connection_.reset();
  if (!delegate_) return;
  if (outcome.received) {
    delegate_->submissionDidFinishLoading(*this);
  } else {
    delegate_->submissionDidFailWithError(*this, outcome.error);
  }
}

void TickoraInbox::failed(const plat::Error& error) {
  connection_.reset();
  if (delegate_) delegate_->submissionDidFailWithError(*this, error);
}
