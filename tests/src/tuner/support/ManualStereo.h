#pragma once
// The sound engines' tests play on the manual back end: one input channel,
// two output channels at 44100 Hz, a fresh session, the virtual clock.

#include <cstddef>
#include <memory>
#include <vector>

namespace plat {
class AudioUnit;
class ManualAudioDevice;
}  // namespace plat

namespace tones {

// Selects a fresh manual device as the audio back end; null if that failed.
std::shared_ptr<plat::ManualAudioDevice> selectManualStereoDevice();
// Puts the default back end, a fresh session and real time back.
void deselectManualStereoDevice();

// Renders `frames` of output in cycles of `block` frames, each expected to
// succeed; the left channel, short if a cycle gave no output.
std::vector<float> renderLeft(plat::ManualAudioDevice& device, size_t frames, size_t block);

// How many samples a sampler unit holds (0 for any other unit).
size_t samplesIn(plat::AudioUnit* unit);

}  // namespace tones
