#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <memory>
#include <random>
#include <thread>

#include "audio/PcmSamples.h"
#include "interapp/LBLiveBufferManager.h"
#include "interapp/LBMixerBuffer.h"
#include "support/LBMixerTestSupport.h"
#include "testsupport/RealTimeGuard.h"

namespace {

constexpr int kAlive = 0x5EED;
std::atomic<long> staleCalls{0};

// What a source's callbacks use: the test frees it as soon as the source
// is unregistered, as an input port does with its receivers.
struct OwnedSource {
  std::atomic<int> magic{kAlive};
  int64_t pos = 0;  // audio thread only

  ~OwnedSource() { magic.store(0, std::memory_order_relaxed); }

  static OwnedSource* check(void* userInfo) {
    auto* s = static_cast<OwnedSource*>(userInfo);
    if (s->magic.load(std::memory_order_relaxed) != kAlive) staleCalls.fetch_add(1);
    return s;
  }
  static UInt32 peek(void*, AudioTimeStamp* ts, void* userInfo) {
    OwnedSource* s = check(userInfo);
    ts->mHostTime = lbtest::hostOfFrame(s->pos);
    ts->mFlags = kAudioTimeStampHostTimeValid;
    return 2048;
  }
  // Takes its time, and looks at the source again at the end: a removal
  // that does not wait for the call frees the source under it.
  static void render(void*, UInt32 frames, AudioBufferList* list, void* userInfo) {
    OwnedSource* s = check(userInfo);
    for (int pass = 0; pass < 8 && list; ++pass) {
      for (UInt32 b = 0; b < list->mNumberBuffers; ++b) {
        auto* data = static_cast<volatile float*>(list->mBuffers[b].mData);
        for (UInt32 i = 0; i < frames; ++i) data[i] = 0.01f;
      }
    }
    check(userInfo);
    s->pos += frames;
  }
};

// Sources come and go on the main thread while the audio thread mixes,
// reads single sources and ends intervals: no callback ever runs on a
// freed source (the address sanitizer and the thread sanitizer see every
// access), and the audio thread neither allocates nor locks.
TEST(LBMixerBufferConcurrency, SourcesComeAndGoWhileTheAudioThreadRenders) {
  LBMixerBuffer mixer(lbtest::floatStereo());
  OwnedSource steady;
  mixer.setRenderCallback(&OwnedSource::render, &OwnedSource::peek, &steady, &steady);
  std::array<std::unique_ptr<OwnedSource>, 6> sources;
  auto id = [](std::size_t k) { return reinterpret_cast<void*>(0x100 + k); };

  std::atomic<bool> stop{false};
  std::atomic<long> cycles{0};
  testsupport::RealTimeCounts counts;
  std::thread audio([&] {
    plat::PcmBuffer out(lbtest::floatStereo(), 1024);
    testsupport::RealTimeGuard guard;
    while (!stop.load()) {
      out.prepare(1024);
      UInt32 n = 1024;
      LBMixerBufferDequeue(&mixer, out.list(), &n, nullptr);
      out.prepare(256);
      n = 256;
      LBMixerBufferDequeueSingleSource(&mixer, &steady, out.list(), &n, nullptr);
      LBMixerBufferEndTimeInterval(&mixer);
      AudioTimeStamp ts;
      LBMixerBufferPeek(&mixer, &ts);
      cycles.fetch_add(1);
    }
    guard.disarm();
    counts = guard.counts();
  });

  std::mt19937 random(83);
  for (int round = 0; round < 300; ++round) {
    const std::size_t k = random() % sources.size();
    if (sources[k]) {
      mixer.unregisterSource(id(k));
      sources[k].reset();  // at once, as the caller may
    } else {
      sources[k] = std::make_unique<OwnedSource>();
      mixer.setRenderCallback(&OwnedSource::render, &OwnedSource::peek, sources[k].get(), id(k));
      if (random() % 2) mixer.setPan(1.0f, id(k));
    }
    // Let the audio thread run between some of the changes.
    if (round % 20 == 0) {
      const long seen = cycles.load();
      while (cycles.load() == seen) std::this_thread::yield();
    }
  }
  stop.store(true);
  audio.join();
  for (std::size_t k = 0; k < sources.size(); ++k) {
    if (sources[k]) mixer.unregisterSource(id(k));
  }
  EXPECT_EQ(staleCalls.load(), 0);
  EXPECT_GT(cycles.load(), 30);
  EXPECT_EQ(counts.allocations, 0u);
  EXPECT_EQ(counts.frees, 0u);
  if (testsupport::RealTimeGuard::countsLocks()) {
    EXPECT_EQ(counts.locks, 0u);
  }
}

// The main thread resets the manager and changes its lengths while the
// audio thread renders: no race, and the last reset wins over the audio
// thread's own bookkeeping, so the next cycle primes again.
TEST(LBLiveBufferManagerConcurrency, ResetsFromTheMainThreadWin) {
  struct Queue {
    std::atomic<UInt32> available{4096};
    static UInt32 peek(AudioTimeStamp* ts, void* userInfo) {
      ts->mHostTime = 1;
      ts->mFlags = kAudioTimeStampHostTimeValid;
      return static_cast<Queue*>(userInfo)->available.load();
    }
    static void render(void*, UInt32* ioFrames, AudioBufferList* list, bool priming, void*) {
      if (list) plat::pcmZero(list);
      if (priming) *ioFrames = 0;
    }
  } queue;
  LBLiveBufferManager manager(lbtest::floatStereo(), &Queue::render, &Queue::peek, &queue);
  std::atomic<bool> stop{false};
  std::atomic<long> cycles{0};
  std::thread audio([&] {
    plat::PcmBuffer out(lbtest::floatStereo(), 512);
    while (!stop.load()) {
      out.prepare(512);
      UInt32 n = 512;
      LBLiveBufferManagerRender(&manager, out.list(), &n, nullptr);
      LBLiveBufferManagerGetBufferLength(&manager);
      LBLiveBufferManagerGetAverageLatency(&manager);
      cycles.fetch_add(1);
    }
  });
  for (int round = 0; round < 2000; ++round) {
    manager.reset();
    manager.setDefaultBufferLength(round % 2 ? 0.02 : 0.03);
    manager.setMaximumBufferLength(0.05);
    manager.setMinimumBufferLength(0.005);
    if (round % 20 == 0) {
      const long seen = cycles.load();
      while (cycles.load() == seen) std::this_thread::yield();
    }
  }
  stop.store(true);
  audio.join();
  manager.reset();
  // 100 frames beyond the request: a buffer filled before would play
  // them; only a start-over primes.
  queue.available = 512 + 100;
  plat::PcmBuffer out(lbtest::floatStereo(), 512);
  UInt32 n = 512;
  LBLiveBufferManagerRender(&manager, out.list(), &n, nullptr);
  EXPECT_EQ(n, 0u) << "the cycle after the reset primes";
}

}  // namespace
