/*
 * Hosts audio units as channels and filters in a controller's graph and checks them from outside,
 * by counting graph nodes and by measuring rendered output. A unit that refuses the controller's
 * format gets a converter node beside it, and both go away with the channel that owns them. The
 * last test covers a rebuilt graph, where a channel object survives but its unit is replaced.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "audio/AudioGraph.h"
#include "audio/AudioUnit.h"
#include "audio/ToneGeneratorUnit.h"
#include "audio_engine/AGAudioController.h"
#include "audio_engine/AGAudioUnitChannel.h"
#include "audio_engine/AGAudioUnitFilter.h"
#include "support/ControllerSupport.h"

namespace {

using test::ConstantChannel;
using test::ControllerTest;

const AudioComponentDescription kTone =
    AGMakeAudioComponentDescription(kAudioUnitManufacturer_Zelvo, kAudioUnitType_Generator,
                                    kAudioUnitSubType_ToneGenerator);
// Serves as a plain effect or channel unit: it accepts the controller's format and passes samples
// through unchanged.
const AudioComponentDescription kConverter = AGMakeAudioComponentDescription(
    kAudioUnitManufacturer_System, kAudioUnitType_FormatConverter, kAudioUnitSubType_AUConverter);

class AudioUnitTest : public ControllerTest {
 protected:
  // The loudest sample of the left output of the last cycle.
  float loudest() const {
    float peak = 0;
    // Takes magnitudes, so a negative peak counts as much as a positive one.
    for (float v : output_[0]) peak = std::max(peak, std::fabs(v));
    return peak;
  }
};

TEST_F(AudioUnitTest, AGeneratorRefusingTheFormatPlaysThroughAConverterNode) {
  AGAudioController& c = controller();
  // The controller has nodes of its own, so the later counts are relative to this one.
  const UInt32 nodesBefore = c.audioGraph()->nodeCount();
  plat::Error error;
  auto tone = AGAudioUnitChannel::create(kTone, &c, {}, &error);
  ASSERT_NE(tone, nullptr) << error.localizedDescription();
  EXPECT_EQ(c.audioGraph()->nodeCount(), nodesBefore + 2);  // the unit and its converter
  EXPECT_NE(tone->audioUnit(), nullptr);
  c.addChannels({tone});
  ASSERT_TRUE(c.start());
  renderCycle();
  EXPECT_NEAR(loudest(), 0.5f, 0.01f);

  // A unit that takes the controller's format needs no converter.
  auto plain = AGAudioUnitChannel::create(kConverter, &c);
  ASSERT_NE(plain, nullptr);
  // One more than before: the unit's own node without a converter.
  EXPECT_EQ(c.audioGraph()->nodeCount(), nodesBefore + 3);
  AudioComponentDescription d;
  EXPECT_EQ(c.audioGraph()->nodeInfo(plain->audioGraphNode(), &d, nullptr), noErr);
  EXPECT_EQ(d.componentType, kAudioUnitType_FormatConverter);

  // Stopped first, so the removal has no running audio thread to wait for.
  c.stop();
  c.removeChannels({tone.get()});
  // The controller has let go of the channel, so these are the last references; dropping them
  // takes the three nodes out of the graph.
  tone.reset();
  plain.reset();
  EXPECT_EQ(c.audioGraph()->nodeCount(), nodesBefore);
}

TEST_F(AudioUnitTest, AnUnknownUnitFailsWithAnError) {
  AGAudioController& c = controller();
  plat::Error error;
  const auto unknown = AGMakeAudioComponentDescription(kAudioUnitManufacturer_Zelvo, kAudioUnitType_Effect, 1);
  EXPECT_EQ(AGAudioUnitChannel::create(unknown, &c, {}, &error), nullptr);
  EXPECT_EQ(error.code(), kAUGraphErr_InvalidAudioUnit);
  // A search from position 0 that finds 0 is a prefix test; what follows the slash is left open.
  EXPECT_EQ(error.localizedDescription().rfind("Couldn't initialise audio unit (error -10864/", 0), 0u);
  EXPECT_EQ(AGAudioUnitFilter::create(unknown, &c, false, {}, &error), nullptr);
}

TEST_F(AudioUnitTest, EffectUnitsFilterInTheirOwnFormats) {
  struct Case {
    bool useDefaultInputFormat;
    bool inputConverter;
  };
  for (const Case& k : {Case{false, false}, Case{true, true}}) {
    SCOPED_TRACE(k.useDefaultInputFormat);
    // Drops the previous case's controller, so each case builds its filter in a fresh graph.
    controller_.reset();
    AGAudioController& c = controller();
    auto channel = std::make_shared<ConstantChannel>(1000);
    c.addChannels({channel});
    plat::Error error;
    auto filter = AGAudioUnitFilter::create(kConverter, &c, k.useDefaultInputFormat, {}, &error);
    ASSERT_NE(filter, nullptr) << error.localizedDescription();
    // Node 0 means that no converter was needed.
    EXPECT_EQ(filter->inputConverterNode() != 0, k.inputConverter);
    EXPECT_EQ(filter->outputConverterNode(), 0);
    ASSERT_TRUE(c.addFilter(filter, channel.get()));
    ASSERT_TRUE(c.start());
    // The unit pulls the channel through the engine's producer chain.
    EXPECT_EQ(renderCycle(), (std::array<int, 2>{1000, 1000}));
    c.stop();
  }
}

TEST_F(AudioUnitTest, ARecreatedGraphGetsNewUnitsWithoutThePreInitialiseSettings) {
  AGAudioController& c = controller();
  // This block runs before the unit is initialised and halves the tone's default amplitude of 0.5.
  auto tone = AGAudioUnitChannel::create(kTone, &c, [](plat::AudioUnit* unit) {
    unit->setParameter(plat::ToneGeneratorUnit::Param::Amplitude, plat::Scope::Global, 0, 0.25f);
  });
  ASSERT_NE(tone, nullptr);
  c.addChannels({tone});
  ASSERT_TRUE(c.start());
  renderCycle();
  EXPECT_NEAR(loudest(), 0.25f, 0.01f);
  // Kept for comparing addresses only; the rebuild replaces the unit, so it must not be
  // dereferenced afterwards.
  plat::AudioUnit* before = tone->audioUnit();

  // A failing device start makes the controller rebuild its graph.
  c.stop();
  // Just one start fails, so the attempt after the rebuild succeeds and start() still returns
  // true.
  device_->failNextStarts(1);
  ASSERT_TRUE(c.start());
  EXPECT_NE(tone->audioUnit(), before);
  renderCycle();
  // The new unit is back at its default level, because the settings block is not run again for it.
  EXPECT_NEAR(loudest(), 0.5f, 0.01f);
}

}  // namespace
