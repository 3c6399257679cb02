// Two programs exchange their icons: this test's controller loads the icon
// of the test peer program's controller when it appears, over message ports
// and over UDP with a lost segment, and keeps it in its file cache.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "discovery/LocalServiceDiscovery.h"
#include "foundation/Bundle.h"
#include "interapp/LBLinkbusController.h"
#include "interapp/LBPeer.h"
#include "interapp/LBPeerResourceManager.h"
#include "support/DBTestSupport.h"
#include "sys/Network.h"
#include "testsupport/RunLoopWait.h"
#include "testsupport/ScopedEnvironment.h"
#include "testsupport/TempDir.h"

namespace {

// The controller's listed peer of that name; null while there is none.
std::shared_ptr<LBPeer> listedPeer(const LBLinkbusController& controller, const std::string& name) {
  for (const auto& peer : controller.peers())
    if (peer->name() == name) return peer;
  return nullptr;
}

class LBPeerResourceExchange : public ::testing::TestWithParam<bool> {
 protected:
  void TearDown() override {
    plat::ServiceDiscovery::setShared(nullptr);
    plat::setInterfaceAddressesOverride(std::nullopt);
  }
};

TEST_P(LBPeerResourceExchange, TheOtherProgramsIconArrivesAndStaysInTheFileCache) {
  const bool network = GetParam();
  dbtest::HomeFixture home;
  testsupport::TempDir directory;
  testsupport::ScopedEnvironment variable("ZELVO_DISCOVERY_DIR", directory.path());
  testsupport::ScopedEnvironment loss("DB_TEST_PEER_LOSE_FIRST_SEGMENT",
                                      network ? std::optional<std::string>("1") : std::nullopt);
  if (network) plat::setInterfaceAddressesOverride(std::vector<plat::SocketAddress>{});
  plat::ServiceDiscovery::setShared(std::make_shared<plat::LocalServiceDiscovery>(directory.path()));
  auto controller = LBLinkbusController::create("zel.linkbus://", {}, dbtest::uniqueName("here"));
  ASSERT_TRUE(controller);
  int loaded = 0;
  const auto token = plat::NotificationCenter::defaultCenter().addObserverForName(
      LBLinkbusControllerDidLoadPeerIconNotification, controller.get(), [&](const plat::Notification&) { ++loaded; });

  const std::string childName = dbtest::uniqueName("there");
  dbtest::ChildPeer child(childName, network, false, true);
  ASSERT_TRUE(child.started());
  std::shared_ptr<LBPeer> peer;
  ASSERT_TRUE(testsupport::runMainLoopUntil(
      [&] {
        // (Over UDP this program also sees, and loads, its own service.)
        peer = listedPeer(*controller, childName);
        return peer && !peer->icon().isNull();
      },
      double(dbtest::kPatience.count())));
  plat::NotificationCenter::defaultCenter().removeObserver(token);
  EXPECT_GE(loaded, 1);
  EXPECT_EQ(peer->peer()->type(), network ? DBPeer::TypeNetwork : DBPeer::TypeLocal);

  // The icon file of the other program's bundle, byte for byte.
  const std::string icon = testsupport::readFile(plat::Bundle::mainBundle().pathForResource("Icon", "png"));
  ASSERT_FALSE(icon.empty());
  auto& manager = LBPeerResourceManager::sharedManager();
  EXPECT_EQ(testsupport::readFile(manager.pathForResourceWithID(1, *peer)), icon);
  const plat::Image image = peer->icon();
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.pixelWidth(), 57);
  // A manager that starts afresh finds it in the file cache.
  LBPeerResourceManager fresh;
  EXPECT_TRUE(fresh.imageResourceWithID(1, peer.get()).isNull());  // decoded off the main thread
  EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return !fresh.imageResourceWithID(1, peer.get()).isNull(); },
                                            double(dbtest::kPatience.count())))
      << "the icon decoded from the file cache";
  controller.reset();
}

// The other program's icon declares 7999 x 7999 pixels in 17 KB (a decode
// would take 256 MB): it is refused before it is decoded, the app is listed
// without an icon, and nothing of the picture is kept.
TEST_F(LBPeerResourceExchange, AnIconOfAHugeDeclaredSizeIsRefusedBeforeItIsDecoded) {
  dbtest::HomeFixture home;
  testsupport::TempDir directory, bundle;
  (void)plat::Bundle::mainBundle();  // this program's own stays as it is
  std::filesystem::copy_file(std::string(ZELVO_RESOURCES_DIR) + "/Info.plist", bundle / "Info.plist");
  std::filesystem::copy_file(std::string(ZELVO_FIXTURES_DIR) + "/interapp/huge-icon.png", bundle / "Icon.png");
  testsupport::ScopedEnvironment resources("ZELVO_RESOURCES", bundle.path());
  testsupport::ScopedEnvironment variable("ZELVO_DISCOVERY_DIR", directory.path());
  plat::ServiceDiscovery::setShared(std::make_shared<plat::LocalServiceDiscovery>(directory.path()));
  auto controller = LBLinkbusController::create("zel.linkbus://", {}, dbtest::uniqueName("here"));
  ASSERT_TRUE(controller);
  dbtest::LogCapture log;
  const long before = dbtest::residentKilobytes();
  dbtest::forgetPeakResident();

  const std::string childName = dbtest::uniqueName("there");
  dbtest::ChildPeer child(childName, false, false, true);
  ASSERT_TRUE(child.started());
  std::shared_ptr<LBPeer> peer;
  // Listed once its icon load ended, whichever way.
  ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return (peer = listedPeer(*controller, childName)) != nullptr; },
                                            double(dbtest::kPatience.count())));
  EXPECT_LT(dbtest::peakResidentKilobytes() - before, 50 * 1024);
  EXPECT_TRUE(peer->icon().isNull());
  EXPECT_EQ(log.countContaining("Refused resource <1>"), 1u);
  auto& manager = LBPeerResourceManager::sharedManager();
  EXPECT_FALSE(std::filesystem::exists(manager.pathForResourceWithID(1, *peer)));
  controller.reset();
}

INSTANTIATE_TEST_SUITE_P(Transports, LBPeerResourceExchange, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "udp" : "messageports"; });

}  // namespace
