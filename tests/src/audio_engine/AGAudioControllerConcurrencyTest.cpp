#include <gtest/gtest.h>

#include "audio_engine/AGAudioController.h"
#include "audio_engine/internal/AGAudioControllerRecords.h"
#include "support/ControllerSupport.h"

namespace {

using test::ArithmeticFilter;
using test::AudioPump;
using test::ConstantChannel;
using test::ControllerTest;
using test::CountingReceiver;

// Channels, groups, filters and receivers come and go while another thread
// renders: every change reaches the audio thread whole, and nothing it may
// still touch is freed under it.
TEST_F(ControllerTest, ChangesWhileAnAudioThreadRenders) {
  AGAudioController& c = controller();
  auto steady = std::make_shared<ConstantChannel>(5);
  c.addChannels({steady});
  ASSERT_TRUE(c.start());
  AudioPump pump(device_);

  for (int round = 0; round < 8; ++round) {
    AGChannelGroup* group = c.createChannelGroup();
    ASSERT_NE(group, nullptr);
    auto a = std::make_shared<ConstantChannel>(1);
    auto b = std::make_shared<ConstantChannel>(2);
    c.addChannels({a, b}, group);
    auto filter = std::make_shared<ArithmeticFilter>(round, 2, 0);
    ASSERT_TRUE(c.addFilter(filter, a.get()));
    ASSERT_TRUE(c.addFilter(std::make_shared<ArithmeticFilter>(round, 1, 1), group));
    auto receiver = std::make_shared<CountingReceiver>();
    ASSERT_TRUE(c.addOutputReceiver(receiver, b.get()));
    c.addChannels({b});  // moves to the top level
    c.setVolume(0.5f, group);
    ASSERT_TRUE(c.removeFilter(filter.get(), a.get()));
    c.removeChannels({a.get()});
    c.removeChannelGroup(group);
    c.removeChannels({b.get()});
    EXPECT_EQ(a.use_count(), 1);
    EXPECT_EQ(b.use_count(), 1);
    EXPECT_EQ(receiver.use_count(), 1);
    EXPECT_EQ(filter.use_count(), 1);
  }
  EXPECT_EQ(c.channels(), (std::vector<AGAudioPlayable*>{steady.get()}));
  EXPECT_EQ(c.topGroup()->channelCount, 1);
  EXPECT_GT(pump.cycles(), 0);
}

}  // namespace
