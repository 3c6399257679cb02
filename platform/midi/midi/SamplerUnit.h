#pragma once
// A sampler music device: plays the samples of a preset dictionary through
// a FluidSynth synthesiser, on every channel of output element 0
// (non-interleaved 32-bit float, one or two channels).
//
// The preset (its "class information") is a dictionary:
//   "Instrument" → "Layers" → [ { "Zones": [zone...], "release": seconds } ]
//   zone: "waveform" (int, names the sample), "root key" (int, default 60),
//         "min key" / "max key" (int, defaults 0 / 127),
//         "loop enabled" (bool), "loop start" / "loop end" (frames; the
//         whole sample when absent)
//   "Instrument" → "velocity curve": "linear" makes a note's loudness grow
//         in proportion to its velocity (else with its square, so velocity
//         64 sounds at a quarter of 127)
//   "file-references" → { "Sample:<waveform>": path of a sound file }
// Relative paths are taken from the directory given with the preset. A zone
// whose "Sample:%d" entry is missing is skipped, so a preset can be thinned
// to the samples a song uses. Layers play together.
//
// MIDI (any channel; the status's low nibble is ignored): 0x90 note on
// (velocity 0 is note off), 0x80 note off, 0xE0 pitch bend, 0xB0 with
// controller 123 (all notes off). Global parameters 901 (coarse tuning,
// semitones) and 902 (fine tuning, cents) tune the notes struck after
// them, fractions of a cent included.
//
// The synthesiser works in blocks of 64 frames: an event takes effect at
// the first block boundary at or after its frame (within 1.5 ms).
//
// Real time: each preset is built into a fresh synthesiser on the calling
// thread and handed to the render thread as its render state, so rendering
// never waits on the synthesiser's locks or allocations. Events travel
// through lock-free queues.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/Value.h"
#include "midi/MidiEventQueue.h"
#include "midi/MusicDevice.h"

namespace plat {

constexpr UInt32 kAudioUnitSubType_Sampler = plat_fourCC("samp");
constexpr UInt32 kAUSamplerParam_CoarseTuning = 901;
constexpr UInt32 kAUSamplerParam_FineTuning = 902;

void registerSamplerUnitType();

class SamplerUnit final : public MusicDevice {
 public:
  struct Preset;  // parsed zones with their decoded samples

  explicit SamplerUnit(const AudioComponentDescription& description);
  ~SamplerUnit() override;

  // The decoded samples one preset may hold, in frames: 16 Mi frames of
  // 16-bit mono are 32 MiB, 6.3 minutes at 44.1 kHz (the largest bank the
  // program carries holds 12.5 s).
  static constexpr uint64_t kMaxBankFrames = uint64_t{16} << 20;

  // Loads a preset. kAudioUnitErr_InvalidPropertyValue when it is not a
  // preset, a zone's key ("root key", "min key", "max key") is outside 0 to
  // 127, or no zone of it has a sample, kAudioUnitErr_InvalidFile when a
  // referenced sample cannot be read; the previous preset stays then.
  // Samples are read for what they really hold, whatever length their
  // headers claim; one sampled outside the load limits of ExtAudioFile (8
  // to 384 kHz) or holding more than their 10 minutes cannot be read, nor
  // one that takes the preset's samples past kMaxBankFrames. A file named
  // several ways (paths, links) is read once.
  OSStatus setClassInfo(const Value& preset, const std::string& baseDirectory);
  // Why the last setClassInfo refused the preset (naming the file of a
  // sample that could not be read); empty after a preset loaded.
  std::string loadError() const;
  // Decoded samples of the current preset.
  size_t loadedSampleCount() const;
  // Whether a zone of the current preset plays MIDI note `key`.
  bool coversKey(int key) const;

  OSStatus midiEvent(UInt32 status, UInt32 data1, UInt32 data2, UInt32 offsetSampleFrame) override;
  OSStatus renderThreadMIDIEvent(UInt32 status, UInt32 data1, UInt32 data2, UInt32 offsetSampleFrame) override;

  OSStatus setParameter(UInt32 id, Scope scope, UInt32 element, float value) override;
  OSStatus getParameter(UInt32 id, Scope scope, UInt32 element, float* outValue) const override;

 protected:
  OSStatus checkFormat(Scope scope, UInt32 element, const AudioStreamBasicDescription& format) const override;
  std::unique_ptr<RenderState> makeRenderState(OSStatus* status) const override;
  OSStatus renderOutput(const RenderState& state, AudioUnitRenderActionFlags* ioActionFlags,
                        const AudioTimeStamp* timeStamp, UInt32 outputElement, UInt32 frames,
                        AudioBufferList* data) override;

 private:
  struct State;

  mutable std::mutex presetMutex_;  // configuring threads
  std::shared_ptr<const Preset> preset_;
  std::string loadError_;
  std::mutex producerMutex_;  // serialises non-render producers of mainQueue_
  MidiEventQueue mainQueue_;
  MidiEventQueue renderQueue_;
  // Read once per render.
  std::atomic<float> coarse_{0.0f};
  std::atomic<float> fine_{0.0f};
};

}  // namespace plat
