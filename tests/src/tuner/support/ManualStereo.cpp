#include "ManualStereo.h"

#include "audio/AudioBackend.h"
#include "audio/AudioSession.h"
#include "midi/SamplerUnit.h"
#include "sys/HostTime.h"

namespace tones {

std::shared_ptr<plat::ManualAudioDevice> selectManualStereoDevice() {
  plat::Clock::useVirtualTime();
  plat::AudioSession::shared().reset();
  auto device = std::make_shared<plat::ManualAudioDevice>(44100.0, 1, 2);
  plat::AudioBackend manual;
  manual.manual = device;
  return plat::AudioBackend::select(manual) == noErr ? device : nullptr;
}

size_t samplesIn(plat::AudioUnit* unit) {
  auto* sampler = dynamic_cast<plat::SamplerUnit*>(unit);
  return sampler ? sampler->loadedSampleCount() : 0;
}

}  // namespace tones
