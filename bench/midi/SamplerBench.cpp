// The sampler's rendering cost: voices × frames rendered per CPU second,
// with the piano bank, in 512-frame cycles at 44.1 kHz stereo.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "audio/PcmSamples.h"
#include "foundation/PropertyList.h"
#include "midi/SamplerUnit.h"

namespace {

void BM_SamplerVoices(benchmark::State& state) {
  const int voices = static_cast<int>(state.range(0));
  const std::string dir = std::string(ZELVO_RESOURCES_DIR) + "/soundbanks";
  plat::Value preset = plat::readPropertyList(dir + "/Piano3.aupreset");
  const auto format = makeLinearPCMFormat(44100, 2, 32, kAudioFormatFlagsNativeFloatPacked | kAudioFormatFlagIsNonInterleaved);
  plat::SamplerUnit unit({kAudioUnitType_MusicDevice, plat::kAudioUnitSubType_Sampler, kAudioUnitManufacturer_System, 0, 0});
  unit.setStreamFormat(plat::Scope::Output, 0, format);
  if (unit.setClassInfo(preset, dir) != noErr || unit.initialize() != noErr) {
    state.SkipWithError("the piano bank did not load");
    return;
  }
  plat::PcmBuffer buffer(format, 512);
  AudioUnitRenderActionFlags flags = 0;
  AudioTimeStamp ts{};
  int cycle = 0;
  for (auto _ : state) {
    // Re-strike every voice now and then so they never all decay away.
    if (cycle++ % 64 == 0)
      for (int v = 0; v < voices; ++v) unit.midiEvent(0x90, 36 + (v * 7) % 60, 100, 0);
    unit.render(&flags, &ts, 0, 512, buffer.list());
    benchmark::DoNotOptimize(buffer.list()->mBuffers[0].mData);
  }
  state.counters["voice_frames/s"] =
      benchmark::Counter(double(state.iterations()) * 512 * voices, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SamplerVoices)->Arg(1)->Arg(8)->Arg(32);

}  // namespace

BENCHMARK_MAIN();
