#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <vector>
#include <memory>
#include <thread>

#include "audio_engine/AGAudioController.h"
#include "audio_engine/AGBlockScheduler.h"
#include "audio_engine/AGExpanderFilter.h"
#include "audio_engine/AGLimiterFilter.h"
#include "audio_engine/internal/AGAudioControllerRecords.h"
#include "support/ControllerSupport.h"
#include "sys/HostTime.h"

namespace {

using test::ArithmeticFilter;
using test::AudioPump;
using test::ClockMover;
using test::ConstantChannel;
using test::ControllerTest;
using test::CountingReceiver;
using test::RecordingOutputPort;
using test::StallingChannel;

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

// The audio thread stalls in the input of a filter whose format changes.
// The caller serves its own exchange after the time-out and returns while
// the stalled cycle still works with the filter's old converter, scratch
// arrays (and limiter): they may go only once that cycle has ended
// (AddressSanitizer sees any that is freed sooner).
TEST_F(ControllerTest, AFilterFormatChangeWaitsForTheStalledCycle) {
  struct Case {
    const char* name;
    std::function<std::shared_ptr<AGAudioFilter>(AGAudioController*)> make;
    std::function<void(AGAudioFilter&, const AudioStreamBasicDescription&)> change;
  };
  const Case cases[] = {
      {"limiter", [](AGAudioController* c) { return std::make_shared<AGLimiterFilter>(c); },
       [](AGAudioFilter& f, const AudioStreamBasicDescription& format) {
         static_cast<AGLimiterFilter&>(f).setClientFormat(format);
       }},
      {"expander", [](AGAudioController* c) { return std::make_shared<AGExpanderFilter>(c); },
       [](AGAudioFilter& f, const AudioStreamBasicDescription& format) {
         static_cast<AGExpanderFilter&>(f).setClientFormat(format);
       }},
  };
  AGAudioController& c = controller();
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto stalling = std::make_shared<StallingChannel>();
    auto filter = tc.make(&c);
    c.addChannels({stalling});
    ASSERT_TRUE(c.addFilter(filter, stalling.get()));
    ASSERT_TRUE(c.start());
    stalling->hold = true;
    {
      AudioPump pump(device_);
      while (!stalling->inside.load()) std::this_thread::yield();
      log_->clear();
      {
        ClockMover clock;
        AudioStreamBasicDescription format = c.audioDescription();
        format.mSampleRate = 48000;
        tc.change(*filter, format);
      }
      ASSERT_GE(log_->count("AGEN: Timed out while performing message exchange"), 1);
      stalling->hold = false;
      ASSERT_TRUE(pump.waitCycles(2));
      c.housekeeping();
    }
    c.stop();
    c.removeChannels({stalling.get()});
  }
}

// The audio thread stalls inside a scheduled block while the main thread
// cancels it: the cancellation (served by the caller after the time-out)
// must neither free the running block nor leave it to be freed twice.
TEST_F(ControllerTest, CancellingABlockThatRunsLeavesItToItsCompletion) {
  AGAudioController& c = controller();
  auto scheduler = std::make_shared<AGBlockScheduler>(&c);
  ASSERT_TRUE(c.addTimingReceiver(scheduler));
  std::atomic<bool> hold{true}, inside{false};
  std::atomic<int> sum{0};
  auto token = std::make_shared<std::vector<int>>(std::vector<int>{1, 2, 3});
  const std::weak_ptr<std::vector<int>> tokenGone = token;
  std::atomic<int> responses{0};
  scheduler->scheduleBlock(
      [&, token = std::move(token)](const AudioTimeStamp*, UInt32) {
        inside = true;
        while (hold.load()) std::this_thread::yield();
        for (int v : *token) sum += v;  // its captures are still there
      },
      AGBlockScheduler::now(), AGAudioTimingContextOutput, "stalls", [&responses] { ++responses; });
  ASSERT_TRUE(c.start());
  AudioPump pump(device_);
  while (!inside.load()) std::this_thread::yield();
  {
    ClockMover clock;
    scheduler->cancelScheduleWithIdentifier("stalls");
  }
  EXPECT_FALSE(tokenGone.expired());
  hold = false;
  ASSERT_TRUE(pump.waitCycles(2));
  c.pollForMessageResponses();
  c.housekeeping();
  EXPECT_EQ(sum.load(), 6);
  EXPECT_EQ(responses.load(), 1);  // it fired, so its completion ran
  EXPECT_TRUE(scheduler->schedules().empty());
  EXPECT_TRUE(tokenGone.expired());
  c.stop();
}

}  // namespace
