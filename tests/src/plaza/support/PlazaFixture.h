#pragma once
// A fresh Plaza client for one test: a temporary main bundle (whose
// Info.plist the test writes) and application home, the client's settings
// and caches back to a new process's state, a fake Graph request starter,
// the virtual clock and the system log captured.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "plaza/core/PZGraphRequestStarter.h"
#include "plaza/core/PZSettings.h"
#include "plaza/core/PZUtility.h"
#include "foundation/Bundle.h"
#include "foundation/Home.h"
#include "foundation/PropertyList.h"
#include "foundation/UserDefaults.h"
#include "sys/HostTime.h"
#include "testsupport/LogCapture.h"
#include "testsupport/TempDir.h"

namespace plazatest {

// Records every request; the test completes them.
class FakeStarter : public PZGraphRequestStarter {
 public:
  struct Request {
    std::string method, graphPath;
    PZGraphObject::Ptr graphObject;
    Completion completion;
  };
  void startPost(const std::string& graphPath, const PZGraphObject::Ptr& graphObject, Completion completion) override {
    requests.push_back({"POST", graphPath, graphObject, std::move(completion)});
  }
  void startGet(const std::string& graphPath, Completion completion) override {
    requests.push_back({"GET", graphPath, nullptr, std::move(completion)});
  }
  std::vector<Request> requests;
};

class PlazaFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::Clock::useVirtualTime();
    // A whole-second calendar, so that intervals read back exactly.
    plat::Clock::setVirtualCalendarTime(1'700'000'000);
    plat::setHomeDirectory(dir / "home");
    writeInfo(plat::Value::Dictionary{});
    PZSettings::resetForTesting();
    PZUtility::resetForTesting();
    PZGraphRequestStarter::setShared(starter);
  }
  void TearDown() override {
    PZGraphRequestStarter::setShared(nullptr);
    PZSettings::resetForTesting();
    PZUtility::resetForTesting();
    plat::Bundle::setMainBundlePath("");
    plat::setHomeDirectory("");
    plat::UserDefaults::resetStandardUserDefaults();
    plat::Clock::useRealTime();
  }

  // Replaces the main bundle's information dictionary.
  void writeInfo(plat::Value info) {
    testsupport::writeFile(dir / "bundle/Info.plist", plat::propertyListBytes(info, plat::PropertyListFormat::Xml));
    plat::Bundle::setMainBundlePath(dir / "bundle");
    plat::UserDefaults::resetStandardUserDefaults();
  }

  testsupport::TempDir dir;
  testsupport::LogCapture log;
  std::shared_ptr<FakeStarter> starter = std::make_shared<FakeStarter>();
};

}  // namespace plazatest
