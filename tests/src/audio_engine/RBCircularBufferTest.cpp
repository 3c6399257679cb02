/*
 * Checks the ring buffer on a single thread, from raw byte operations up to whole audio blocks
 * with time stamps. Writers ask for room, fill it and then commit it by producing; readers look at
 * the oldest data and then release it by consuming, while copy and dequeue do both steps in one
 * call. The fixture gives its tests a fresh ring of four pages, and they read head, tail and
 * fillCount directly to see what moved. Many expected sizes are worked out from the page size and
 * the 16-byte alignment of blocks.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <numeric>
#include <vector>

#include "audio_engine/RBCircularBuffer.h"
#include "support/ControllerSupport.h"
#include "testsupport/RealTimeGuard.h"

namespace {

// Asked of the system because ring lengths are whole pages and the page size differs between
// machines, for example 4096 or 16384 bytes.
const int32_t kPage = int32_t(sysconf(_SC_PAGESIZE));

// Non-interleaved 16-bit mono frames, as the engine's input uses.
AudioStreamBasicDescription int16Format(double rate = 44100) {
  AudioStreamBasicDescription format;
  format.mSampleRate = rate;
  format.mFormatID = kAudioFormatLinearPCM;
  format.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked | kAudioFormatFlagIsNonInterleaved;
  format.mBytesPerPacket = 2;
  format.mFramesPerPacket = 1;
  // Non-interleaved data counts the bytes of one channel per frame, so this is 2 although there
  // are two channels: 100 frames take 200 bytes in each buffer.
  format.mBytesPerFrame = 2;
  format.mChannelsPerFrame = 2;
  format.mBitsPerChannel = 16;
  return format;
}

// A host time of 0 stands for none and leaves its flag unset: stamp(500) has only a valid sample
// time, stamp(10, 99) has both.
AudioTimeStamp stamp(double sampleTime, uint64_t hostTime = 0) {
  AudioTimeStamp t;
  t.mSampleTime = sampleTime;
  t.mHostTime = hostTime;
  t.mFlags = kAudioTimeStampSampleTimeValid | (hostTime ? kAudioTimeStampHostTimeValid : 0);
  return t;
}

// A stereo source list over owned sample vectors; channel c holds base + c*1000 + i.
struct StereoSource {
  std::vector<int16_t> left, right;
  std::vector<char> storage = std::vector<char>(audioBufferListSize(2));
  // Points into storage, so it must be declared after it. A copied StereoSource would keep
  // pointing at the first one's list; pass it by reference.
  AudioBufferList* list = reinterpret_cast<AudioBufferList*>(storage.data());

  StereoSource(int frames, int base) : left(size_t(frames)), right(size_t(frames)) {
    for (int i = 0; i < frames; ++i) {
      left[size_t(i)] = int16_t(base + i);
      right[size_t(i)] = int16_t(base + 1000 + i);
    }
    list->mNumberBuffers = 2;
    list->mBuffers[0] = {1, UInt32(frames * 2), left.data()};
    list->mBuffers[1] = {1, UInt32(frames * 2), right.data()};
  }
};

struct RBCircularBufferTest : ::testing::Test {
  RBCircularBuffer ring;
  // Already a whole number of pages, so ring.length is exactly this value, which other tests rely
  // on.
  void SetUp() override { ASSERT_TRUE(RBCircularBufferInit(&ring, 4 * kPage)); }
  void TearDown() override { RBCircularBufferCleanup(&ring); }
  int32_t fill() const { return ring.fillCount.load(); }
};

TEST(RBCircularBufferInit, RoundsUpToWholePagesAndRejectsBadLengths) {
  struct Case {
    int32_t requested;
    bool ok;
    int32_t length;
  };
  // With 4096-byte pages, 1 becomes 4096, 4097 becomes 8192, and 8192 stays as it is; with
  // 16384-byte pages 8192 grows to one page. Zero and negative lengths are refused and leave the
  // ring without memory.
  const Case cases[] = {
      {1, true, kPage},
      {kPage, true, kPage},
      {kPage + 1, true, 2 * kPage},
      {8192, true, (8192 + kPage - 1) / kPage * kPage},
      {0, false, 0},
      {-16, false, 0},
  };
  for (const Case& c : cases) {
    RBCircularBuffer ring;
    EXPECT_EQ(RBCircularBufferInit(&ring, c.requested), c.ok) << c.requested;
    EXPECT_EQ(ring.length, c.length) << c.requested;
    EXPECT_EQ(ring.buffer != nullptr, c.ok);
    EXPECT_EQ(ring.fillCount.load(), 0);
    // Also called for the refused lengths, so cleanup has to cope with a ring that never got a
    // buffer.
    RBCircularBufferCleanup(&ring);
    EXPECT_EQ(ring.buffer, nullptr);
    EXPECT_EQ(ring.length, 0);
  }
}

TEST_F(RBCircularBufferTest, WriteAcrossTheEndLandsAtTheStartAndReadsContiguously) {
  // Move head and tail close to the end.
  int32_t space = 0;
  ASSERT_NE(RBCircularBufferHead(&ring, &space), nullptr);
  // Ten bytes short of the end, so a 100-byte message puts 10 bytes before the end and 90 after
  // it. The skipped bytes are produced and consumed unwritten, since only the positions matter.
  const int32_t offset = ring.length - 10;
  RBCircularBufferProduce(&ring, offset);
  RBCircularBufferConsume(&ring, offset);

  std::vector<char> message(100);
  std::iota(message.begin(), message.end(), char(1));
  char* head = static_cast<char*>(RBCircularBufferHead(&ring, &space));
  // Only 10 bytes lie before the end, yet the whole length is offered: the addresses past the end
  // show the ring's start again, so one plain memcpy may run across.
  ASSERT_EQ(space, ring.length);
  std::memcpy(head, message.data(), message.size());
  RBCircularBufferProduce(&ring, int32_t(message.size()));

  EXPECT_EQ(ring.head, 90);
  // The 90 bytes past the end are the ring's first 90 bytes.
  EXPECT_EQ(std::memcmp(ring.buffer, message.data() + 10, 90), 0);
  int32_t available = 0;
  char* tail = static_cast<char*>(RBCircularBufferTail(&ring, &available));
  ASSERT_EQ(available, 100);
  EXPECT_EQ(std::memcmp(tail, message.data(), message.size()), 0);
  RBCircularBufferConsume(&ring, available);
  EXPECT_EQ(ring.tail, 90);
  EXPECT_EQ(RBCircularBufferTail(&ring, &available), nullptr);
  EXPECT_EQ(available, 0);
}

TEST_F(RBCircularBufferTest, FullRingHasNoHeadAndClearDropsWhatIsQueued) {
  int32_t space = 0;
  RBCircularBufferClear(&ring);  // empty: nothing happens
  EXPECT_EQ(fill(), 0);
  EXPECT_EQ(ring.tail, 0);

  ASSERT_NE(RBCircularBufferHead(&ring, &space), nullptr);
  // Filling the ring brings head back to where tail is, just as in an empty ring, so only
  // fillCount tells full from empty.
  RBCircularBufferProduce(&ring, space);
  EXPECT_EQ(RBCircularBufferHead(&ring, &space), nullptr);
  EXPECT_EQ(space, 0);
  RBCircularBufferClear(&ring);
  EXPECT_EQ(fill(), 0);
  EXPECT_NE(RBCircularBufferHead(&ring, &space), nullptr);
  EXPECT_EQ(space, ring.length);
}

TEST_F(RBCircularBufferTest, SingleThreadVariantsKeepTheSameCount) {
  int32_t space = 0;
  RBCircularBufferHead(&ring, &space);
  RBCircularBufferProduceNoBarrier(&ring, 48);
  EXPECT_EQ(fill(), 48);
  RBCircularBufferConsumeNoBarrier(&ring, 16);
  EXPECT_EQ(fill(), 32);
  // Producing moves only head and consuming moves only tail; fillCount is their difference here,
  // 48 - 16 = 32.
  EXPECT_EQ(ring.tail, 16);
  EXPECT_EQ(ring.head, 48);
}

// Broken preconditions may happen on the audio thread: each leaves the ring
// as it was, without a log line, an allocation or a system call, and is
// kept for a main thread to report.
TEST_F(RBCircularBufferTest, BrokenPreconditionsChangeNothingAndAreNotedQuietly) {
  const auto format = int16Format();
  StereoSource queued(64, 0);
  // Holds 32 frames, 64 bytes per channel, where the 64 queued frames need 128. The next list
  // holds 16 frames, too few for the 32 asked of it, and lies outside the ring, so it also serves
  // as a block that was never queued.
  StereoSource shortList(32, 0);
  StereoSource foreign(16, 0);
  struct Case {
    const char* name;
    bool fillFirst;  // 64 frames queued before the call
    std::function<void(RBCircularBuffer*)> call;
    // Compared letter by letter with the failed condition as the ring reports it, so rewording a
    // check there means changing it here.
    const char* text;
  };
  const Case cases[] = {
      {"produce beyond the room", false,
       [](RBCircularBuffer* r) { RBCircularBufferProduce(r, r->length + 1); }, "buffer->fillCount <= buffer->length"},
      {"consume more than is queued", true,
       [](RBCircularBuffer* r) { RBCircularBufferConsume(r, r->fillCount.load() + 1); }, "buffer->fillCount >= 0"},
      {"copy more frames than the list holds", false,
       [&](RBCircularBuffer* r) {
         EXPECT_FALSE(RBCircularBufferCopyAudioBufferList(r, foreign.list, nullptr, 32, &format));
       },
       "byteCount <= inBufferList->mBuffers[0].mDataByteSize"},
      {"dequeue into a shorter list", true,
       [&](RBCircularBuffer* r) {
         UInt32 frames = 64;
         RBCircularBufferDequeueBufferListFrames(r, &frames, shortList.list, nullptr, &format);
         EXPECT_EQ(frames, 0u);
       },
       "bytesCopied + bytesToCopy <= outputBufferList->mBuffers[i].mDataByteSize"},
      {"the block after one that is not queued", true,
       [&](RBCircularBuffer* r) { EXPECT_EQ(RBCircularBufferNextBufferListAfter(r, foreign.list, nullptr), nullptr); },
       "(void*)bufferList > (void*)tail && (void*)bufferList < end"},
      {"consume a negative number of frames", true,
       [&](RBCircularBuffer* r) { RBCircularBufferConsumeNextBufferListPartial(r, -1, &format); },
       "framesToConsume >= 0"},
  };
  test::LogCapture log;
  // A noted failure is kept outside any one ring, so one left by an earlier test is dropped first;
  // otherwise the first case would count it.
  RBCircularBufferTakeCheckFailure(nullptr, nullptr);
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    RBCircularBufferClear(&ring);
    if (tc.fillFirst) {
      ASSERT_TRUE(RBCircularBufferCopyAudioBufferList(&ring, queued.list, nullptr, 64, &format));
    }
    const int32_t fillBefore = fill(), headBefore = ring.head, tailBefore = ring.tail;
    testsupport::RealTimeCounts counts;
    {
      // Only the call itself is guarded: building the table, queueing the block and the checks
      // afterwards may allocate.
      testsupport::RealTimeGuard guard;
      tc.call(&ring);
      counts = guard.counts();
    }
    EXPECT_EQ(fill(), fillBefore);
    EXPECT_EQ(ring.head, headBefore);
    EXPECT_EQ(ring.tail, tailBefore);
    EXPECT_EQ(counts.allocations, 0u);
    EXPECT_EQ(counts.systemCalls, 0u);
    const char* text = nullptr;
    int line = 0;
    // Taking the failure also clears it, so each case finds exactly its own one.
    EXPECT_EQ(RBCircularBufferTakeCheckFailure(&text, &line), 1u);
    EXPECT_STREQ(text, tc.text);
    EXPECT_GT(line, 0);
  }
  EXPECT_TRUE(log.lines().empty());
  // What was queued is still whole.
  UInt32 frames = 64;
  StereoSource out(64, 0);
  // The last case queued 64 frames before its refused call, so all of them must still come out;
  // the final right sample is 1000 + 63 = 1063.
  RBCircularBufferDequeueBufferListFrames(&ring, &frames, out.list, nullptr, &format);
  EXPECT_EQ(frames, 64u);
  EXPECT_EQ(out.right[63], queued.right[63]);
}

TEST_F(RBCircularBufferTest, PreparedBlockLaysOutAlignedBuffersAndCommitsOnlyWhatWasUsed) {
  const AudioTimeStamp t = stamp(500);
  AudioBufferList* list = RBCircularBufferPrepareEmptyAudioBufferList(&ring, 3, 100, &t);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(fill(), 0);  // nothing committed yet
  ASSERT_EQ(list->mNumberBuffers, 3u);
  // The ring is fresh, so the first block's header lies at the very start of the buffer and can be
  // read before anything is committed.
  auto* block = reinterpret_cast<RBCircularBufferBlockHeader*>(ring.buffer);
  EXPECT_EQ(&block->bufferList, list);
  EXPECT_EQ(block->timestamp.mSampleTime, 500);
  for (UInt32 i = 0; i < 3; ++i) {
    EXPECT_EQ(reinterpret_cast<uintptr_t>(list->mBuffers[i].mData) % 16, 0u);
    EXPECT_EQ(list->mBuffers[i].mDataByteSize, 100u);
    EXPECT_EQ(list->mBuffers[i].mNumberChannels, 1u);
  }
  // The data has to begin after a list with three entries; measuring from the one-entry list
  // inside the header would let samples overwrite the later entries.
  EXPECT_GE(
      static_cast<char*>(list->mBuffers[0].mData),
      reinterpret_cast<char*>(block) + offsetof(RBCircularBufferBlockHeader, bufferList) + audioBufferListSize(3));
  EXPECT_EQ(block->totalLength % 16, 0u);

  // Lowering the sizes shortens the committed block: only the last buffer's end counts.
  list->mBuffers[2].mDataByteSize = 20;
  // A time stamp given when producing replaces the one from prepare, so 500 becomes 900.
  const AudioTimeStamp later = stamp(900);
  RBCircularBufferProduceAudioBufferList(&ring, &later);
  const uintptr_t lastEnd = reinterpret_cast<uintptr_t>(list->mBuffers[2].mData) + 20;
  // The end of the used data is rounded up to 16 bytes. The last buffer starts on a boundary, so
  // its 20 bytes take 32, where the 100 prepared would have taken 112.
  const auto expected = int32_t((lastEnd - reinterpret_cast<uintptr_t>(block) + 15) / 16 * 16);
  EXPECT_EQ(fill(), expected);
  EXPECT_EQ(int32_t(block->totalLength), expected);

  AudioTimeStamp out;
  EXPECT_EQ(RBCircularBufferNextBufferList(&ring, &out), list);
  EXPECT_EQ(out.mSampleTime, 900);
}

TEST_F(RBCircularBufferTest, BlockEndingExactlyAtTheFreeSpaceFitsAndOneByteMoreDoesNot) {
  // Leave a free space that is a whole number of 16-byte units.
  const AudioBufferList* first = RBCircularBufferPrepareEmptyAudioBufferList(&ring, 1, 1000, nullptr);
  ASSERT_NE(first, nullptr);
  RBCircularBufferProduceAudioBufferList(&ring, nullptr);
  int32_t space = 0;
  RBCircularBufferHead(&ring, &space);

  // One buffer: header, then data at the next 16-byte boundary.
  const size_t header = offsetof(RBCircularBufferBlockHeader, bufferList) + audioBufferListSize(1);
  // The free space and the rounded header are both multiples of 16, so this much data ends exactly
  // at the end of the space; one byte more would need another 16.
  const UInt32 fits = UInt32(space) - UInt32((header + 15) / 16 * 16);
  const int32_t before = fill();
  EXPECT_EQ(RBCircularBufferPrepareEmptyAudioBufferList(&ring, 1, fits + 1, nullptr), nullptr);
  EXPECT_EQ(fill(), before);
  AudioBufferList* exact = RBCircularBufferPrepareEmptyAudioBufferList(&ring, 1, fits, nullptr);
  ASSERT_NE(exact, nullptr);
  RBCircularBufferProduceAudioBufferList(&ring, nullptr);
  EXPECT_EQ(fill(), ring.length);
  // Even a block with no data needs room for its header, so a full ring refuses it.
  EXPECT_EQ(RBCircularBufferPrepareEmptyAudioBufferList(&ring, 1, 0, nullptr), nullptr);
}

TEST_F(RBCircularBufferTest, CopyHandlesFrameCountsZeroAllAndSome) {
  const AudioStreamBasicDescription format = int16Format();
  StereoSource source(64, 0);
  // Zero frames succeed without queueing an empty block, and need no format.
  EXPECT_TRUE(RBCircularBufferCopyAudioBufferList(&ring, source.list, nullptr, 0, nullptr));
  EXPECT_EQ(fill(), 0);

  // UINT32_MAX takes all the list holds, going by its byte sizes, so again no format is needed: 64
  // frames give 128 bytes per channel.
  EXPECT_TRUE(RBCircularBufferCopyAudioBufferList(&ring, source.list, nullptr, UINT32_MAX, nullptr));
  // Starts with a valid flag so that the zeroed result proves the call wrote to it.
  AudioTimeStamp out = stamp(7);
  AudioBufferList* whole = RBCircularBufferNextBufferList(&ring, &out);
  ASSERT_NE(whole, nullptr);
  EXPECT_EQ(out.mFlags, 0u);  // no time stamp given: all zero
  EXPECT_EQ(whole->mBuffers[0].mDataByteSize, 128u);
  EXPECT_EQ(std::memcmp(whole->mBuffers[1].mData, source.right.data(), 128), 0);

  const AudioTimeStamp t = stamp(64);
  // A frame count has to be turned into bytes, so here the format is required: 10 * 2 = 20.
  EXPECT_TRUE(RBCircularBufferCopyAudioBufferList(&ring, source.list, &t, 10, &format));
  AudioBufferList* part = RBCircularBufferNextBufferListAfter(&ring, whole, &out);
  ASSERT_NE(part, nullptr);
  EXPECT_EQ(part->mBuffers[0].mDataByteSize, 20u);
  EXPECT_EQ(out.mSampleTime, 64);
  EXPECT_EQ(RBCircularBufferNextBufferListAfter(&ring, part, nullptr), nullptr);

  RBCircularBufferConsumeNextBufferList(&ring);
  // Consuming a whole block does not move the ones behind it, so the pointer found earlier is
  // still the right one.
  EXPECT_EQ(RBCircularBufferNextBufferList(&ring, nullptr), part);
  RBCircularBufferConsumeNextBufferList(&ring);
  EXPECT_EQ(fill(), 0);
  RBCircularBufferConsumeNextBufferList(&ring);  // empty: nothing
  EXPECT_EQ(fill(), 0);
}

TEST_F(RBCircularBufferTest, CopyRefusesWhenThereIsNoRoomAndChangesNothing) {
  StereoSource source(kPage, 0);  // 2 x 2 pages of data, the ring has 4 pages
  // The samples alone would fill the ring exactly, so the header is what makes the block too
  // large. It must be refused as a whole, not cut short.
  EXPECT_FALSE(RBCircularBufferCopyAudioBufferList(&ring, source.list, nullptr, UINT32_MAX, nullptr));
  EXPECT_EQ(fill(), 0);
  EXPECT_EQ(ring.head, 0);
}

TEST_F(RBCircularBufferTest, DequeueAcrossBlocksKeepsTimeStampsExact) {
  const AudioStreamBasicDescription format = int16Format(44100);
  const uint64_t host0 = 1'000'000'000;
  for (int b = 0; b < 3; ++b) {
    // The source dies at the end of each pass, so the ring must hold its own copy of the samples
    // and the list.
    StereoSource source(100, b * 100);
    // The blocks are 1,000,000 ticks apart although 100 frames last about 2,267,574. The mismatch
    // is useful: a host time carried on from the first block would differ from one based on the
    // third block's own stamp.
    const AudioTimeStamp t = stamp(1000 + b * 100, host0 + uint64_t(b) * 1'000'000);
    ASSERT_TRUE(RBCircularBufferCopyAudioBufferList(&ring, source.list, &t, UINT32_MAX, nullptr));
  }
  test::StereoBlock block(256);
  const std::vector<int16_t>& left = block.left;
  const std::vector<int16_t>& right = block.right;
  AudioBufferList* out = block.get();

  UInt32 frames = 256;
  AudioTimeStamp t;
  RBCircularBufferDequeueBufferListFrames(&ring, &frames, out, &t, &format);
  // Taken as 100 + 100 + 56 frames, with the time stamp of the first one delivered.
  EXPECT_EQ(frames, 256u);
  EXPECT_EQ(t.mSampleTime, 1000);
  EXPECT_EQ(t.mHostTime, host0);
  for (int i = 0; i < 256; ++i) {
    ASSERT_EQ(left[size_t(i)], i);
    ASSERT_EQ(right[size_t(i)], 1000 + i);
  }
  EXPECT_EQ(out->mBuffers[0].mDataByteSize, 512u);  // left as the caller set it

  // 44 frames remain in the third block, its time stamp moved on by 56 frames.
  AudioTimeStamp rest;
  EXPECT_EQ(RBCircularBufferPeek(&ring, &rest, &format), 44u);
  EXPECT_EQ(rest.mSampleTime, 1256);
  // The third block's own host time plus 56 frames: 1,000,000,000 + 2,000,000 + 1,269,841 =
  // 1,003,269,841. The fraction of a tick is cut off.
  EXPECT_EQ(rest.mHostTime, host0 + 2'000'000 + uint64_t(56.0 / 44100 * 1e9));
  AudioBufferList* third = RBCircularBufferNextBufferList(&ring, nullptr);
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(*static_cast<int16_t*>(third->mBuffers[0].mData), 256);
  EXPECT_EQ(*static_cast<int16_t*>(third->mBuffers[1].mData), 1256);
  // A partial read moves the block's header forward to sit before the remaining samples, and it
  // has to land on a 16-byte boundary again.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(third) % 16, offsetof(RBCircularBufferBlockHeader, bufferList) % 16);

  // Discarding without an output list; asking for more than is queued.
  frames = 100;
  RBCircularBufferDequeueBufferListFrames(&ring, &frames, nullptr, &t, &format);
  EXPECT_EQ(frames, 44u);
  EXPECT_EQ(t.mSampleTime, 1256);
  EXPECT_EQ(fill(), 0);

  // Empty ring: nothing delivered, time stamp zeroed.
  frames = 10;
  t = stamp(5);
  RBCircularBufferDequeueBufferListFrames(&ring, &frames, out, &t, &format);
  EXPECT_EQ(frames, 0u);
  EXPECT_EQ(t.mFlags, 0u);
  EXPECT_EQ(t.mSampleTime, 0);
}

TEST_F(RBCircularBufferTest, PartialConsumptionWithoutValidFlagsLeavesTimesAlone) {
  const AudioStreamBasicDescription format = int16Format();
  StereoSource source(50, 0);
  AudioTimeStamp t = stamp(10, 99);
  // The times stay in the stamp but are no longer marked valid.
  t.mFlags = 0;
  ASSERT_TRUE(RBCircularBufferCopyAudioBufferList(&ring, source.list, &t, UINT32_MAX, nullptr));
  // With a valid flag the sample time would move on to 30; without one it has to stay 10, since
  // there is no meaningful time to advance.
  RBCircularBufferConsumeNextBufferListPartial(&ring, 20, &format);
  AudioTimeStamp out;
  ASSERT_NE(RBCircularBufferNextBufferList(&ring, &out), nullptr);
  EXPECT_EQ(out.mSampleTime, 10);
  EXPECT_EQ(out.mHostTime, 99u);
  EXPECT_EQ(RBCircularBufferPeek(&ring, nullptr, &format), 30u);
  RBCircularBufferConsumeNextBufferListPartial(&ring, 1000, &format);  // past the end: the whole block
  EXPECT_EQ(fill(), 0);
}

TEST_F(RBCircularBufferTest, PeekStopsAtTheFirstBlockThatDoesNotFollowWithinTheTolerance) {
  const AudioStreamBasicDescription format = int16Format();
  // Blocks of 10 frames; the third starts 3 frames late, the fourth 10 late.
  const double starts[] = {0, 10, 23, 43};
  for (double start : starts) {
    StereoSource source(10, 0);
    const AudioTimeStamp t = stamp(start);
    ASSERT_TRUE(RBCircularBufferCopyAudioBufferList(&ring, source.list, &t, UINT32_MAX, nullptr));
  }
  struct Case {
    UInt32 tolerance;
    UInt32 frames;
  };
  // Each block is measured against the end of the one before it. The third is due at 20 and starts
  // at 23, so it needs a tolerance of 3; the fourth is due at 33 and starts at 43, so it needs 10.
  // Lateness does not add up, or the fourth would need 13.
  const Case cases[] = {{0, 20}, {2, 20}, {3, 30}, {9, 30}, {10, 40}, {UINT32_MAX, 40}};
  for (const Case& c : cases) {
    AudioTimeStamp t;
    // Peeking consumes nothing, so one filled ring serves all the cases, and the time stamp is
    // that of the first block.
    EXPECT_EQ(_RBCircularBufferPeek(&ring, &t, &format, c.tolerance), c.frames) << c.tolerance;
    EXPECT_EQ(t.mSampleTime, 0);
  }
  RBCircularBufferClear(&ring);
  EXPECT_EQ(RBCircularBufferPeek(&ring, nullptr, &format), 0u);
}

}  // namespace
