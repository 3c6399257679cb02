#pragma once
// One help-desk ticket sent over HTTPS to the help desk's mobile interface
// ("https://<TKURL>/requests/mobile_api/create"; the host is the bundle's
// information key "TKURL"). The reply says whether the ticket was taken:
// a 2xx reply without an "error" member is success; an "error" text that
// names a field fails with that field's code; any other status fails
// naming it, so a proxy's or server's error page is never taken for a
// received ticket. Outcomes reach the delegate on the main thread.
//
// Making an inbox without "TKURL" throws plat::Exception "TKURLDoesNotExist".
// The request in flight ends with the inbox (or cancelRequest): its
// delegate hears nothing more. Main thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/Error.h"
#include "net/URLRequest.h"
#include "services/social/KOVConnection.h"

class TickoraInbox;

class TickoraInboxDelegate {
 public:
  virtual ~TickoraInboxDelegate() = default;
  virtual void submissionConnectedToServer(TickoraInbox&) {}
  virtual void submissionDidFinishLoading(TickoraInbox&) {}
  // No error object when the help desk's "error" text names no field.
  virtual void submissionDidFailWithError(TickoraInbox&, const std::optional<plat::Error>& error) { (void)error; }
};

class TickoraInbox : private KOVConnectionDelegate {
 public:
  static constexpr const char* kTKURLKey = "TKURL";
  static constexpr const char* kTKURLDoesNotExist = "TKURLDoesNotExist";
  static constexpr const char* kTKURLDoesNotExistReason = "TKURL is not set in Info.plist file";
  static constexpr const char* kAPIHeader = "X-Tickora-Mobile-API";
  static constexpr double kTimeout = 10;
  // The field an "error" text names.
  static constexpr int64_t kSubjectErrorCode = -610001;
  static constexpr int64_t kDescriptionErrorCode = -610002;
  static constexpr int64_t kEmailErrorCode = -610003;
  // Errors of replies that are no answer at all (a status outside 2xx).
  static constexpr const char* kErrorDomain = "TickoraInboxErrorDomain";

  // Throws plat::Exception kTKURLDoesNotExist when the key is missing or empty.
  explicit TickoraInbox(TickoraInboxDelegate* delegate = nullptr);
  ~TickoraInbox();
  TickoraInbox(const TickoraInbox&) = delete;
  TickoraInbox& operator=(const TickoraInbox&) = delete;

  TickoraInboxDelegate* delegate() const { return delegate_; }
  void setDelegate(TickoraInboxDelegate* delegate) { delegate_ = delegate; }
  const std::string& baseURL() const { return baseURL_; }
  const std::string& tag() const { return tag_; }
  void setTag(std::string tag) { tag_ = std::move(tag); }

  // Sends one ticket; a ticket still in flight is dropped first. Tags are
  // sent as they are (none: "ios").
  void submitWithEmail(const std::string& email, const std::string& subject, const std::string& description,
                       const std::optional<std::string>& tags);
  void cancelRequest();
  bool isSubmitting() const { return connection_ != nullptr; }

  // The request a ticket goes as.
  static plat::URLRequest ticketRequest(const std::string& baseURL, const std::string& email,
                                        const std::string& subject, const std::string& description,
                                        const std::optional<std::string>& tags);
  // Percent-escapes the UTF-8 bytes of everything but letters, digits and
  // "_.~"; none gives "".
  static std::string encodeStringForPost(const std::optional<std::string>& text);

  struct Outcome {
    bool received = false;
    std::optional<plat::Error> error;  // when not received; may be none
  };
  // What a reply with this status and body means.
  static Outcome readReply(int status, std::string_view body);

 private:
  void connectionDidReceiveResponse(KOVConnection&, const plat::URLResponse& response) override;
  void connectionDidReceiveData(KOVConnection&, const std::string& bytes) override;
  void connectionDidFinishLoading(KOVConnection&) override;
  void connectionDidFailWithError(KOVConnection&, const plat::Error& error) override;
  void finished(const Outcome& outcome);
  void failed(const plat::Error& error);
  void connected();

  TickoraInboxDelegate* delegate_ = nullptr;
  std::string baseURL_;
  std::string tag_;
  std::unique_ptr<KOVConnection> connection_;  // the ticket in flight
  int status_ = 0;
  std::string body_;
};
