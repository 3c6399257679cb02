#include "GraphTestSupport.h"

#include "audio/PcmSamples.h"

namespace plat::test {

AudioComponentDescription ioDescription() {
  return {kAudioUnitType_Output, kAudioUnitSubType_RemoteIO, kAudioUnitManufacturer_System, 0, 0};
}
AudioComponentDescription mixerDescription() {
  return {kAudioUnitType_Mixer, kAudioUnitSubType_MultiChannelMixer, kAudioUnitManufacturer_System, 0, 0};
}
AudioComponentDescription converterDescription() {
  return {kAudioUnitType_FormatConverter, kAudioUnitSubType_AUConverter, kAudioUnitManufacturer_System, 0, 0};
}

int16_t SineSource::sample16(uint64_t n) const {
  const double v = amplitude * std::sin(2.0 * M_PI * frequency * double(n) / format.mSampleRate);
  return int16_t(std::lround(v * 32767.0));
}

OSStatus SineSource::render(void* refCon, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32 frames,
                            AudioBufferList* data) {
  auto* self = static_cast<SineSource*>(refCon);
  float values[4096];
  for (UInt32 i = 0; i < frames; ++i) values[i] = float(self->sample16(self->position + i)) / 32768.0f;
  for (UInt32 c = 0; c < self->format.mChannelsPerFrame; ++c) pcmWriteChannel(self->format, data, c, frames, values);
  self->position += frames;
  return noErr;
}

void ManualBackendTest::SetUp() {
  AudioSession::shared().reset();
  device_ = std::make_shared<ManualAudioDevice>(44100.0, inputChannels_, 2);
  AudioBackend backend;
  backend.manual = device_;
  ASSERT_EQ(AudioBackend::select(backend), noErr);
}

void ManualBackendTest::TearDown() { AudioSession::shared().reset(); }

}  // namespace plat::test
