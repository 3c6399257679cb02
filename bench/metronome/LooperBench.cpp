// Seconds of metronome audio rendered per CPU second, at 512-frame buffers:
// plain beats, and a sub-divided bar with the 48-slot beat-based poly-rhythm.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "music_tools/metronome/KOVMetronomeData.h"
#include "music_tools/metronome/KOVMetronomeSettings.h"
#include "music_tools/metronome/Looper.h"

namespace {

void renderClicks(benchmark::State& state, bool poly) {
  auto data = std::static_pointer_cast<KOVMetronomeData>(KOVMetronomeData::staticClass().make());
  auto settings = std::static_pointer_cast<KOVMetronomeSettings>(KOVMetronomeSettings::staticClass().make());
  if (poly) {
    data->setPolyRhythmBeatBased1(std::string("444"));
    data->setPolyRhythmBeatBased2(std::string("5555"));
    data->setRhythmMode(1);
  }
  Looper looper(*data, *settings);
  const std::string dir = std::string(ZELVO_RESOURCES_DIR) + "/sounds/metronome/";
  looper.loadSounds({dir + "click-accent.wav", dir + "click-beat.wav", dir + "click-sub.wav"});
  looper.setPlay(true);
  std::vector<int32_t> left(512), right(512);
  int64_t frames = 0;
  for (auto _ : state) {
    looper.fillLeftBuffer(left.data(), right.data(), 512);
    benchmark::DoNotOptimize(left.data());
    frames += 512;
    if (frames % (512 * 64) == 0) {
      state.PauseTiming();
      looper.postPendingNotices();
      state.ResumeTiming();
    }
  }
  state.counters["audio_s_per_cpu_s"] = benchmark::Counter(static_cast<double>(frames) / 44100.0, benchmark::Counter::kIsRate);
}

void BM_LooperBeats(benchmark::State& state) { renderClicks(state, false); }
void BM_LooperPolyRhythm(benchmark::State& state) { renderClicks(state, true); }

}  // namespace

BENCHMARK(BM_LooperBeats);
BENCHMARK(BM_LooperPolyRhythm);
