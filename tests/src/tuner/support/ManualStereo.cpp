/*
 * Replaces the audio back end with a device that a test renders by hand, and collects what comes
 * out. Select the device before building an engine and deselect it afterwards, since the back end,
 * session and clock are shared by the whole program.
 */
#include "ManualStereo.h"

#include <gtest/gtest.h>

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

void deselectManualStereoDevice() {
  plat::AudioBackend::select({});
  plat::AudioSession::shared().reset();
  plat::Clock::useRealTime();
}

std::vector<float> renderLeft(plat::ManualAudioDevice& device, size_t frames, size_t block) {
  std::vector<float> left;
  std::vector<std::vector<float>> out;
  // Whole blocks only: 1000 frames in blocks of 512 return 1024 samples. block must be greater
  // than 0 or the loop never advances.
  for (size_t done = 0; done < frames; done += block) {
    EXPECT_EQ(device.renderCycle(static_cast<UInt32>(block), {}, &out), noErr);
    if (out.empty()) return left;
    left.insert(left.end(), out[0].begin(), out[0].end());
  }
  return left;
}

size_t samplesIn(plat::AudioUnit* unit) {
  auto* sampler = dynamic_cast<plat::SamplerUnit*>(unit);
  return sampler ? sampler->loadedSampleCount() : 0;
}

}  // namespace tones
