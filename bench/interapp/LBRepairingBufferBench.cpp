// Cost of one 512-frame dequeue of 16-bit stereo from the repairing buffer:
// in steady play (queue to output, converted through float) and at the
// start of a repair (fade-out, the correlation search over the history and
// the first repaired piece).

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "audio/PcmSamples.h"
#include "interapp/LBRepairingBuffer.h"

namespace {

constexpr double kRate = 44100;
constexpr UInt32 kFrames = 512;

const AudioStreamBasicDescription kFormat = makeLinearPCMFormat(
    kRate, 2, 16, kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked | kAudioFormatFlagIsNonInterleaved);

struct Stream {
  Stream() : buffer(kFormat), in(kFormat, 4096 + 128), out(kFormat, kFrames) {}

  // Queues the next `frames` frames of a 440 Hz tone.
  void enqueue(UInt32 frames) {
    std::vector<float> samples(frames);
    for (UInt32 i = 0; i < frames; ++i) samples[i] = float(0.5 * std::sin(2 * M_PI * 440 * (time + i) / kRate));
    in.prepare(frames);
    for (UInt32 c = 0; c < 2; ++c) plat::pcmWriteChannel(kFormat, in.list(), c, frames, samples.data());
    AudioTimeStamp ts;
    ts.mSampleTime = time;
    ts.mFlags = kAudioTimeStampSampleTimeValid;
    LBRepairingBufferEnqueue(&buffer, in.list(), frames, &ts);
    time += frames;
  }

  void dequeue(UInt32 frames) {
    out.prepare(frames);
    UInt32 n = frames;
    LBRepairingBufferDequeue(&buffer, out.list(), &n, nullptr);
  }

  LBRepairingBuffer buffer;
  plat::PcmBuffer in;
  plat::PcmBuffer out;
  double time = 0;
};

void BM_DequeueSteadyPlay(benchmark::State& state) {
  Stream s;
  s.enqueue(4096 + 128);
  for (UInt32 i = 0; i < 8; ++i) s.dequeue(kFrames);
  for (auto _ : state) {
    s.enqueue(kFrames);
    s.dequeue(kFrames);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
}
BENCHMARK(BM_DequeueSteadyPlay);

void BM_DequeueAtRepairStart(benchmark::State& state) {
  Stream s;
  for (auto _ : state) {
    state.PauseTiming();
    // Live play long enough to fill the history and end any repair, with
    // only the reserve left queued.
    s.time += 1000;
    s.enqueue(4096 + 128);
    for (UInt32 i = 0; i < 8; ++i) s.dequeue(kFrames);
    state.ResumeTiming();
    s.dequeue(kFrames);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
}
BENCHMARK(BM_DequeueAtRepairStart);

}  // namespace

BENCHMARK_MAIN();
