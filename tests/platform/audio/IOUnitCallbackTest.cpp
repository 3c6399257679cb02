// What those who hook into an I/O unit rely on: the input callback can be
// read back, a callback that asks for more than the cycle captured gets
// silence after it, and a notification after the render may tell the
// caller the output is not silent after all.

#include <gtest/gtest.h>

#include <vector>

#include "audio/AudioGraph.h"
#include "audio/AudioUnit.h"
#include "support/AudioTestSupport.h"
#include "support/GraphTestSupport.h"

namespace plat::test {
namespace {

using IOUnitCallbackTest = ManualBackendTest;

struct Fetch {
  AudioUnit* io = nullptr;
  std::unique_ptr<OwnedBufferList> buffer;
  UInt32 frames = 0;  // asked for on each callback
  std::vector<float> got;
};

OSStatus fetch(void* refCon, AudioUnitRenderActionFlags*, const AudioTimeStamp* ts, UInt32, UInt32, AudioBufferList*) {
  auto* f = static_cast<Fetch*>(refCon);
  f->buffer->resetSizes();
  const OSStatus status = f->io->render(nullptr, ts, 1, f->frames, &f->buffer->list());
  const float* samples = f->buffer->data<float>(0);
  f->got.assign(samples, samples + f->frames);
  return status;
}

TEST_F(IOUnitCallbackTest, AnInputCallbackReadsBackAndGetsSilenceBeyondTheCapture) {
  AudioGraph graph;
  Fetch f;
  const auto format = pcmFormat(Sample::Float32, 1, false);
  f.buffer = std::make_unique<OwnedBufferList>(format, 1024);
  f.frames = 1024;
  f.io = openIO(graph, format, &fetch, nullptr, &f);
  ASSERT_NE(f.io, nullptr);
  AURenderCallback callback = nullptr;
  void* refCon = nullptr;
  ASSERT_EQ(f.io->getInputCallback(&callback, &refCon), noErr);
  EXPECT_EQ(callback, &fetch);
  EXPECT_EQ(refCon, &f);
  ASSERT_EQ(graph.initialize(), noErr);
  ASSERT_EQ(graph.start(), noErr);

  std::vector<std::vector<float>> out;
  device_->renderCycle(256, {std::vector<float>(256, 0.5f)}, &out);
  ASSERT_EQ(f.got.size(), 1024u);
  EXPECT_EQ(f.got[0], 0.5f);
  EXPECT_EQ(f.got[255], 0.5f);
  EXPECT_EQ(f.got[256], 0.0f);
  EXPECT_EQ(f.got[1023], 0.0f);

  ASSERT_EQ(f.io->setInputCallback(nullptr, nullptr), noErr);
  ASSERT_EQ(f.io->getInputCallback(&callback, &refCon), noErr);
  EXPECT_EQ(callback, nullptr);
}

// A source that says it is silent; a notification that fills the output
// and says it is not, and one after it that only looks.
OSStatus silent(void*, AudioUnitRenderActionFlags* flags, const AudioTimeStamp*, UInt32, UInt32 frames,
                AudioBufferList* data) {
  for (UInt32 b = 0; b < data->mNumberBuffers; ++b) std::fill_n(static_cast<float*>(data->mBuffers[b].mData), frames, 0.0f);
  *flags |= kAudioUnitRenderAction_OutputIsSilence;
  return noErr;
}
OSStatus fill(void*, AudioUnitRenderActionFlags* flags, const AudioTimeStamp*, UInt32, UInt32 frames,
              AudioBufferList* data) {
  if (!(*flags & kAudioUnitRenderAction_PostRender)) return noErr;
  for (UInt32 b = 0; b < data->mNumberBuffers; ++b) std::fill_n(static_cast<float*>(data->mBuffers[b].mData), frames, 0.25f);
  *flags &= ~kAudioUnitRenderAction_OutputIsSilence;
  return noErr;
}
AudioUnitRenderActionFlags seenAfter = 0;
OSStatus look(void*, AudioUnitRenderActionFlags* flags, const AudioTimeStamp*, UInt32, UInt32, AudioBufferList*) {
  if (*flags & kAudioUnitRenderAction_PostRender) seenAfter = *flags;
  return noErr;
}

TEST_F(IOUnitCallbackTest, ANotificationAfterTheRenderMayClearTheSilenceFlag) {
  AudioGraph graph;
  const auto format = pcmFormat(Sample::Float32, 2, false);
  AudioUnit* io = openIO(graph, format, nullptr, &silent, nullptr);
  ASSERT_NE(io, nullptr);
  ASSERT_EQ(graph.initialize(), noErr);
  OwnedBufferList out(pcmFormat(Sample::Float32, 2, false), 256);
  const auto render = [&] {
    out.resetSizes();
    AudioUnitRenderActionFlags flags = 0;
    EXPECT_EQ(io->render(&flags, nullptr, 0, 256, &out.list()), noErr);
    return flags;
  };
  ASSERT_EQ(io->addRenderNotify(&look, nullptr), noErr);
  EXPECT_TRUE(render() & kAudioUnitRenderAction_OutputIsSilence);
  ASSERT_EQ(io->removeRenderNotify(&look, nullptr), noErr);

  ASSERT_EQ(io->addRenderNotify(&fill, nullptr), noErr);
  ASSERT_EQ(io->addRenderNotify(&look, nullptr), noErr);
  seenAfter = 0;
  EXPECT_FALSE(render() & kAudioUnitRenderAction_OutputIsSilence);
  EXPECT_FALSE(seenAfter & kAudioUnitRenderAction_OutputIsSilence);  // later notifications see it too
  EXPECT_EQ(out.data<float>(1)[255], 0.25f);
}

}  // namespace
}  // namespace plat::test
