#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "../support/PlazaFixture.h"
#include "audio/AudioBackend.h"
#include "audio/SystemSoundService.h"
#include "foundation/Home.h"
#include "plaza/dialogs/PZAudioResourceLoader.h"
#include "plaza/dialogs/PZLikeButtonPopWAV.h"

namespace {

// Threads that ask for the pop at once meet in the registry: one loader is
// made, loaded and shared, and the file is written once.
class PZAudioResourceLoaderConcurrencyTest : public plazatest::PlazaFixture {
 protected:
  void SetUp() override {
    PlazaFixture::SetUp();
    ASSERT_EQ(plat::AudioBackend::select({}), noErr);
    PZAudioResourceLoader::resetRegistryForTesting();
  }
  void TearDown() override {
    PZAudioResourceLoader::resetRegistryForTesting();
    plat::SystemSoundService::shared().clearPlayedSounds();
    PlazaFixture::TearDown();
  }
};

TEST_F(PZAudioResourceLoaderConcurrencyTest, ThreadsAskingAtOnceShareOneLoader) {
  constexpr int kThreads = 4;
  std::vector<std::shared_ptr<PZAudioResourceLoader>> loaders(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&loaders, i] { loaders[static_cast<size_t>(i)] = PZLikeButtonPopWAV::sharedLoader(); });
  }
  for (std::thread& t : threads) t.join();
  for (const auto& loader : loaders) EXPECT_EQ(loader, loaders[0]);
  ASSERT_NE(loaders[0]->systemSoundID(), 0u);
  const auto files = std::distance(std::filesystem::directory_iterator(plat::cachesDirectory() + "/pz_audio/0"),
                                   std::filesystem::directory_iterator());
  EXPECT_EQ(files, 1);  // no temporary file left beside it
}

}  // namespace
