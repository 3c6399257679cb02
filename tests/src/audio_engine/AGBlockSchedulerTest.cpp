/*
 * Checks modules built from blocks, and above all the scheduler that fires blocks at host times. A
 * schedule is made on the main thread, fires on the audio thread when a cycle's interval reaches
 * its time, and is retired with its response at the next main-thread poll. The tests move the
 * clock and render cycle by cycle, so intervals and offsets are exact. Values written on the audio
 * side are kept in atomics.
 */
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "audio_engine/AGBlockAudioReceiver.h"
#include "audio_engine/AGBlockChannel.h"
#include "audio_engine/AGBlockFilter.h"
#include "audio_engine/AGBlockScheduler.h"
#include "support/ControllerSupport.h"
#include "sys/HostTime.h"
#include "sys/Thread.h"
#include "testsupport/RealTimeGuard.h"

namespace {

using test::AudioPump;
using test::ControllerTest;

constexpr double kRate = 44100.0;

// Turns a frame count at 44.1 kHz into host clock ticks, the unit of schedule times.
uint64_t framesToTicks(double frames) { return AGBlockScheduler::hostTicksFromSeconds(frames / kRate); }

// What a scheduled block saw: fixed storage, written on the audio thread.
struct Firing {
  std::atomic<int> calls{0};
  std::atomic<UInt32> offset{0};
  std::atomic<uint64_t> intervalStart{0};
  // The block captures this object, so a Firing must outlive the schedules that use it.
  AGBlockScheduler::Block block() {
    return [this](const AudioTimeStamp* time, UInt32 offset) {
      this->offset.store(offset);
      intervalStart.store(time->mHostTime);
      // Counted last, so whoever sees the new count also sees the offset and time stored before
      // it.
      calls.fetch_add(1);
    };
  }
};

TEST_F(ControllerTest, BlockChannelFilterAndReceiverRunInTheGraph) {
  AGAudioController& c = controller();
  auto channel = std::make_shared<AGBlockChannel>([](const AudioTimeStamp*, UInt32 frames, AudioBufferList* audio) {
    for (UInt32 b = 0; b < audio->mNumberBuffers; ++b) {
      auto* samples = static_cast<int16_t*>(audio->mBuffers[b].mData);
      // Gives 300 on the left and 400 on the right, so swapped channels would show.
      for (UInt32 i = 0; i < frames; ++i) samples[i] = int16_t(300 + 100 * b);
    }
  });
  auto filter = std::make_shared<AGBlockFilter>([](AGAudioFilterProducer producer, void* token, const AudioTimeStamp*,
                                                   UInt32 frames, AudioBufferList* audio) {
    // The filter pulls its input itself; the producer fills audio, and on failure there is nothing
    // valid to process.
    if (producer(token, audio, &frames) != noErr) return;
    for (UInt32 b = 0; b < audio->mNumberBuffers; ++b) {
      auto* samples = static_cast<int16_t*>(audio->mBuffers[b].mData);
      for (UInt32 i = 0; i < frames; ++i) samples[i] = int16_t(samples[i] * 2);
    }
  });
  std::atomic<int> seen{0};
  std::atomic<void*> seenSource{nullptr};
  auto receiver = std::make_shared<AGBlockAudioReceiver>(
      [&](void* source, const AudioTimeStamp*, UInt32, AudioBufferList* audio) {
        seenSource = source;
        // Reads the right channel, where 400 doubled is 800: the receiver gets the channel's audio
        // after its filter.
        seen = static_cast<const int16_t*>(audio->mBuffers[1].mData)[0];
      });
  c.addChannels({channel});
  ASSERT_TRUE(c.addFilter(filter, channel.get()));
  ASSERT_TRUE(c.addOutputReceiver(receiver, channel.get()));
  ASSERT_TRUE(c.start());

  EXPECT_EQ(renderCycle(), (std::array<int, 2>{600, 800}));
  EXPECT_EQ(seen.load(), 800);
  EXPECT_NE(seenSource.load(), nullptr);

  // Main-thread property changes reach the mixer.
  channel->setChannelIsMuted(true);
  EXPECT_EQ(renderCycle(), (std::array<int, 2>{0, 0}));
  channel->setChannelIsMuted(false);
  channel->setVolume(0.5f);
  // Half volume applies to the filtered 600 and 800.
  EXPECT_EQ(renderCycle(), (std::array<int, 2>{300, 400}));
}

TEST_F(ControllerTest, ScheduledBlocksFireInTheirIntervalWithTheirOffset) {
  AGAudioController& c = controller();
  auto scheduler = std::make_shared<AGBlockScheduler>(&c);
  ASSERT_TRUE(c.addTimingReceiver(scheduler));
  ASSERT_TRUE(c.start());

  // The clock moves when a test advances it, so the first cycle starts at exactly t0 and covers
  // 512 frames.
  const uint64_t t0 = plat::hostTime();
  Firing due, past, never;
  std::atomic<int> responses{0};
  std::atomic<bool> responsesOnMain{true};
  auto respond = [&] {
    responses.fetch_add(1);
    // Cleared if a response runs off the main thread; it is atomic because that would be another
    // thread.
    if (!plat::isMainThread()) responsesOnMain = false;
  };
  // 100 frames into the second 512-frame cycle.
  scheduler->scheduleBlock(due.block(), t0 + framesToTicks(612), AGAudioTimingContextOutput, "due", respond);
  // Its time lies before the first interval, so it fires late, at offset 0 of the first cycle.
  scheduler->scheduleBlock(past.block(), t0 - framesToTicks(2000), AGAudioTimingContextOutput, "past", respond);
  scheduler->scheduleBlock(never.block(), 0, AGAudioTimingContextOutput, "zero");
  EXPECT_EQ(scheduler->schedules(), (std::vector<std::string>{"due", "past", "zero"}));

  renderCycle();
  EXPECT_EQ(past.calls.load(), 1);
  EXPECT_EQ(past.offset.load(), 0u);
  EXPECT_EQ(past.intervalStart.load(), t0);
  EXPECT_EQ(due.calls.load(), 0);
  // Completion waits for the main thread.
  EXPECT_EQ(responses.load(), 0);
  // A fired schedule stays listed until the poll retires it.
  EXPECT_EQ(scheduler->schedules().size(), 3u);
  c.pollForMessageResponses();
  EXPECT_EQ(responses.load(), 1);
  EXPECT_EQ(scheduler->schedules(), (std::vector<std::string>{"due", "zero"}));

  // The second cycle begins 512 frames after t0, which puts the block due at frame 612 at offset
  // 100.
  plat::Clock::advanceTo(t0 + framesToTicks(512));
  renderCycle();
  EXPECT_EQ(due.calls.load(), 1);
  EXPECT_EQ(due.offset.load(), 100u);
  // One more cycle before the poll: the fired schedule is still in the table and must not fire
  // twice.
  renderCycle();
  c.pollForMessageResponses();
  EXPECT_EQ(due.calls.load(), 1);
  EXPECT_EQ(past.calls.load(), 1);
  EXPECT_EQ(responses.load(), 2);
  EXPECT_TRUE(responsesOnMain.load());
  // A zero time never fires; it stays until cancelled.
  EXPECT_EQ(never.calls.load(), 0);
  EXPECT_EQ(scheduler->schedules(), (std::vector<std::string>{"zero"}));
  c.stop();
}

TEST_F(ControllerTest, ScheduledBlocksFireOnlyInTheirTimingContext) {
  AGAudioController& c = controller();
  AGBlockScheduler scheduler(&c);
  Firing output, input;
  const uint64_t t0 = plat::hostTime();
  scheduler.scheduleBlock(output.block(), t0, AGAudioTimingContextOutput, "out");
  scheduler.scheduleBlock(input.block(), t0, AGAudioTimingContextInput, "in");

  AudioTimeStamp stamp{};
  stamp.mHostTime = t0;
  // Calls the receiver directly with the engine stopped, so the test picks the context. Both
  // blocks are due at this time, and the context alone decides which one fires.
  scheduler.timingReceiverCallback()(&scheduler, &c, &stamp, 512, AGAudioTimingContextInput);
  EXPECT_EQ(output.calls.load(), 0);
  EXPECT_EQ(input.calls.load(), 1);
  scheduler.timingReceiverCallback()(&scheduler, &c, &stamp, 512, AGAudioTimingContextOutput);
  EXPECT_EQ(output.calls.load(), 1);
  EXPECT_EQ(input.calls.load(), 1);
  c.pollForMessageResponses();
  // Schedules without a response are retired by the poll just the same.
  EXPECT_TRUE(scheduler.schedules().empty());
}

TEST_F(ControllerTest, TheScheduleHoldsNinetyNine) {
  AGAudioController& c = controller();
  AGBlockScheduler scheduler(&c);
  // A zero time keeps the entries from firing, so the table only fills. The hundredth, s99, is
  // turned away with a log line and leaves the others in place.
  for (int i = 0; i < 100; ++i) {
    scheduler.scheduleBlock([](const AudioTimeStamp*, UInt32) {}, 0, AGAudioTimingContextOutput,
                            "s" + std::to_string(i));
  }
  EXPECT_EQ(scheduler.schedules().size(), 99u);
  EXPECT_EQ(log_->count("Unable to schedule block s99: No space in scheduling table."), 1);
  EXPECT_FALSE(scheduler.infoForScheduleWithIdentifier("s99"));

  // Cancelling frees the room again.
  scheduler.cancelScheduleWithIdentifier("s0");
  scheduler.scheduleBlock([](const AudioTimeStamp*, UInt32) {}, 0, AGAudioTimingContextOutput, "again");
  EXPECT_EQ(scheduler.schedules().size(), 99u);
  // The list follows the order of scheduling, so the new entry comes last.
  EXPECT_EQ(scheduler.schedules().back(), "again");
}

TEST_F(ControllerTest, CancellingRemovesEveryScheduleWithTheIdentifier) {
  AGAudioController& c = controller();
  auto scheduler = std::make_shared<AGBlockScheduler>(&c);
  ASSERT_TRUE(c.addTimingReceiver(scheduler));
  ASSERT_TRUE(c.start());
  // A million frames is about 22.7 seconds ahead, so nothing comes due while the schedules are
  // being cancelled.
  const uint64_t later = plat::hostTime() + framesToTicks(1e6);
  Firing a, b;
  int responses = 0;
  scheduler->scheduleBlock(a.block(), later, AGAudioTimingContextOutput, "a", [&] { ++responses; });
  // The 7 extra ticks and the other context make this entry distinguishable in the lookup below.
  scheduler->scheduleBlock(b.block(), later + 7, AGAudioTimingContextInput, "b");
  // Identifiers need not be unique; this second entry must go in the same cancellation as the
  // first.
  scheduler->scheduleBlock(a.block(), later, AGAudioTimingContextOutput, "a");

  auto info = scheduler->infoForScheduleWithIdentifier("b");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->time, later + 7);
  EXPECT_EQ(info->context, AGAudioTimingContextInput);
  EXPECT_FALSE(info->response);

