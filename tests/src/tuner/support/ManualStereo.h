#pragma once
// The sound engines' tests play on the manual back end: one input channel,
// two output channels at 44100 Hz, a fresh session, the virtual clock.

#include <cstddef>
#include <memory>

namespace plat {
class AudioUnit;
class ManualAudioDevice;
}  // namespace plat

namespace tones {

// Selects a fresh manual device as the audio back end; null if that failed.
std::shared_ptr<plat::ManualAudioDevice> selectManualStereoDevice();

// How many samples a sampler unit holds (0 for any other unit).
size_t samplesIn(plat::AudioUnit* unit);

}  // namespace tones
