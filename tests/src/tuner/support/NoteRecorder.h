#pragma once
// Stands in for the sampler where timing matters: notes what it is sent,
// when (host time, seconds), and renders silence.

#include <algorithm>
#include <memory>
#include <vector>

#include "audio/AudioUnitRegistry.h"
#include "midi/MusicDevice.h"
#include "sys/HostTime.h"

namespace tones {

class NoteRecorder final : public plat::MusicDevice {
 public:
  struct Sent {
    UInt32 status, data1, data2;
    double at;
    bool operator==(const Sent&) const = default;
  };
  static std::vector<Sent>& log() {
    static std::vector<Sent> sent;
    return sent;
  }
  explicit NoteRecorder(const AudioComponentDescription& d) : MusicDevice(d, 0, 1) {}
  OSStatus midiEvent(UInt32 status, UInt32 d1, UInt32 d2, UInt32) override {
    log().push_back({status, d1, d2, plat::hostTimeSeconds()});
    return noErr;
  }
  OSStatus renderThreadMIDIEvent(UInt32, UInt32, UInt32, UInt32) override { return noErr; }

 protected:
  OSStatus renderOutput(const RenderState&, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32,
                        AudioBufferList* data) override {
    for (UInt32 b = 0; b < data->mNumberBuffers; ++b) std::fill_n(static_cast<char*>(data->mBuffers[b].mData), data->mBuffers[b].mDataByteSize, 0);
    return noErr;
  }
};

// Makes units of type `d` recorders from now on (plat::registerSamplerUnitType()
// puts the sampler back).
inline void installNoteRecorder(const AudioComponentDescription& d) {
  plat::registerAudioUnitType(d.componentType, d.componentSubType, d.componentManufacturer,
                              [](const AudioComponentDescription& c) { return std::make_unique<NoteRecorder>(c); });
}

}  // namespace tones
