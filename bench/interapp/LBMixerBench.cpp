// Inter-app mixing and jitter handling, per 512 stereo frames: the mixer
// buffer lining up and mixing 2 and 10 pulled sources, and one render
// cycle of the live buffer manager in steady play. Counted in frames per
// CPU second (items).

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "audio/PcmSamples.h"
#include "interapp/LBLiveBufferManager.h"
#include "interapp/LBMixerBuffer.h"
#include "sys/HostTime.h"

namespace {

constexpr UInt32 kBlock = 512;
constexpr double kRate = 44100;

AudioStreamBasicDescription floatStereo() {
  return makeLinearPCMFormat(kRate, 2, 32, kAudioFormatFlagsNativeFloatPacked | kAudioFormatFlagIsNonInterleaved);
}

void fill(AudioBufferList* list, UInt32 frames) {
  for (UInt32 b = 0; list && b < list->mNumberBuffers; ++b) {
    auto* data = static_cast<float*>(list->mBuffers[b].mData);
    for (UInt32 i = 0; i < frames; ++i) data[i] = 0.1f;
  }
}

// Pulls blocks of 512 frames through `pull` (list, in/out frames) on the
// virtual clock; items are the frames delivered.
template <typename Pull>
void pullBlocks(benchmark::State& state, Pull pull) {
  plat::PcmBuffer out(floatStereo(), kBlock);
  int64_t frames = 0;
  for (auto _ : state) {
    out.prepare(kBlock);
    UInt32 n = kBlock;
    pull(out.list(), &n);
    frames += n;
    benchmark::DoNotOptimize(out.list()->mBuffers[0].mData);
  }
  if (frames != int64_t(state.iterations()) * kBlock) state.SkipWithError("short blocks were delivered");
  state.SetItemsProcessed(frames);
}

// A source that always has audio, in line with the others.
struct Source {
  int64_t pos = 0;
  static UInt32 peek(void*, AudioTimeStamp* ts, void* userInfo) {
    ts->mHostTime = 1'000'000'000ULL + uint64_t(double(static_cast<Source*>(userInfo)->pos) / kRate * 1e9);
    ts->mFlags = kAudioTimeStampHostTimeValid;
    return 8192;
  }
  static void render(void*, UInt32 frames, AudioBufferList* list, void* userInfo) {
    fill(list, frames);
    static_cast<Source*>(userInfo)->pos += frames;
  }
};

void BM_LBMixerBufferMix(benchmark::State& state) {
  plat::Clock::useVirtualTime();
  LBMixerBuffer mixer(floatStereo());
  std::vector<Source> sources(std::size_t(state.range(0)));
  for (Source& s : sources) mixer.setRenderCallback(&Source::render, &Source::peek, &s, &s);
  pullBlocks(state, [&](AudioBufferList* list, UInt32* n) { LBMixerBufferDequeue(&mixer, list, n, nullptr); });
  plat::Clock::useRealTime();
}
BENCHMARK(BM_LBMixerBufferMix)->Arg(2)->Arg(10);

// A live queue in steady play: 1500 frames beyond the request, above the
// length (1323) and below the overrun mark (length + 256).
UInt32 peekQueue(AudioTimeStamp* ts, void*) {
  ts->mFlags = kAudioTimeStampHostTimeValid;
  return kBlock + 1500;
}
void renderQueue(void*, UInt32* ioFrames, AudioBufferList* list, bool, void*) { fill(list, *ioFrames); }

void BM_LBLiveBufferManagerRender(benchmark::State& state) {
  plat::Clock::useVirtualTime();
  LBLiveBufferManager manager(floatStereo(), &renderQueue, &peekQueue, nullptr);
  pullBlocks(state, [&](AudioBufferList* list, UInt32* n) { LBLiveBufferManagerRender(&manager, list, n, nullptr); });
  plat::Clock::useRealTime();
}
BENCHMARK(BM_LBLiveBufferManagerRender);

}  // namespace

BENCHMARK_MAIN();
