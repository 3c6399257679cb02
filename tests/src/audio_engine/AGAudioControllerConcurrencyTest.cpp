#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "audio_engine/AGAudioController.h"
#include "audio_engine/internal/AGAudioControllerRecords.h"
#include "support/ControllerSupport.h"
#include "sys/HostTime.h"

namespace {

using test::ArithmeticFilter;
using test::AudioPump;
using test::ConstantChannel;
using test::ControllerTest;
using test::CountingReceiver;
using test::RecordingOutputPort;

// A channel that, while `hold` is set, keeps the audio thread inside its
// render call: a render cycle stalled half-way.
class StallingChannel : public ConstantChannel {
 public:
  AGAudioRenderCallback renderCallback() const override { return &render; }
  std::atomic<bool> hold{false};
  std::atomic<bool> inside{false};

 private:
  static OSStatus render(AGAudioPlayable* channel, AGAudioController*, const AudioTimeStamp*, UInt32,
                         AudioBufferList*) {
    auto* self = static_cast<StallingChannel*>(channel);
    self->inside = true;
    while (self->hold.load()) std::this_thread::yield();
    self->inside = false;
    return noErr;
  }
};

// Moves the virtual clock on while the main thread waits for a stalled
// audio thread, so that its exchanges time out without real seconds.
class ClockMover {
 public:
  ClockMover()
      : thread_([this] {
          while (!stop_.load()) {
            plat::Clock::advanceBy(0.05);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        }) {}
  ~ClockMover() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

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
    // Meters switch on and are read, and volumes change, while cycles run.
    float power = 0;
    EXPECT_TRUE(c.channelAveragePowerLevel(&power, nullptr, a.get()));
    a->setVolume(0.25f);
    pump.waitCycles(1);
    EXPECT_TRUE(c.channelAveragePowerLevel(&power, nullptr, steady.get()));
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

// The audio thread stalls inside a channel of a group that sends to an
// inter-app port. The caller serves its own exchanges after the time-out,
// so they succeed while the cycle still holds the group's record, the
// channel's record, the group and the port: none of them may be freed
// until that cycle has ended (AddressSanitizer sees any that is).
TEST_F(ControllerTest, WhatAStalledCycleStillHoldsOutlivesItsRemoval) {
  AGAudioController& c = controller();
  AGChannelGroup* group = c.createChannelGroup();
  auto stalling = std::make_shared<StallingChannel>();
  c.addChannels({stalling}, group);
  auto port = std::make_shared<RecordingOutputPort>();
  c.setLinkbusOutputPort(port, group);
  auto receiver = std::make_shared<CountingReceiver>();
  ASSERT_TRUE(c.addOutputReceiver(receiver, group));
  const std::weak_ptr<RecordingOutputPort> portGone = port;
  const std::weak_ptr<CountingReceiver> receiverGone = receiver;
  const std::weak_ptr<StallingChannel> channelGone = stalling;
  port.reset();
  receiver.reset();
  ASSERT_TRUE(c.start());

  StallingChannel& held = *stalling;
  stalling.reset();
  held.hold = true;
  AudioPump pump(device_);
  while (!held.inside.load()) std::this_thread::yield();
  {
    ClockMover clock;
    c.setLinkbusOutputPort(nullptr, group);  // swaps the port and its converter out
    c.removeChannelGroup(group);             // the group, its record and its member
  }
  EXPECT_TRUE(c.channels().empty());
  EXPECT_FALSE(portGone.expired());
  EXPECT_FALSE(receiverGone.expired());
  EXPECT_FALSE(channelGone.expired());

  held.hold = false;
  pump.waitCycles(2);
  c.housekeeping();
  EXPECT_TRUE(portGone.expired());
  EXPECT_TRUE(receiverGone.expired());
  EXPECT_TRUE(channelGone.expired());
}

}  // namespace
