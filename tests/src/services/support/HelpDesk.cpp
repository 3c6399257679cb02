/*
 * Runs a ticket desk over HTTPS and points the main bundle at it. The handler records each request
 * and picks up the reply and delay set at that moment, while the test changes them through
 * answer() and setDelay(); mutex_ guards all three. The constructor trusts the test authority and
 * names the desk in the bundle, and the destructor withdraws that trust.
 */
#include "support/HelpDesk.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "foundation/Bundle.h"
#include "foundation/PropertyList.h"
#include "net/ServerTrust.h"
#include "testsupport/TestCertificates.h"

namespace servicestest {

HelpDesk::HelpDesk() : server_(testsupport::TestCertificates::shared().good) {
  plat::ServerTrust::setSystemAnchorCertificates(
      std::vector<std::string>{testsupport::TestCertificates::shared().authorityDer});
  server_.handle(kTicketPath, [this](const testsupport::RecordedRequest& r) {
    double delay = 0;
    testsupport::Reply reply;
    {
      // The lock covers only the copying. The sleep below runs without it, so a test can read
      // tickets() or set the next answer while a slow reply is pending, and that reply keeps the
      // values copied here.
      std::lock_guard lock(mutex_);
      tickets_.push_back(r);
      delay = delay_;
      reply = reply_;
    }
    // A slow desk: the answer leaves late (the test waits on state).
    if (delay > 0) std::this_thread::sleep_for(std::chrono::duration<double>(delay));
    return reply;
  });
  named();
}

HelpDesk::~HelpDesk() { plat::ServerTrust::setSystemAnchorCertificates(std::nullopt); }

// An empty host leaves "TKURL" out altogether rather than storing an empty string. The list is on
// disk before the bundle path is set.
void HelpDesk::writeInfo(const std::string& host) {
  plat::Value::Dictionary info{{"CFBundleIdentifier", "com.zelvo.tests"}};
  if (!host.empty()) info["TKURL"] = host;
  EXPECT_TRUE(plat::writePropertyList(bundle_.path() + "/Info.plist", plat::Value(info)));
  plat::Bundle::setMainBundlePath(bundle_.path());
}

void HelpDesk::named() { writeInfo("127.0.0.1:" + std::to_string(server_.port())); }

void HelpDesk::unnamed() { writeInfo(""); }

void HelpDesk::answer(int status, std::string body, std::string type) {
  std::lock_guard lock(mutex_);
  reply_ = testsupport::Reply(status, std::move(body), std::move(type));
}

void HelpDesk::setDelay(double seconds) {
  std::lock_guard lock(mutex_);
  delay_ = seconds;
}

std::vector<testsupport::RecordedRequest> HelpDesk::tickets() {
  std::lock_guard lock(mutex_);
  return tickets_;
}

}  // namespace servicestest
