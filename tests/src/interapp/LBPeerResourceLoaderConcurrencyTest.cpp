// Loaders between the listener thread and the main thread: segments arrive
// and complete loads on the listener thread while the main thread starts,
// finishes and cancels loads; the manager's pictures decode on its queue
// and come back to the main thread.

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "interapp/LBPeer.h"
#include "interapp/LBPeerResourceLoader.h"
#include "interapp/LBPeerResourceManager.h"
#include "interapp/LBResourceMessages.h"
#include "interapp/databus/DBLocalEndpoint.h"
#include "interapp/databus/DBPeer.h"
#include "interapp/databus/DBRegistry.h"
#include "foundation/RunLoop.h"
#include "graphics/Image.h"
#include "support/DBTestSupport.h"
#include "testsupport/RunLoopWait.h"

namespace {

constexpr size_t kPictureLength = 300;

// Answers each request on its listener thread with the picture's two
// segments, losing the first copy of segment 0 of every number, so that
// each load also takes the gap path.
class Answerer : public DBLocalEndpointDelegate {
 public:
  // The pictures by number (read only while answering); none: a pattern.
  explicit Answerer(std::map<uint32_t, dbtest::Bytes> pictures = {}) : pictures_(std::move(pictures)) {}
  void endpoint(DBLocalEndpoint&, std::span<const uint8_t> data, DBPeer& peer) override {
    const auto number = LBReadResourceRequest(data);
    if (!number) return;
    const auto picture = pictures_.find(*number);
    const auto segments = LBResourceSegmentMessages(
        *number, picture != pictures_.end() ? picture->second : dbtest::pattern(kPictureLength, uint8_t(*number)),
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
  const std::map<uint32_t, dbtest::Bytes> pictures_;
  std::mutex mutex_;
  std::set<uint32_t> lost_;
};

// Two endpoints of this process: loads ask from "here", "there" answers.
struct Pair {
  explicit Pair(Answerer& answerer) : answerer(&answerer) {
    here = DBLocalEndpoint::create(dbtest::uniqueName("here"));
    there = DBLocalEndpoint::create(dbtest::uniqueName("there"));
    if (!here || !there) return;
    hereRegistry = std::make_shared<DBRegistry>(here.get());
    thereRegistry = std::make_shared<DBRegistry>(there.get());
    here->setRegistry(hereRegistry);
    there->setRegistry(thereRegistry);
    there->addDelegate(&answerer);
    if (!thereRegistry->addResolvedService(dbtest::service(here->name(), "127.0.0.1", 1))) return;
    peer = LBPeer::peerWithDBPeer(hereRegistry->addResolvedService(dbtest::service(there->name(), "127.0.0.1", 1)));
  }
  ~Pair() {
    if (!here || !there) return;
    there->removeDelegate(answerer);
    here->setRegistry(nullptr);
    there->setRegistry(nullptr);
  }
  Answerer* answerer;
  std::unique_ptr<DBLocalEndpoint> here, there;
  std::shared_ptr<DBRegistry> hereRegistry, thereRegistry;
  std::shared_ptr<LBPeer> peer;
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

// Waves of loads through the manager: their pictures decode on its queue
// while the main thread starts the next; each comes back at its size. A
// manager that goes while its last wave is under way calls no block after.
TEST(LBPeerResourceManagerConcurrency, PicturesDecodeOnTheQueueWhileTheMainThreadGoesOn) {
  dbtest::HomeFixture home;
  constexpr int kWaves = 8, kPerWave = 4;
  const auto side = [](uint32_t number) { return int(number % 29) + 3; };
  std::map<uint32_t, dbtest::Bytes> pictures;
  // Noise, so that each picture takes several segments (the first of which
  // is lost once, as above).
  for (uint32_t number = 2; number < 2 + (kWaves + 1) * kPerWave; ++number) {
    const int w = side(number), h = side(number) + 1;
    const dbtest::Bytes pixels = dbtest::pattern(size_t(w) * size_t(h) * 4, uint8_t(number));
    pictures[number] = plat::Image::fromBytes(w, h, w * 4, pixels.data()).pngData();
  }
  Answerer answerer(pictures);  // outlives the endpoints
  Pair pair(answerer);
  ASSERT_TRUE(pair.peer);
  auto manager = std::make_unique<LBPeerResourceManager>();
  manager->setLocalEndpoint(pair.here.get());

  int finished = 0;
  uint32_t number = 2;
  for (int wave = 0; wave < kWaves; ++wave) {
    const int before = finished;
    for (int i = 0; i < kPerWave; ++i, ++number) {
      manager->startLoadOfResourceWithID(
          number, pair.peer, [&, number](plat::Image image, std::optional<plat::Error> error) {
            ++finished;
            EXPECT_FALSE(error) << number;
            EXPECT_EQ(image.pixelWidth(), side(number)) << number;
            EXPECT_EQ(image.pixelHeight(), side(number) + 1) << number;
          });
    }
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return finished == before + kPerWave; },
                                              double(dbtest::kPatience.count())))
        << "wave " << wave << ": " << finished - before << " loads finished";
  }

  for (int i = 0; i < kPerWave; ++i, ++number)
    manager->startLoadOfResourceWithID(number, pair.peer, [&](plat::Image, std::optional<plat::Error>) { ++finished; });
  for (int turns = 0; turns < 20; ++turns) plat::RunLoop::main().runOnce(0.001);
  manager.reset();
  const int atReset = finished;
  testsupport::runMainLoopUntil([] { return false; }, 0.3);
  EXPECT_EQ(finished, atReset);
}

}  // namespace
