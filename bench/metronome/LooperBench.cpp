// Seconds of metronome audio rendered per CPU second, at 512-frame buffers:
// plain beats, and a sub-divided bar with the 48-slot beat-based poly-rhythm;
// and the controller's render callback (the engine's entry: the lock tried
// and released around the looper) on the same plain beats.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "audio_engine/AGAudioController.h"
#include "foundation/Bundle.h"
#include "music_tools/metronome/KOVMetronomeData.h"
#include "music_tools/metronome/KOVMetronomeSettings.h"
#include "music_tools/metronome/KOVMetronomeUtils.h"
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

// The callback as the engine calls it, per 512-frame buffer; the engine
// itself (mixing, conversion) is not part of the figure.
void BM_MetronomeRenderCallback(benchmark::State& state) {
  auto data = std::static_pointer_cast<KOVMetronomeData>(KOVMetronomeData::staticClass().make());
  auto settings = std::static_pointer_cast<KOVMetronomeSettings>(KOVMetronomeSettings::staticClass().make());
  AGAudioController controller(AGAudioController::nonInterleaved16BitStereoAudioDescription(), false);
  plat::Bundle bundle(ZELVO_RESOURCES_DIR);
  KOVMetronomeUtils metronome(*data, *settings, controller, bundle);
  settings->setTone(0);
  metronome.reload();
  metronome.setPlay(true);
  std::vector<int32_t> left(512), right(512);
  alignas(AudioBufferList) unsigned char bytes[sizeof(AudioBufferList) + sizeof(AudioBuffer)];
  auto* list = reinterpret_cast<AudioBufferList*>(bytes);
  list->mNumberBuffers = 2;
  list->mBuffers[0] = {1, 512 * 4, left.data()};
  list->mBuffers[1] = {1, 512 * 4, right.data()};
  AudioTimeStamp time{};
  time.mFlags = kAudioTimeStampSampleTimeValid;
  int64_t frames = 0;
  for (auto _ : state) {
    metronomeUtilsRenderCallback(&metronome, &controller, &time, 512, list);
    benchmark::DoNotOptimize(left.data());
    time.mSampleTime += 512;
    frames += 512;
    if (frames % (512 * 64) == 0) {
      state.PauseTiming();
      metronome.looper().postPendingNotices();
      state.ResumeTiming();
    }
  }
  state.counters["audio_s_per_cpu_s"] = benchmark::Counter(static_cast<double>(frames) / 44100.0, benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_LooperBeats);
BENCHMARK(BM_LooperPolyRhythm);
BENCHMARK(BM_MetronomeRenderCallback);