  {
    // The cancellation is exchanged with a running audio thread.
    AudioPump pump(device_);
    scheduler->cancelScheduleWithIdentifier("a");
    // An unknown identifier is accepted and changes nothing.
    scheduler->cancelScheduleWithIdentifier("nothing");
  }
  EXPECT_EQ(scheduler->schedules(), (std::vector<std::string>{"b"}));
  EXPECT_FALSE(scheduler->infoForScheduleWithIdentifier("a"));

  // Moves past both times; an entry for a that was still in the table would now fire as overdue.
  plat::Clock::advanceTo(later + framesToTicks(1000));
  renderCycle();
  c.pollForMessageResponses();
  EXPECT_EQ(a.calls.load(), 0);
  // Cancelling drops the response as well, rather than reporting completion.
  EXPECT_EQ(responses, 0);
  c.stop();
}

TEST_F(ControllerTest, FiringAndBlockModulesNeitherAllocateNorLock) {
  AGAudioController& c = controller();
  auto scheduler = std::make_shared<AGBlockScheduler>(&c);
  auto channel = std::make_shared<AGBlockChannel>([](const AudioTimeStamp*, UInt32, AudioBufferList*) {});
  auto filter = std::make_shared<AGBlockFilter>(
      [](AGAudioFilterProducer producer, void* token, const AudioTimeStamp*, UInt32 frames, AudioBufferList* audio) {
        producer(token, audio, &frames);
      });
  c.addChannels({channel});
  c.addFilter(filter, channel.get());
  c.addOutputReceiver(std::make_shared<AGBlockAudioReceiver>([](void*, const AudioTimeStamp*, UInt32,
                                                                AudioBufferList*) {}));
  ASSERT_TRUE(c.addTimingReceiver(scheduler));
  ASSERT_TRUE(c.start());
  renderCycle();  // the first cycle sizes the device's own buffers

  Firing fired;
  for (int i = 0; i < 3; ++i) {
    // Three entries due at once, scheduled before the guard is armed, since scheduling is
    // main-thread work and not under test.
    scheduler->scheduleBlock(fired.block(), plat::hostTime(), AGAudioTimingContextOutput, "x", [] {});
  }
  testsupport::RealTimeGuard guard;
  renderCycle();
  guard.disarm();
  EXPECT_EQ(fired.calls.load(), 3);
  EXPECT_EQ(guard.counts().allocations, 0u);
  // Blocks that have fired must not be destroyed on the audio thread either, so frees are counted
  // too.
  EXPECT_EQ(guard.counts().frees, 0u);
  // Lock counts mean something only where the guard is able to observe locks.
  if (testsupport::RealTimeGuard::countsLocks()) {
    EXPECT_EQ(guard.counts().locks, 0u);
  }
  c.pollForMessageResponses();
  EXPECT_TRUE(scheduler->schedules().empty());
  c.stop();
}

}  // namespace
