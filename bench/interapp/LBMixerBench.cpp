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

// A source that always has audio, in line with the others.
struct Source {
  int64_t pos = 0;
  float value = 0.1f;
  static UInt32 peek(void*, AudioTimeStamp* ts, void* userInfo) {
    auto* s = static_cast<Source*>(userInfo);
    ts->mHostTime = 1'000'000'000ULL + uint64_t(double(s->pos) / kRate * 1e9);
    ts->mFlags = kAudioTimeStampHostTimeValid;
    return 8192;
  }
  static void render(void*, UInt32 frames, AudioBufferList* list, void* userInfo) {
    auto* s = static_cast<Source*>(userInfo);
    if (list) {
      for (UInt32 b = 0; b < list->mNumberBuffers; ++b) {
        auto* data = static_cast<float*>(list->mBuffers[b].mData);
        for (UInt32 i = 0; i < frames; ++i) data[i] = s->value;
      }
    }
    s->pos += frames;
  }
};

void BM_LBMixerBufferMix(benchmark::State& state) {
  plat::Clock::useVirtualTime();
  LBMixerBuffer mixer(floatStereo());
  std::vector<Source> sources(std::size_t(state.range(0)));
  for (Source& s : sources) mixer.setRenderCallback(&Source::render, &Source::peek, &s, &s);
  plat::PcmBuffer out(floatStereo(), kBlock);
  int64_t frames = 0;
  for (auto _ : state) {
    out.prepare(kBlock);
    UInt32 n = kBlock;
    LBMixerBufferDequeue(&mixer, out.list(), &n, nullptr);
    frames += n;
    benchmark::DoNotOptimize(out.list()->mBuffers[0].mData);
  }
  if (frames != int64_t(state.iterations()) * kBlock) state.SkipWithError("the mixer delivered short blocks");
  state.SetItemsProcessed(frames);
  plat::Clock::useRealTime();
}
BENCHMARK(BM_LBMixerBufferMix)->Arg(2)->Arg(10);

struct Queue {
  static UInt32 peek(AudioTimeStamp* ts, void*) {
    ts->mFlags = kAudioTimeStampHostTimeValid;
    return kBlock + 1500;
  }
  static void render(void*, UInt32* ioFrames, AudioBufferList* list, bool, void*) {
    if (list) {
      for (UInt32 b = 0; b < list->mNumberBuffers; ++b) {
        auto* data = static_cast<float*>(list->mBuffers[b].mData);
        for (UInt32 i = 0; i < *ioFrames; ++i) data[i] = 0.1f;
      }
    }
  }
};

void BM_LBLiveBufferManagerRender(benchmark::State& state) {
  plat::Clock::useVirtualTime();
  LBLiveBufferManager manager(floatStereo(), &Queue::render, &Queue::peek, nullptr);
  plat::PcmBuffer out(floatStereo(), kBlock);
  int64_t frames = 0;
  for (auto _ : state) {
    out.prepare(kBlock);
    UInt32 n = kBlock;
    LBLiveBufferManagerRender(&manager, out.list(), &n, nullptr);
    frames += n;
    benchmark::DoNotOptimize(out.list()->mBuffers[0].mData);
  }
  state.SetItemsProcessed(frames);
  plat::Clock::useRealTime();
}
BENCHMARK(BM_LBLiveBufferManagerRender);

}  // namespace

BENCHMARK_MAIN();
