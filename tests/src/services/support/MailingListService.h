#pragma once
// The mailing-list service for client, login and follow-screen tests: one
// HTTPS loopback server that the API host of data centre "us2" and the
// login host reach through the net layer's host override (its certificate,
// from the tests' authority, names both), set as the client's hosts while
// it lives. It answers the API path and the login's pages with what the
// test says, and can hold API replies until released.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "testsupport/PlazaServer.h"

namespace servicestest {

class MailingListService {
 public:
  static constexpr const char* kApiHost = "api.maildrum.invalid";
  static constexpr const char* kDataCentreHost = "us2.api.maildrum.invalid";
  static constexpr const char* kLoginHost = "login.maildrum.invalid";
  static constexpr const char* kApiPath = "/1.3/";

  MailingListService();
  ~MailingListService();
  MailingListService(const MailingListService&) = delete;
  MailingListService& operator=(const MailingListService&) = delete;

  int port() const { return server_.port(); }
  // "https://<host>:<port><path>".
  std::string url(const std::string& host, const std::string& path) const { return server_.url(host, path); }

  // What the API answers next.
  void answer(int status, std::string body);
  // API replies wait (after the request is recorded) until released.
  void hold();
  void release();
  // API requests answered so far (a held one counts once it is let go).
  int answered();
  // API requests with their bodies, as they came.
  std::vector<testsupport::RecordedRequest> calls();

  testsupport::PlazaServer& server() { return server_; }

  // The body of a call read back: percent-escapes undone.
  static std::string unescaped(const std::string& body);

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  testsupport::Reply reply_{200, "true", "application/json"};
  bool holding_ = false;
  int answered_ = 0;
  std::vector<testsupport::RecordedRequest> calls_;
  // Last: it goes first, before what its handler uses.
  testsupport::PlazaServer server_{{kDataCentreHost, kLoginHost}};
};

}  // namespace servicestest
