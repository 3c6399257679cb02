/*
 * Drives the reverb unit with a single-sample impulse and judges the result by its energy over
 * stretches of time. A helper configures a unit from the registry and pulls it block by block
 * through a callback whose frame position carries over between blocks. The fully dry and fully wet
 * responses are checked this way; parameter limits and a refused format are checked on a unit that
 * never renders.
 */
#include "audio/ReverbUnit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "audio/AudioUnitRegistry.h"

namespace plat {
namespace {

AudioStreamBasicDescription floatMono() {
  AudioStreamBasicDescription f{};
  f.mSampleRate = 44100;
  f.mFormatID = kAudioFormatLinearPCM;
  f.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked | kAudioFormatFlagIsNonInterleaved;
  f.mBitsPerChannel = 32;
  f.mChannelsPerFrame = 1;
  f.mFramesPerPacket = 1;
  f.mBytesPerFrame = f.mBytesPerPacket = 4;
  return f;
}

// An impulse at frame 0, then silence.
OSStatus impulse(void* refCon, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32 frames,
                 AudioBufferList* data) {
  // The position lives in the caller; restarting it on each call would repeat the impulse in every
  // block.
  auto* at = static_cast<UInt32*>(refCon);
  auto* s = static_cast<float*>(data->mBuffers[0].mData);
  for (UInt32 i = 0; i < frames; ++i) s[i] = (*at + i == 0) ? 1.0f : 0.0f;
  *at += frames;
  return noErr;
}

std::vector<float> impulseResponse(float mix, UInt32 frames) {
  registerReverbUnitType();
  const AudioComponentDescription d{kReverbUnitType, kReverbUnitSubType, kReverbUnitManufacturer, 0, 0};
  std::unique_ptr<AudioUnit> unit = makeAudioUnit(d);
  EXPECT_NE(unit, nullptr);
  // ASSERT_NE needs a void function, so a missing unit is reported above and left by hand here.
  if (!unit) return {};
  EXPECT_EQ(unit->setStreamFormat(Scope::Input, 0, floatMono()), noErr);
  EXPECT_EQ(unit->setStreamFormat(Scope::Output, 0, floatMono()), noErr);
  EXPECT_EQ(unit->setParameter(kReverbParam_DryWetMix, Scope::Global, 0, mix), noErr);
  UInt32 at = 0;
  EXPECT_EQ(unit->setRenderCallback(0, &impulse, &at), noErr);
  EXPECT_EQ(unit->initialize(), noErr);
  // Rounded up to whole blocks so the last render stays inside the vector: 132300 frames become
  // 259 * 512 = 132608.
  std::vector<float> out((frames + 511) / 512 * 512);
  for (UInt32 done = 0; done < frames; done += 512) {
    AudioBufferList list{};
    list.mNumberBuffers = 1;
    // Points into this block's slice of the result; nothing is copied afterwards, so the unit must
    // fill the buffer it is given.
    list.mBuffers[0] = {1, 512 * 4, out.data() + done};
    AudioUnitRenderActionFlags flags = 0;
    AudioTimeStamp ts{};
    EXPECT_EQ(unit->render(&flags, &ts, 0, 512, &list), noErr);
  }
  return out;
}

// Sums squares from `from` up to but not including `to`, which must not pass the end.
double energy(const std::vector<float>& s, size_t from, size_t to) {
  double e = 0;
  for (size_t i = from; i < to; ++i) e += double(s[i]) * s[i];
  return e;
}

TEST(ReverbUnitTest, DryMixPassesTheInputUnchanged) {
  const std::vector<float> out = impulseResponse(0, 4096);
  EXPECT_EQ(out[0], 1.0f);
  EXPECT_EQ(energy(out, 1, out.size()), 0.0);
}

TEST(ReverbUnitTest, WetTailStartsAfterTheShortestCombAndDecays) {
  const std::vector<float> out = impulseResponse(100, 44100 * 3);
  // Frame 0 is in this window, so a fully wet mix must also drop the direct impulse.
  EXPECT_EQ(energy(out, 0, 1116), 0.0);  // nothing before the first echo
  const double early = energy(out, 1116, 1116 + 22050);
  // The third second, twice as long as the early window, must still hold under 5% of its energy.
  const double late = energy(out, 44100 * 2, 44100 * 3);
  EXPECT_GT(early, 0.0);
  EXPECT_LT(late, early * 0.05);
  for (float v : out) ASSERT_TRUE(std::isfinite(v) && std::fabs(v) < 1.0f);
}

TEST(ReverbUnitTest, MixParameterIsCheckedAndKept) {
  ReverbUnit unit({kReverbUnitType, kReverbUnitSubType, kReverbUnitManufacturer, 0, 0});
  // Starts at 0 so the default of 100 can only come from the getter.
  float mix = 0;
  EXPECT_EQ(unit.getParameter(kReverbParam_DryWetMix, Scope::Global, 0, &mix), noErr);
  EXPECT_EQ(mix, 100.0f);
  EXPECT_EQ(unit.setParameter(kReverbParam_DryWetMix, Scope::Global, 0, 10.0f), noErr);
  EXPECT_EQ(unit.getParameter(kReverbParam_DryWetMix, Scope::Global, 0, &mix), noErr);
  EXPECT_EQ(mix, 10.0f);
  EXPECT_EQ(unit.setParameter(kReverbParam_DryWetMix, Scope::Global, 0, 150.0f), kAudio_ParamError);
  EXPECT_EQ(unit.setParameter(kReverbParam_DryWetMix, Scope::Global, 0, NAN), kAudio_ParamError);
  EXPECT_EQ(unit.setParameter(1, Scope::Global, 0, 1.0f), kAudioUnitErr_InvalidParameter);
  AudioStreamBasicDescription interleaved = floatMono();
  interleaved.mFormatFlags &= ~kAudioFormatFlagIsNonInterleaved;
  interleaved.mChannelsPerFrame = 2;
  // Two 4-byte samples share a frame, so the sizes stay consistent and the refusal is about the
  // layout.
  interleaved.mBytesPerFrame = interleaved.mBytesPerPacket = 8;
  EXPECT_EQ(unit.setStreamFormat(Scope::Input, 0, interleaved), kAudioUnitErr_FormatNotSupported);
}

}  // namespace
}  // namespace plat
