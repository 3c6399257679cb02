// Speed of the pitch detector: one full analysis of the window, and the
// real-time intake of 512-frame blocks (every block ends with an analysis).
#include <benchmark/benchmark.h>

#include <vector>

#include "support/Tones.h"
#include "tuner/FFTListener.h"

namespace {

void BM_OneAnalysis(benchmark::State& state) {
  tones::useFilterBases(30, 20);
  FFTListener listener;
  const auto samples =
      tones::tone(440.0, tones::weakFundamental(), 0.5, static_cast<std::size_t>(listener.bufferSize()));
  tones::feed(listener, samples, static_cast<uint32_t>(samples.size()));
  for (auto _ : state) {
    listener.getFFTMap(nullptr);
    benchmark::DoNotOptimize(listener.freqResult());
  }
  state.SetLabel("window " + std::to_string(listener.bufferSize()));
}
BENCHMARK(BM_OneAnalysis)->Unit(benchmark::kMicrosecond);

void BM_RealTime512FrameBlocks(benchmark::State& state) {
  tones::useFilterBases(30, 20);
  FFTListener listener;
  constexpr uint32_t kBlock = 512;
  const auto samples = tones::tone(196.0, tones::weakFundamental(), 0.5, 44100);
  tones::feed(listener, samples.data(), 8192, kBlock);  // fill the window first
  std::size_t at = 8192;
  for (auto _ : state) {
    if (at + kBlock > samples.size()) at = 0;
    tones::feed(listener, samples.data() + at, kBlock, kBlock);
    at += kBlock;
  }
  // Seconds of audio analysed per second of CPU.
  state.counters["audio_s_per_cpu_s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kBlock / tones::kSampleRate, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RealTime512FrameBlocks)->Unit(benchmark::kMicrosecond);

}  // namespace
