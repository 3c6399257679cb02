// Frames per CPU second of the limiter filter and the expander filter on
// stereo 16-bit 512-frame blocks, called as the graph calls them. The input
// alternates loud passages with quiet ones so that both pass through every
// state (attack, hold, decay; opening, open, closing, closed).

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "audio/AudioBackend.h"
#include "audio/AudioSession.h"
#include "audio_engine/AGAudioController.h"
#include "audio_engine/AGExpanderFilter.h"
#include "audio_engine/AGLimiterFilter.h"

namespace {

constexpr UInt32 kFrames = 512;

// 16-bit stereo source: 1 s loud, 1 s quiet, over and over.
struct Source {
  std::vector<int16_t> samples;
  size_t at = 0;
  Source() {
    for (int i = 0; i < 88200; ++i) {
      const double amplitude = i < 44100 ? 30000.0 : 300.0;
      samples.push_back(int16_t(amplitude * std::sin(2 * M_PI * 440.0 * i / 44100.0)));
    }
  }
  static OSStatus produce(void* token, AudioBufferList* audio, UInt32* frames) {
    auto* self = static_cast<Source*>(token);
    for (UInt32 b = 0; b < audio->mNumberBuffers; ++b) {
      auto* out = static_cast<int16_t*>(audio->mBuffers[b].mData);
      for (UInt32 i = 0; i < *frames; ++i) out[i] = self->samples[(self->at + i) % self->samples.size()];
    }
    self->at += *frames;
    return noErr;
  }
};

template <typename Filter>
void runFilter(benchmark::State& state) {
  plat::AudioSession::shared().reset();
  plat::AudioBackend backend;
  backend.manual = std::make_shared<plat::ManualAudioDevice>(44100.0, 1, 2);
  plat::AudioBackend::select(backend);
  {
    AGAudioController controller(AGAudioController::nonInterleaved16BitStereoAudioDescription());
    Filter filter(&controller);
    const AudioStreamBasicDescription format = controller.audioDescription();
    AudioBufferList* audio = AGAudioBufferListCreate(&format, int(kFrames));
    Source source;
    AudioTimeStamp stamp{};
    for (auto _ : state) {
      filter.filterCallback()(&filter, &controller, &Source::produce, &source, &stamp, kFrames, audio);
      benchmark::DoNotOptimize(static_cast<int16_t*>(audio->mBuffers[0].mData)[0]);
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
    AGAudioBufferListDispose(audio);
  }
  plat::AudioSession::shared().reset();
}

void BM_LimiterFilter(benchmark::State& state) { runFilter<AGLimiterFilter>(state); }
void BM_ExpanderFilter(benchmark::State& state) { runFilter<AGExpanderFilter>(state); }
BENCHMARK(BM_LimiterFilter);
BENCHMARK(BM_ExpanderFilter);

}  // namespace
BENCHMARK_MAIN();
