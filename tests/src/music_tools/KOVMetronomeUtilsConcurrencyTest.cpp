#include "music_tools/metronome/KOVMetronomeUtils.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "audio/AudioBackend.h"
#include "foundation/RunLoop.h"
#include "music_tools/metronome/KOVMetronomeData.h"
#include "music_tools/metronome/KOVMetronomeSettings.h"
#include "music_tools/metronome/Looper.h"
#include "support/MetronomeFixture.h"

namespace {

// The audio thread renders through the engine while the main thread
// switches sound sets (each load holds the looper lock), changes the tempo,
// starts and stops, and posts the notices.
TEST_F(MetronomeFixture, RendersWhileTheMainThreadSwitchesTonesAndTempo) {
  make();
  metronome->setPlay(true);
  std::atomic<bool> stop{false};
  std::atomic<long> cycles{0};
  std::thread audio([&] {
    std::vector<std::vector<float>> out;
    while (!stop.load(std::memory_order_relaxed)) {
      if (device->renderCycle(256, {}, &out) == noErr) cycles.fetch_add(1, std::memory_order_relaxed);
    }
  });
  plat::RunLoop& loop = plat::RunLoop::current();
  const int32_t tones[] = {0, 1, KOVMetronomeUtils::kMutedTone, 7, 1};
  for (int i = 0; i < 60; ++i) {
    settings->setTone(tones[i % 5]);
    metronome->reload();
    data->setBpm(60 + (i * 53) % 300);
    metronome->publish();
    if (i % 9 == 0) metronome->setPlay(!metronome->play());
    loop.runFor(0.02);
  }
  // The render goes on and gets the lock again. Playing once more, its next
  // cycle starts a bar whatever the switches above left it, so that the bar
  // count does not hang on how many cycles a loaded machine rendered while
  // they played.
  metronome->setPlay(true);
  const long before = cycles.load();
  const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (cycles.load() < before + 20 && std::chrono::steady_clock::now() < guard) std::this_thread::yield();
  EXPECT_GE(cycles.load(), before + 20);
  stop.store(true);
  audio.join();
  loop.runFor(0.02);
  EXPECT_EQ(metronome->watchDogCount(), 0);
  EXPECT_GT(data->barCount(), 1);
}

}  // namespace
