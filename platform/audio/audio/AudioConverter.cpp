#include "audio/AudioConverter.h"

namespace plat {

struct AudioConverter::State {
  AudioStreamBasicDescription input;
  AudioStreamBasicDescription output;
  std::vector<SInt32> channelMap;
};

bool isConvertibleFormat(const AudioStreamBasicDescription&) { return false; }

OSStatus AudioConverter::create(const AudioStreamBasicDescription&, const AudioStreamBasicDescription&,
                                std::unique_ptr<AudioConverter>& converter) {
  converter.reset();
  return kAudioConverterErr_FormatNotSupported;
}

AudioConverter::AudioConverter(std::unique_ptr<State> state) : state_(std::move(state)) {}
AudioConverter::~AudioConverter() = default;

const AudioStreamBasicDescription& AudioConverter::inputFormat() const { return state_->input; }
const AudioStreamBasicDescription& AudioConverter::outputFormat() const { return state_->output; }
const std::vector<SInt32>& AudioConverter::channelMap() const { return state_->channelMap; }
OSStatus AudioConverter::setChannelMap(std::span<const SInt32>) { return kAudio_UnimplementedError; }
OSStatus AudioConverter::fillComplexBuffer(InputProc, void*, UInt32& ioOutputPackets, AudioBufferList&) {
  ioOutputPackets = 0;
  return kAudio_UnimplementedError;
}
OSStatus AudioConverter::convertComplexBuffer(UInt32, const AudioBufferList&, AudioBufferList&) {
  return kAudio_UnimplementedError;
}
void AudioConverter::reset() {}

}  // namespace plat
