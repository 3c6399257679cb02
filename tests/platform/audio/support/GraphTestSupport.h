#pragma once
// Graph fixtures for the audio layer's tests: a sine source as a render
// callback, and a manual back end selected on a fresh session.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "audio/AudioBackend.h"
#include "audio/AudioGraph.h"
#include "audio/AudioSession.h"
#include "audio/AudioUnit.h"

namespace plat::test {

AudioComponentDescription ioDescription();
AudioComponentDescription mixerDescription();
AudioComponentDescription converterDescription();

// Adds an I/O node to `graph` and opens it. With `input`, the I/O unit gets
// its input enabled and `format` on the application side of the input bus,
// with `input` as its input callback; with `output`, `format` on the
// application side of the output bus, fed by `output`. Null after a
// failure, which the test is told of.
AudioUnit* openIO(AudioGraph& graph, const AudioStreamBasicDescription& format, AURenderCallback input,
                  AURenderCallback output, void* refCon);

// Adds a mixer node to `graph`, opens the graph and gives the mixer `buses`
// input buses; call it under ASSERT_NO_FATAL_FAILURE.
void openMixer(AudioGraph& graph, UInt32 buses, AUNode* node, AudioUnit** unit);

// Writes a sine into 16-bit (or float) buffers; every channel the same.
struct SineSource {
  AudioStreamBasicDescription format;
  double frequency = 1000.0;
  double amplitude = 0.5;
  uint64_t position = 0;
  // The 16-bit value of frame n (what an int16 source writes).
  int16_t sample16(uint64_t n) const;
  static OSStatus render(void* refCon, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32 frames,
                         AudioBufferList* data);
};

// Selects a fresh manual back end (44.1 kHz, given input channels, stereo
// output) on a reset session.
class ManualBackendTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::shared_ptr<ManualAudioDevice> device_;
  UInt32 inputChannels_ = 1;
};

}  // namespace plat::test
