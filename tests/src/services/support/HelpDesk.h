#pragma once
// A help desk for ticket tests: an HTTPS loopback server (the test
// authority trusted while it lives) answering the ticket path with what the
// test says, recording every ticket with its body, and a bundle whose
// information names it under "TKURL" (or names none).

#include <mutex>
#include <string>
#include <vector>

#include "testsupport/LoopbackServer.h"
#include "testsupport/ScopedPaths.h"
#include "testsupport/TempDir.h"

namespace servicestest {

class HelpDesk {
 public:
  static constexpr const char* kTicketPath = "/requests/mobile_api/create";

  HelpDesk();
  ~HelpDesk();
  HelpDesk(const HelpDesk&) = delete;
  HelpDesk& operator=(const HelpDesk&) = delete;

  // The bundle's "TKURL": this desk, or none.
  void named();
  void unnamed();
  // What the desk answers next, and after how long.
  void answer(int status, std::string body, std::string type = "application/json");
  void setDelay(double seconds);
  std::vector<testsupport::RecordedRequest> tickets();
  testsupport::LoopbackServer& server() { return server_; }

 private:
  void writeInfo(const std::string& host);
  testsupport::TempDir bundle_;
  testsupport::ScopedMainBundle restore_{""};
  std::mutex mutex_;
  testsupport::Reply reply_{200, "{}", "application/json"};
  std::vector<testsupport::RecordedRequest> tickets_;
  double delay_ = 0;
  testsupport::LoopbackServer server_;  // last: its handler uses the members above
};

}  // namespace servicestest
