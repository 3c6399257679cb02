// One producer thread and one consumer thread on one ring, millions of
// variable-size records, every byte and time stamp checked.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "audio_engine/RBCircularBuffer.h"
#include "support/ControllerSupport.h"

namespace {

constexpr int kBlocks = 1'000'000;

// A small, fast generator that both threads can replay identically.
struct Lcg {
  uint32_t state;
  uint32_t next() {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  }
};

int16_t sampleAt(uint64_t frame, int channel) { return int16_t(channel ? ~frame : frame * 7); }

// The side that finds the ring full (or empty) looks again at once a few
// times, since the other side, on another core, moves within microseconds;
// then it sleeps briefly between looks. A thread that sleeps is woken ahead
// of busy work on its core, where one that yields waits out every other
// thread's time slice: on a loaded machine each of the tens of thousands of
// hand-overs through the small ring would cost a slice, minutes in all.
struct Waiter {
  int looks = 0;
  void operator()() {
    if (++looks > 1000) std::this_thread::sleep_for(std::chrono::microseconds(20));
  }
};

TEST(RBCircularBufferConcurrency, BlocksArriveWholeInOrderWithExactTimeStamps) {
  RBCircularBuffer ring;
  ASSERT_TRUE(RBCircularBufferInit(&ring, 8192));  // small: the ring wraps and fills constantly
  AudioStreamBasicDescription format;
  format.mSampleRate = 44100;
  format.mBytesPerFrame = 2;

  std::thread producer([&] {
    Lcg sizes{1};
    uint64_t frame = 0;
    std::vector<int16_t> left(128), right(128);
    std::vector<char> storage(audioBufferListSize(2));
    auto* source = reinterpret_cast<AudioBufferList*>(storage.data());
    source->mNumberBuffers = 2;
    for (int b = 0; b < kBlocks; ++b) {
      const UInt32 frames = 1 + sizes.next() % 128;
      AudioTimeStamp t;
      t.mSampleTime = double(frame);
      t.mFlags = kAudioTimeStampSampleTimeValid;
      if (b % 2) {
        // Through prepare and produce, writing in place.
        AudioBufferList* list;
        for (Waiter wait; !(list = RBCircularBufferPrepareEmptyAudioBufferList(&ring, 2, frames * 2, &t));) wait();
        for (UInt32 i = 0; i < frames; ++i) {
          static_cast<int16_t*>(list->mBuffers[0].mData)[i] = sampleAt(frame + i, 0);
          static_cast<int16_t*>(list->mBuffers[1].mData)[i] = sampleAt(frame + i, 1);
        }
        RBCircularBufferProduceAudioBufferList(&ring, nullptr);
      } else {
        for (UInt32 i = 0; i < frames; ++i) {
          left[i] = sampleAt(frame + i, 0);
          right[i] = sampleAt(frame + i, 1);
        }
        source->mBuffers[0] = {1, frames * 2, left.data()};
        source->mBuffers[1] = {1, frames * 2, right.data()};
        for (Waiter wait; !RBCircularBufferCopyAudioBufferList(&ring, source, &t, frames, &format);) wait();
      }
      frame += frames;
    }
  });

  // The consumer reads in amounts unrelated to the block sizes, so most
  // reads end inside a block and move its header.
  Lcg sizes{1};
  uint64_t total = 0;
  for (int b = 0; b < kBlocks; ++b) total += 1 + sizes.next() % 128;
  Lcg reads{99};
  uint64_t frame = 0;
  test::StereoBlock block(200);
  const std::vector<int16_t>& left = block.left;
  const std::vector<int16_t>& right = block.right;
  AudioBufferList* out = block.get();
  uint64_t mismatches = 0;
  Waiter wait;
  while (frame < total) {
    UInt32 frames = 1 + reads.next() % 200;
    AudioTimeStamp t;
    RBCircularBufferDequeueBufferListFrames(&ring, &frames, out, &t, &format);
    if (frames == 0) {
      wait();
      continue;
    }
    wait = {};
    if (t.mSampleTime != double(frame)) ++mismatches;
    for (UInt32 i = 0; i < frames; ++i) {
      if (left[i] != sampleAt(frame + i, 0) || right[i] != sampleAt(frame + i, 1)) ++mismatches;
    }
    frame += frames;
    ASSERT_EQ(mismatches, 0u) << "at frame " << frame;
  }
  producer.join();
  EXPECT_EQ(frame, total);
  EXPECT_EQ(ring.fillCount.load(), 0);
  RBCircularBufferCleanup(&ring);
}

TEST(RBCircularBufferConcurrency, RawRecordsOfAnySizeCrossTheWrapIntact) {
  RBCircularBuffer ring;
  ASSERT_TRUE(RBCircularBufferInit(&ring, 4096));
  constexpr int kRecords = 1'000'000;

  // Record: one length byte, then that many bytes counting on from a seed.
  std::thread producer([&] {
    Lcg sizes{7};
    uint8_t seed = 0;
    for (int r = 0; r < kRecords; ++r) {
      const int length = int(sizes.next() % 200);
      int32_t space = 0;
      uint8_t* head;
      for (Waiter wait; !(head = static_cast<uint8_t*>(RBCircularBufferHead(&ring, &space))) || space < length + 1;) {
        wait();
      }
      head[0] = uint8_t(length);
      for (int i = 0; i < length; ++i) head[1 + i] = uint8_t(seed + i);
      seed = uint8_t(seed + 1);
      RBCircularBufferProduce(&ring, length + 1);
    }
  });

  uint8_t seed = 0;
  int received = 0;
  bool intact = true;
  Waiter wait;
  while (received < kRecords && intact) {
    int32_t available = 0;
    const auto* tail = static_cast<const uint8_t*>(RBCircularBufferTail(&ring, &available));
    if (!tail) {
      wait();
      continue;
    }
    wait = {};
    // A record is produced whole, so a non-empty ring always starts one.
    const int length = tail[0];
    ASSERT_GE(available, length + 1);
    for (int i = 0; i < length; ++i) intact = intact && tail[1 + i] == uint8_t(seed + i);
    seed = uint8_t(seed + 1);
    RBCircularBufferConsume(&ring, length + 1);
    ++received;
  }
  producer.join();
  EXPECT_TRUE(intact) << "record " << received;
  EXPECT_EQ(received, kRecords);
  RBCircularBufferCleanup(&ring);
}

}  // namespace
