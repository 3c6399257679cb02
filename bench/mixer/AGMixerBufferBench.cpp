// Mixer-buffer throughput: four pushed sources lined up and mixed per
// dequeue, and one source passed straight through. Counted in frames per
// CPU second (items).

#include <benchmark/benchmark.h>

#include <vector>

#include "audio_engine/AGAudioController.h"
#include "audio_engine/AGMixerBuffer.h"
#include "sys/HostTime.h"

namespace {

// Times rounds in which every source hands the mixer one 512-frame stereo block under a shared
// host-time stamp, then a single dequeue takes one mixed block out. The stamp moves on by a
// block's length each round, so the sources stay lined up. The frames delivered give the rate and
// are checked against the full count.
constexpr UInt32 kBlock = 512;

void mixSources(benchmark::State& state) {
  const auto sources = int(state.range(0));
  plat::Clock::useVirtualTime();
  AGMixerBuffer mixer(AGAudioController::nonInterleaved16BitStereoAudioDescription());
  std::vector<void*> ids;
  for (int i = 0; i < sources; ++i) {
    ids.push_back(reinterpret_cast<void*>(uintptr_t(i + 1)));
    mixer.setVolume(0.5f, ids.back());
  }
  std::vector<int16_t> left(kBlock, 1000), right(kBlock, -1000), outL(kBlock), outR(kBlock);
  // AudioBufferList declares one buffer but two are used. Two lists in a row, 48 bytes on a 64-bit
  // machine, have room for the 8-byte head and two 16-byte buffers.
  std::vector<AudioBufferList> in(2), out(2);
  auto* inList = reinterpret_cast<AudioBufferList*>(in.data());
  auto* outList = reinterpret_cast<AudioBufferList*>(out.data());
  inList->mNumberBuffers = outList->mNumberBuffers = 2;
  inList->mBuffers[0] = {1, kBlock * 2, left.data()};
  inList->mBuffers[1] = {1, kBlock * 2, right.data()};
  uint64_t host = plat::hostTime();
  int64_t frames = 0;
  for (auto _ : state) {
    AudioTimeStamp ts;
    ts.mHostTime = host;
    ts.mFlags = kAudioTimeStampHostTimeValid;
    host += uint64_t(kBlock / 44100.0 * 1e9);
    for (void* id : ids) AGMixerBufferEnqueue(&mixer, id, inList, kBlock, &ts);
    outList->mBuffers[0] = {1, kBlock * 2, outL.data()};
    outList->mBuffers[1] = {1, kBlock * 2, outR.data()};
    // Goes in as the frames wanted and comes back as the frames delivered, so it is set anew each
    // round.
    UInt32 n = kBlock;
    AGMixerBufferDequeue(&mixer, outList, &n, nullptr);
    frames += n;
    benchmark::DoNotOptimize(outL.data());
  }
  if (frames != int64_t(state.iterations()) * kBlock) state.SkipWithError("the mixer delivered short blocks");
  state.SetItemsProcessed(frames);
  plat::Clock::useRealTime();
}

void BM_MixerBufferDequeue(benchmark::State& state) { mixSources(state); }
BENCHMARK(BM_MixerBufferDequeue)->Arg(1)->Arg(4);

}  // namespace

BENCHMARK_MAIN();
