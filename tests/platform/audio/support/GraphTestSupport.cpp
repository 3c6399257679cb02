/*
 * Builds small audio graphs for tests: an opened mixer or I/O node, a sine generator that serves
 * as a render callback, and a fixture that puts a manual device behind the audio session. The
 * graph helpers stop at the first step that fails and report it to the running test. The sine
 * source keeps its frame position between renders, so consecutive buffers join up.
 */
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

// A failed ASSERT returns from this function only and may leave `*unit` unset, so the caller has
// to stop as well.
void openMixer(AudioGraph& graph, UInt32 buses, AUNode* node, AudioUnit** unit) {
  ASSERT_EQ(graph.addNode(mixerDescription(), node), noErr);
  ASSERT_EQ(graph.open(), noErr);
  ASSERT_EQ(graph.nodeInfo(*node, nullptr, unit), noErr);
  ASSERT_EQ((*unit)->setElementCount(Scope::Input, buses), noErr);
}

AudioUnit* openIO(AudioGraph& graph, const AudioStreamBasicDescription& format, AURenderCallback input,
                  AURenderCallback output, void* refCon) {
  AUNode node;
  AudioUnit* io = nullptr;
  // Each step runs only while `status` is noErr, so the first error survives to the message below.
  // ASSERT macros need a void function, hence ADD_FAILURE and a null return.
  OSStatus status = graph.addNode(ioDescription(), &node);
  if (status == noErr) status = graph.open();
  if (status == noErr) status = graph.nodeInfo(node, nullptr, &io);
  if (status == noErr && input) status = io->setEnableIO(Scope::Input, 1, true);
  // Bus 1 carries input and bus 0 output, so the application's side is the output scope of one and
  // the input scope of the other.
  if (status == noErr && input) status = io->setStreamFormat(Scope::Output, 1, format);
  if (status == noErr && output) status = io->setStreamFormat(Scope::Input, 0, format);
  if (status == noErr && input) status = io->setInputCallback(input, refCon);
  if (status == noErr && output) status = graph.setNodeInputCallback(node, 0, output, refCon);
  if (status == noErr) return io;
  ADD_FAILURE() << "the I/O node could not be set up: " << status;
  return nullptr;
}

int16_t SineSource::sample16(uint64_t n) const {
  const double v = amplitude * std::sin(2.0 * M_PI * frequency * double(n) / format.mSampleRate);
  // With the defaults at 44100 Hz, frame 11 is almost at the crest: 0.5 * 32767 rounds to 16383.
  return int16_t(std::lround(v * 32767.0));
}

OSStatus SineSource::render(void* refCon, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32 frames,
                            AudioBufferList* data) {
  auto* self = static_cast<SineSource*>(refCon);
  float values[4096];
  // Dividing a 16-bit value by 32768 is exact in float, so a test can compare float output with
  // sample16(n) / 32768.
  for (UInt32 i = 0; i < frames; ++i) values[i] = float(self->sample16(self->position + i)) / 32768.0f;
  for (UInt32 c = 0; c < self->format.mChannelsPerFrame; ++c) pcmWriteChannel(self->format, data, c, frames, values);
  // Moved on once, after the channel loop, because all channels share the same frames.
  self->position += frames;
  return noErr;
}

void ManualBackendTest::SetUp() {
  AudioSession::shared().reset();
  // `inputChannels_` is read here, so a derived fixture must set it before this SetUp runs. The
  // test and the back end share the one device.
  device_ = std::make_shared<ManualAudioDevice>(44100.0, inputChannels_, 2);
  AudioBackend backend;
  backend.manual = device_;
  ASSERT_EQ(AudioBackend::select(backend), noErr);
}

void ManualBackendTest::TearDown() { AudioSession::shared().reset(); }

}  // namespace plat::test
