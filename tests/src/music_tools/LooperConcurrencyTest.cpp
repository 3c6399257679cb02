/*
 * Runs a render loop on a second thread while the test thread keeps changing tempo, accents,
 * sub-division, clips and mute. The buffers belong to the render thread alone, but both threads
 * use the looper. The sound isn't compared; the one check is that bars were counted.
 */
#include "music_tools/metronome/Looper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/LooperFixture.h"

namespace {

// The audio thread renders while the main thread changes tempo, accents and
// sub-division, reloads clips and drains notices.
TEST_F(LooperFixture, RendersWhileTheMainThreadChangesEverything) {
  const std::string clip = writeConstantClip(dir, "clip", 300, 0.5f);
  looper->loadSounds({clip, clip, clip});
  looper->setPlay(true);
  std::atomic<bool> stop{false};
  std::thread audio([&] {
    std::vector<int32_t> l(257), r(257);
    while (!stop.load(std::memory_order_relaxed)) looper->fillLeftBuffer(l.data(), r.data(), 257);
  });
  const char* accents[] = {"2000", "203", "20300", "1"};
  const char* subdivisions[] = {"0", "01", "", "0x1"};
  for (int i = 0; i < 200; ++i) {
    data->setBpm(60 + (i * 37) % 240);
    data->setAcc(std::string(accents[i % 4]));
    // A sub-division stays for four rounds while the accents go through all four, so 16 rounds
    // meet every pairing once.
    data->setSubdivision(std::string(subdivisions[(i / 4) % 4]));
    looper->publish();
    if (i % 10 == 0) looper->loadSounds({clip, std::nullopt, clip});
    if (i % 25 == 0) looper->cleanAllSamples();
    looper->setMute(i % 7 == 0);
    looper->postPendingNotices();
  }
  stop.store(true);
  audio.join();
  looper->postPendingNotices();
  EXPECT_GT(looper->barCount(), 0);
}

}  // namespace
