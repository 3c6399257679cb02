// One output render cycle (512 frames) of the controller with 1, 10 and 50
// channels on the manual device: the mixers, every channel's bus callback
// and the end-of-cycle message service; with the top mixer's input meters
// off (0) and on (1).

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "audio/AudioBackend.h"
#include "audio/AudioSession.h"
#include "audio_engine/AGAudioController.h"

namespace {

// The samples are a rising ramp: each adds 97 to the last and wraps at the 16-bit limit. The base
// class gets a plain function pointer, so render is static and finds its object through the
// channel argument.
class SineChannel : public AGAudioPlayable {
 public:
  AGAudioRenderCallback renderCallback() const override { return &render; }

 private:
  static OSStatus render(AGAudioPlayable* channel, AGAudioController*, const AudioTimeStamp*, UInt32 frames,
                         AudioBufferList* audio) {
    auto* self = static_cast<SineChannel*>(channel);
    for (UInt32 b = 0; b < audio->mNumberBuffers; ++b) {
      auto* samples = static_cast<int16_t*>(audio->mBuffers[b].mData);
      // Every buffer starts from the same saved phase, so left and right carry identical samples.
      int16_t phase = self->phase_;
      for (UInt32 i = 0; i < frames; ++i) samples[i] = phase += 97;
    }
    // Advanced once per cycle, after all buffers. From 0, 512 frames make 49664, which wraps to
    // -15872, just where the loop's own phase ended.
    self->phase_ = int16_t(self->phase_ + 97 * frames);
    return noErr;
  }
  int16_t phase_ = 0;
};

void BM_RenderCycle(benchmark::State& state) {
  plat::AudioSession::shared().reset();
  auto device = std::make_shared<plat::ManualAudioDevice>(44100.0, 1, 2);
  plat::AudioBackend backend;
  backend.manual = device;
  plat::AudioBackend::select(backend);
  {
    // The inner scope destroys the controller before the shared session is reset below.
    AGAudioController controller(AGAudioController::nonInterleaved16BitStereoAudioDescription());
    std::vector<std::shared_ptr<AGAudioPlayable>> channels;
    for (int i = 0; i < state.range(0); ++i) channels.push_back(std::make_shared<SineChannel>());
    controller.addChannels(channels);
    controller.start();
    // The levels are not wanted, hence the null outputs; asking for them is what turns the meters
    // on.
    if (state.range(1)) controller.channelAveragePowerLevel(nullptr, nullptr, channels[0].get());
    std::vector<std::vector<float>> output;
    for (auto _ : state) {
      device->renderCycle(512, {}, &output);
      benchmark::DoNotOptimize(output[0][0]);
    }
    // Frames are counted once whatever the number of channels, so the rate falls as channels are
    // added.
    state.SetItemsProcessed(state.iterations() * 512);
    controller.stop();
  }
  plat::AudioSession::shared().reset();
}
BENCHMARK(BM_RenderCycle)->ArgsProduct({{1, 10, 50}, {0, 1}});

}  // namespace

BENCHMARK_MAIN();
