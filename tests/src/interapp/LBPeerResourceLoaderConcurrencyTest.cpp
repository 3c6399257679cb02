// Loaders between the listener thread and the main thread: segments arrive
// and complete loads on the listener thread while the main thread starts,
// finishes and cancels loads.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "interapp/LBPeer.h"
#include "interapp/LBPeerResourceLoader.h"
#include "interapp/LBResourceMessages.h"
#include "interapp/databus/DBLocalEndpoint.h"
#include "interapp/databus/DBPeer.h"
#include "interapp/databus/DBRegistry.h"
#include "support/DBTestSupport.h"
#include "testsupport/RunLoopWait.h"

namespace {

constexpr size_t kPictureLength = 300;

// Answers each request on its listener thread with the picture's two
// segments, losing the first copy of segment 0 of every number, so that
// each load also takes the gap path.
class Answerer : public DBLocalEndpointDelegate {
 public:
  void endpoint(DBLocalEndpoint&, std::span<const uint8_t> data, DBPeer& peer) override {
    const auto number = LBReadResourceRequest(data);
    if (!number) return;
    const auto segments = LBResourceSegmentMessages(*number, dbtest::pattern(kPictureLength, uint8_t(*number)),
                                                    int32_t(kPictureLength / 2 + kLBResourceSegmentHeaderLength));
    bool lose = false;
    {
      std::lock_guard lock(mutex_);
      lose = lost_.insert(*number).second;
    }
    for (const auto& segment : *segments) {
      if (lose && segment[9] == 0) continue;
      DBPeerSendMessage(&peer, segment.data(), segment.size());
    }
  }

 private:
  std::mutex mutex_;
  std::set<uint32_t> lost_;
};

TEST(LBPeerResourceLoaderConcurrency, LoadsFinishAndCancelWhileSegmentsArrive) {
  dbtest::HomeFixture home;
  Answerer answerer;  // outlives the endpoints, which may deliver once more after removal
  auto here = DBLocalEndpoint::create(dbtest::uniqueName("here"));
  auto there = DBLocalEndpoint::create(dbtest::uniqueName("there"));
  ASSERT_TRUE(here && there);
  auto hereRegistry = std::make_shared<DBRegistry>(here.get());
  auto thereRegistry = std::make_shared<DBRegistry>(there.get());
  here->setRegistry(hereRegistry);
  there->setRegistry(thereRegistry);
  there->addDelegate(&answerer);
  ASSERT_TRUE(thereRegistry->addResolvedService(dbtest::service(here->name(), "127.0.0.1", 1)));
  const auto peer =
      LBPeer::peerWithDBPeer(hereRegistry->addResolvedService(dbtest::service(there->name(), "127.0.0.1", 1)));

  // In waves small enough for a message port's queue (ten datagrams on
  // a stock system), which a slow listener would otherwise overflow every
  // second in step with the loaders' timers.
  constexpr int kWaves = 12, kPerWave = 4;
  int finished = 0, wrong = 0;
  for (int wave = 0; wave < kWaves; ++wave) {
    std::vector<std::shared_ptr<LBPeerResourceLoader>> loaders;
    const int before = finished;
    for (int i = 0; i < kPerWave; ++i) {
      const uint32_t number = uint32_t(wave * kPerWave + i + 2);
      auto loader = LBPeerResourceLoader::create(
          peer, number, here.get(), [&, number](std::optional<dbtest::Bytes> data, std::optional<plat::Error> error) {
            ++finished;
            if (error || data != dbtest::pattern(kPictureLength, uint8_t(number))) {
              ++wrong;
              ADD_FAILURE() << "load " << number << ": "
                            << (error ? error->localizedDescription() : std::to_string(data->size()) + " bytes");
            }
          });
      loader->start();
      // One load of each wave is cancelled at once, perhaps while its
      // segments are being taken in; the test lets go of the others.
      if (i == wave % kPerWave) {
        loader->cancel();
      } else {
        loaders.push_back(loader);
      }
    }
    loaders.clear();  // running loads keep themselves
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return finished == before + kPerWave - 1; },
                                              double(dbtest::kPatience.count())))
        << "wave " << wave << ": " << finished - before << " loads finished";
  }
  EXPECT_EQ(wrong, 0);

  there->removeDelegate(&answerer);
  here->setRegistry(nullptr);
  there->setRegistry(nullptr);
}

}  // namespace
