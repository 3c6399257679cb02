/*
 * A byte ring for one producer and one consumer, with its memory mapped twice in a row so that a
 * block running past the end needs no split. Audio blocks lie on top of it: a header with time
 * stamp, length and buffer list, followed by the samples. The producer prepares a block at the
 * head, fills it and publishes it by raising fillCount; the consumer reads at the tail and lowers
 * the count. A block that does not fit is refused whole. Broken preconditions are noted for
 * RBCircularBufferTakeCheckFailure().
 */
#include "audio_engine/RBCircularBuffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/SystemLog.h"
#include "sys/HostTime.h"

// Memory order of the ring. `fillCount` is the only variable both sides
// change, and it carries the hand-over of the bytes themselves:
// - Produce adds with release: the bytes written at the head are visible to
//   any thread that then reads the new count.
// - Consume subtracts with release: the consumer's reads of the bytes are
//   finished before the producer can see the room and overwrite them.
// - Tail and Head load the count with acquire, pairing with those releases.
// The read-modify-writes are acq_rel so that each behaves as a full barrier:
// nothing of either side's work moves across its own count change.
// `head` and `tail` are each read and written by one side only.

namespace {

// Must stay a power of two, because the rounding here and in the partial consume works by masking
// the low bits. The alignment checks test the same four bits.
constexpr uintptr_t kBlockAlignment = 16;
constexpr int32_t kMaximumLength = 1 << 30;  // keeps head + amount within int32
// Only the last attempt reports its error, so a failure that a retry overcomes leaves nothing in
// the log.
constexpr int kMappingAttempts = 4;

// The latest broken precondition and how many there were: lone values, read
// and cleared by whoever reports them, so relaxed.
std::atomic<uint32_t> checkFailures{0};
std::atomic<const char*> checkFailureText{nullptr};
std::atomic<int> checkFailureLine{0};

// May run on the audio thread: no log, no abort, only a note.
bool checkFailed(const char* text, int line) {
  checkFailureText.store(text, std::memory_order_relaxed);
  checkFailureLine.store(line, std::memory_order_relaxed);
  checkFailures.fetch_add(1, std::memory_order_relaxed);
  return false;
}

// Preconditions whose failure is a programming error. False when broken:
// the caller then leaves the ring as it was and gives up the operation,
// and the failure waits for RBCircularBufferTakeCheckFailure.
#define RB_CHECK(condition, text) (static_cast<bool>(condition) || checkFailed(text, __LINE__))
#define RB_CHECK_BLOCK_ALIGNED(block) \
  RB_CHECK(!(reinterpret_cast<uintptr_t>(block) & 0xF), "!((unsigned long)block & 0xF)")
#define RB_CHECK_NEXT_BLOCK_ALIGNED(nextBlock) \
  RB_CHECK(!(reinterpret_cast<uintptr_t>(nextBlock) & 0xF), "!((unsigned long)nextBlock & 0xF)")

const char* baseName(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

void reportMappingError(int line, const char* operation, const char* reason) {
  plat::systemLogf("%s:%d: %s: %s", baseName(__FILE__), line, operation, reason);
}

// Adds 15 and clears the low four bits: 228 becomes 240, while 240 stays as it is.
uintptr_t roundUp16(uintptr_t value) { return (value + kBlockAlignment - 1) & ~(kBlockAlignment - 1); }

// Bytes from the start of a block to the end of its buffer list, which grows with the number of
// buffers. The samples begin at the next 16-byte boundary.
size_t blockHeaderSize(UInt32 numberOfBuffers) {
  return offsetof(RBCircularBufferBlockHeader, bufferList) + audioBufferListSize(numberOfBuffers);
}

// Steps back from the list a caller holds to the header around it. This works only for a list that
// lies in the ring, not for one the caller built.
RBCircularBufferBlockHeader* blockOf(const AudioBufferList* bufferList) {
  return reinterpret_cast<RBCircularBufferBlockHeader*>(const_cast<char*>(reinterpret_cast<const char*>(bufferList)) -
                                                        offsetof(RBCircularBufferBlockHeader, bufferList));
}

void zeroTimestamp(AudioTimeStamp* timestamp) {
  if (timestamp) *timestamp = AudioTimeStamp{};
}

// One attempt at mapping a shared-memory file of `length` bytes twice, back
// to back. Returns the base or null; `last` says whether to report failures.
void* mapMirrored(int32_t length, bool last) {
  // Both mappings need the same pages behind them, so the memory has to come from a file
  // descriptor. A memory file has no path to clean up and disappears with its last mapping.
  const int fd = memfd_create("RBCircularBuffer", MFD_CLOEXEC);
  if (fd < 0) {
    if (last) reportMappingError(__LINE__, "Buffer allocation", std::strerror(errno));
    return nullptr;
  }
  // A new memory file is empty, and touching a mapped page beyond the end of its file raises
  // SIGBUS.
  if (ftruncate(fd, length) != 0) {
    if (last) reportMappingError(__LINE__, "Buffer allocation", std::strerror(errno));
    close(fd);
    return nullptr;
  }
  // Reserve the whole span first so that nothing else can take the upper half.
  void* reserved = mmap(nullptr, size_t(length) * 2, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (reserved == MAP_FAILED) {
    if (last) reportMappingError(__LINE__, "Buffer allocation", std::strerror(errno));
    close(fd);
    return nullptr;
  }
  char* base = static_cast<char*>(reserved);
  // MAP_FIXED replaces the reserved pages in place, and MAP_SHARED makes a write through one half
  // appear in the other.
  void* lower = mmap(base, size_t(length), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, 0);
  void* upper = lower == MAP_FAILED
                    ? MAP_FAILED
                    : mmap(base + length, size_t(length), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, 0);
  // Saved here because close() may change errno before the failure is reported.
  const int mapError = errno;
  close(fd);  // the mappings keep the memory
  if (lower == MAP_FAILED || upper == MAP_FAILED) {
    if (last) reportMappingError(__LINE__, "Remap buffer memory", std::strerror(mapError));
    // One call releases the whole span, whether its pages are still reserved or already mapped.
    munmap(base, size_t(length) * 2);
    return nullptr;
  }
  if (lower != base || upper != base + length) {
    if (last) plat::systemLog("Couldn't map buffer memory to end of buffer");
    munmap(base, size_t(length) * 2);
    return nullptr;
  }
  return base;
}

}  // namespace

bool RBCircularBufferInit(RBCircularBuffer* buffer, int32_t length) {
  const long page = sysconf(_SC_PAGESIZE);
  if (length < 1 || length > kMaximumLength) {
    reportMappingError(__LINE__, "Buffer allocation", "length out of range");
    return false;
  }
  // Only whole pages can be mirrored, so the length is rounded up: with 4096-byte pages, 5000
  // becomes 8192 and 16384 stays. The sum is done in 64 bits to keep it from overflowing.
  const int32_t rounded = int32_t((int64_t(length) - 1 + page) / page * page);
  for (int attempt = 1; attempt <= kMappingAttempts; ++attempt) {
    if (void* base = mapMirrored(rounded, attempt == kMappingAttempts)) {
      // The fields are set without ordering, so the ring must be initialised before the other side
      // gets to see it.
      buffer->buffer = base;
      buffer->length = rounded;
      buffer->tail = 0;
      buffer->head = 0;
      buffer->fillCount.store(0, std::memory_order_relaxed);
      return true;
    }
  }
  return false;
}

// Unmaps both halves together. The cleared pointer makes a second call skip the unmapping. Neither
// side may be using the ring any more.
void RBCircularBufferCleanup(RBCircularBuffer* buffer) {
  if (buffer->buffer) munmap(buffer->buffer, size_t(buffer->length) * 2);
  buffer->buffer = nullptr;
  buffer->length = 0;
  buffer->tail = 0;
  buffer->head = 0;
  buffer->fillCount.store(0, std::memory_order_relaxed);
}

// Belongs to the consumer's side, since it moves the tail.
void RBCircularBufferClear(RBCircularBuffer* buffer) {
  // Only what is queued now: bytes produced meanwhile survive.
  const int32_t fillCount = buffer->fillCount.load(std::memory_order_acquire);
  if (fillCount) RBCircularBufferConsume(buffer, fillCount);
}

// Gives the oldest queued byte and how many follow it. Thanks to the mirror all of them can be
// read in one run, even when they wrap. Null means an empty ring; nothing is consumed.
void* RBCircularBufferTail(RBCircularBuffer* buffer, int32_t* availableBytes) {
  const int32_t fillCount = buffer->fillCount.load(std::memory_order_acquire);
  *availableBytes = fillCount;
  if (fillCount == 0) return nullptr;
  return static_cast<char*>(buffer->buffer) + buffer->tail;
}

// The producer's counterpart: the first free byte and the room after it, again in one run across
// the end. Null means a full ring. Bytes written here stay invisible to the consumer until they
// are produced.
void* RBCircularBufferHead(RBCircularBuffer* buffer, int32_t* availableBytes) {
  const int32_t space = buffer->length - buffer->fillCount.load(std::memory_order_acquire);
  *availableBytes = space;
  if (space == 0) return nullptr;
  return static_cast<char*>(buffer->buffer) + buffer->head;
}

namespace {

// Checked before the count moves: the room the producer sees only grows
// meanwhile, and so does what the consumer sees queued.
void produce(RBCircularBuffer* buffer, int32_t amount, std::memory_order order) {
  if (!RB_CHECK(amount >= 0 && amount <= buffer->length - buffer->fillCount.load(std::memory_order_relaxed),
                "buffer->fillCount <= buffer->length")) {
    return;
  }
  // Wraps into the lower half: with a length of 16384, a head at 16000 moved by 1000 lands at 616.
  // The length limit keeps the sum within int32.
  buffer->head = (buffer->head + amount) % buffer->length;
  buffer->fillCount.fetch_add(amount, order);
}

void consume(RBCircularBuffer* buffer, int32_t amount, std::memory_order order) {
  if (!RB_CHECK(amount >= 0 && amount <= buffer->fillCount.load(std::memory_order_relaxed),
                "buffer->fillCount >= 0")) {
    return;
  }
  // Moved before the count drops. The producer never reads the tail; it learns of the freed room
  // from fillCount alone.
  buffer->tail = (buffer->tail + amount) % buffer->length;
  buffer->fillCount.fetch_sub(amount, order);
}

}  // namespace

void RBCircularBufferProduce(RBCircularBuffer* buffer, int32_t amount) {
  produce(buffer, amount, std::memory_order_acq_rel);
}

void RBCircularBufferConsume(RBCircularBuffer* buffer, int32_t amount) {
  consume(buffer, amount, std::memory_order_acq_rel);
}

// The relaxed count does not order the sample bytes around it. It fits a ring used by a single
// thread, or callers that synchronise in another way.
void RBCircularBufferProduceNoBarrier(RBCircularBuffer* buffer, int32_t amount) {
  produce(buffer, amount, std::memory_order_relaxed);
}

void RBCircularBufferConsumeNoBarrier(RBCircularBuffer* buffer, int32_t amount) {
  consume(buffer, amount, std::memory_order_relaxed);
}

// Lays out an empty block directly in the free space at the head and returns its list for the
// caller to fill. Nothing is queued until RBCircularBufferProduceAudioBufferList(), so a block can
// be abandoned by simply not producing it. Null means there is no room, or that zero buffers were
// asked for.
AudioBufferList* RBCircularBufferPrepareEmptyAudioBufferList(RBCircularBuffer* buffer, UInt32 numberOfBuffers,
                                                             UInt32 bytesPerBuffer, const AudioTimeStamp* timestamp) {
  int32_t availableBytes = 0;
  auto* block = static_cast<RBCircularBufferBlockHeader*>(RBCircularBufferHead(buffer, &availableBytes));
  if (!block || numberOfBuffers == 0) return nullptr;
  const uint64_t available = uint64_t(availableBytes);
  const size_t headerSize = blockHeaderSize(numberOfBuffers);
  // A first test without the alignment padding, done before anything is written, so that the
  // header itself is sure to fit. The exact test comes with the layout below.
  if (available < headerSize + uint64_t(numberOfBuffers) * bytesPerBuffer) return nullptr;
  if (!RB_CHECK_BLOCK_ALIGNED(block)) return nullptr;

  if (timestamp) {
    block->timestamp = *timestamp;
  } else {
    block->timestamp = AudioTimeStamp{};
  }
  std::memset(static_cast<void*>(&block->bufferList), 0, audioBufferListSize(numberOfBuffers));
  block->bufferList.mNumberBuffers = numberOfBuffers;

  const uintptr_t start = reinterpret_cast<uintptr_t>(block);
  uintptr_t cursor = start + headerSize;
  for (UInt32 i = 0; i < numberOfBuffers; ++i) {
    // Each buffer starts on a 16-byte boundary. If the header took 120 bytes, two buffers of 100
    // bytes would lie at 128 and 240, end at 340 and make a block of 352.
    cursor = roundUp16(cursor);
    AudioBuffer& entry = block->bufferList.mBuffers[i];
    entry.mData = reinterpret_cast<void*>(cursor);
    entry.mNumberChannels = 1;
    entry.mDataByteSize = bytesPerBuffer;
    cursor += bytesPerBuffer;
    // The padding used up the room after all. Only free space was written, so the queue is
    // unchanged.
    if (cursor - start > available) return nullptr;
  }
  const uintptr_t totalLength = roundUp16(cursor - start);
  if (totalLength > available) return nullptr;
  // Rounded to 16, so that the block after this one starts aligned too. It is also the upper limit
  // when the block is produced.
  block->totalLength = UInt32(totalLength);
  return &block->bufferList;
}

// Publishes the block prepared at the head, which must have been laid out by
// RBCircularBufferPrepareEmptyAudioBufferList() with no other produce in between. A null timestamp
// keeps the one given at preparation.
void RBCircularBufferProduceAudioBufferList(RBCircularBuffer* buffer, const AudioTimeStamp* timestamp) {
  int32_t availableBytes = 0;
  auto* block = static_cast<RBCircularBufferBlockHeader*>(RBCircularBufferHead(buffer, &availableBytes));
  if (!RB_CHECK(block, "block") || !RB_CHECK_BLOCK_ALIGNED(block)) return;
  if (timestamp) block->timestamp = *timestamp;

  // Only the end of the last buffer counts: lowering byte sizes after
  // preparing shortens the block.
  const AudioBuffer& last = block->bufferList.mBuffers[block->bufferList.mNumberBuffers - 1];
  const uintptr_t end = reinterpret_cast<uintptr_t>(last.mData) + last.mDataByteSize;
  const uintptr_t calculatedLength = roundUp16(end - reinterpret_cast<uintptr_t>(block));
  // A caller may shrink the prepared block but not enlarge it, as the bytes beyond were never
  // reserved.
  if (!RB_CHECK(calculatedLength <= block->totalLength && calculatedLength <= uintptr_t(availableBytes),
                "calculatedLength <= block->totalLength && calculatedLength <= availableBytes")) {
    return;
  }
  block->totalLength = UInt32(calculatedLength);
  RBCircularBufferProduce(buffer, int32_t(calculatedLength));
}

// Prepares, copies and produces in one step. The size of the first buffer, or frames times the
// frame size, is applied to every buffer, so all of them must hold at least that much. False means
// the block was not queued.
bool RBCircularBufferCopyAudioBufferList(RBCircularBuffer* buffer, const AudioBufferList* inBufferList,
                                         const AudioTimeStamp* timestamp, UInt32 frames,
                                         const AudioStreamBasicDescription* format) {
  if (frames == 0) return true;
  uint64_t byteCount = inBufferList->mBuffers[0].mDataByteSize;
  // UINT32_MAX stands for the whole list, and only then may format be null.
  if (frames != UINT32_MAX) {
    byteCount = uint64_t(frames) * format->mBytesPerFrame;
    if (!RB_CHECK(byteCount <= inBufferList->mBuffers[0].mDataByteSize,
                  "byteCount <= inBufferList->mBuffers[0].mDataByteSize")) {
      return false;
    }
  }
  if (byteCount == 0) return true;

  AudioBufferList* list =
      RBCircularBufferPrepareEmptyAudioBufferList(buffer, inBufferList->mNumberBuffers, UInt32(byteCount), timestamp);
  // There was no room for the whole block. Nothing was published, and no part of it is queued.
  if (!list) return false;
  for (UInt32 i = 0; i < inBufferList->mNumberBuffers; ++i) {
    std::memcpy(list->mBuffers[i].mData, inBufferList->mBuffers[i].mData, byteCount);
  }
  // Null, because the time stamp was already stored when the block was prepared.
  RBCircularBufferProduceAudioBufferList(buffer, nullptr);
  return true;
}

// Looks at the oldest block without removing it, so repeated calls return the same one until it is
// consumed. The list and its data lie in the ring and may be overwritten once consumed.
AudioBufferList* RBCircularBufferNextBufferList(RBCircularBuffer* buffer, AudioTimeStamp* outTimestamp) {
  int32_t availableBytes = 0;
  auto* block = static_cast<RBCircularBufferBlockHeader*>(RBCircularBufferTail(buffer, &availableBytes));
  if (!block) {
    zeroTimestamp(outTimestamp);
    return nullptr;
  }
  if (!RB_CHECK_BLOCK_ALIGNED(block)) {
    zeroTimestamp(outTimestamp);
    return nullptr;
  }
  if (outTimestamp) *outTimestamp = block->timestamp;
  return &block->bufferList;
}

// Walks from one queued block to the next without consuming, for a consumer that wants to look
// ahead.
AudioBufferList* RBCircularBufferNextBufferListAfter(RBCircularBuffer* buffer, const AudioBufferList* bufferList,
                                                     AudioTimeStamp* outTimestamp) {
  int32_t availableBytes = 0;
  const auto tail = reinterpret_cast<uintptr_t>(RBCircularBufferTail(buffer, &availableBytes));
  const uintptr_t end = tail + uintptr_t(availableBytes);
  const auto list = reinterpret_cast<uintptr_t>(bufferList);
  // The list must lie within the bytes queued now. One that was already consumed lies outside
  // them, and an empty ring fails here as well.
  if (!RB_CHECK(tail && list > tail && list < end, "(void*)bufferList > (void*)tail && (void*)bufferList < end")) {
    return nullptr;
  }

  RBCircularBufferBlockHeader* block = blockOf(bufferList);
  if (!RB_CHECK_BLOCK_ALIGNED(block)) return nullptr;
  const uintptr_t next = reinterpret_cast<uintptr_t>(block) + block->totalLength;
  // The given block is the newest one. Null is the normal end of the walk, and outTimestamp is
  // left untouched.
  if (next >= end) return nullptr;
  auto* nextBlock = reinterpret_cast<RBCircularBufferBlockHeader*>(next);
  if (!RB_CHECK_NEXT_BLOCK_ALIGNED(nextBlock)) return nullptr;
  if (outTimestamp) *outTimestamp = nextBlock->timestamp;
  return &nextBlock->bufferList;
}

// Drops the oldest block whole, header and padding included; on an empty ring it does nothing.
void RBCircularBufferConsumeNextBufferList(RBCircularBuffer* buffer) {
  int32_t availableBytes = 0;
  auto* block = static_cast<RBCircularBufferBlockHeader*>(RBCircularBufferTail(buffer, &availableBytes));
  if (!block) return;
  RBCircularBufferConsume(buffer, int32_t(block->totalLength));
}

// Removes frames from the front of the oldest block and leaves the rest as a smaller, complete
// block. At most this one block is affected: a larger count is cut to what it holds.
void RBCircularBufferConsumeNextBufferListPartial(RBCircularBuffer* buffer, int32_t framesToConsume,
                                                  const AudioStreamBasicDescription* format) {
  if (!RB_CHECK(framesToConsume >= 0, "framesToConsume >= 0")) return;
  int32_t availableBytes = 0;
  auto* block = static_cast<RBCircularBufferBlockHeader*>(RBCircularBufferTail(buffer, &availableBytes));
  if (!block || !RB_CHECK_BLOCK_ALIGNED(block)) return;

  AudioBufferList& list = block->bufferList;
  const UInt32 bytesToConsume =
      UInt32(std::min<uint64_t>(uint64_t(framesToConsume) * format->mBytesPerFrame, list.mBuffers[0].mDataByteSize));
  // Nothing would remain, so the block goes as a whole, along with its header and padding. An
  // empty block takes this path too, even for zero frames.
  if (bytesToConsume == list.mBuffers[0].mDataByteSize) {
    RBCircularBufferConsume(buffer, int32_t(block->totalLength));
    return;
  }
  for (UInt32 i = 0; i < list.mNumberBuffers; ++i) {
    // All buffers are checked before the first one is changed, so a failure leaves the block
    // intact.
    if (!RB_CHECK(bytesToConsume <= list.mBuffers[i].mDataByteSize,
                  "bytesToConsume <= block->bufferList.mBuffers[i].mDataByteSize")) {
      return;
    }
  }
  for (UInt32 i = 0; i < list.mNumberBuffers; ++i) {
    // Advanced pointers may lead into the upper half while the tail wraps to the lower one. They
    // stay valid, since both halves show the same memory.
    list.mBuffers[i].mData = static_cast<char*>(list.mBuffers[i].mData) + bytesToConsume;
    list.mBuffers[i].mDataByteSize -= bytesToConsume;
  }

  // The stored time stamp stays that of the block's first remaining frame.
  AudioTimeStamp& timestamp = block->timestamp;
  if (timestamp.mFlags & kAudioTimeStampSampleTimeValid) timestamp.mSampleTime += framesToConsume;
  if (timestamp.mFlags & kAudioTimeStampHostTimeValid) {
    // Frames become seconds and then ticks: 441 frames at 44100 Hz are 10 ms. The rate must
    // therefore be set whenever the host time is valid.
    timestamp.mHostTime += uint64_t(double(framesToConsume) / format->mSampleRate * plat::hostTicksPerSecond());
  }

  // Move the header up behind the consumed bytes so that their room is freed
  // now. It stays aligned and ends before the first buffer's remaining data,
  // whose pointers were already advanced.
  const uintptr_t blockStart = reinterpret_cast<uintptr_t>(block);
  // Rounded down to keep the header aligned: consuming 100 bytes moves it by 96, and consuming 8
  // does not move it at all.
  const uintptr_t newStart = (blockStart + bytesToConsume) & ~(kBlockAlignment - 1);
  const uintptr_t moved = newStart - blockStart;
  if (moved == 0) return;
  // Source and target overlap when the step is shorter than the header, hence memmove.
  std::memmove(reinterpret_cast<void*>(newStart), block, blockHeaderSize(list.mNumberBuffers));
  // Goes through the new address, because the move may have overwritten the old header. The length
  // shrinks by the same amount, so the block still ends where the next one begins.
  reinterpret_cast<RBCircularBufferBlockHeader*>(newStart)->totalLength -= UInt32(moved);
  RBCircularBufferConsume(buffer, int32_t(moved));
}

// Reads across block borders until *ioFrames frames are taken or the ring runs dry, then sets
// *ioFrames to the number actually taken. Without an output list the frames are just discarded.
// outTimestamp receives the time of the first frame.
void RBCircularBufferDequeueBufferListFrames(RBCircularBuffer* buffer, UInt32* ioFrames,
                                             const AudioBufferList* outputBufferList, AudioTimeStamp* outTimestamp,
                                             const AudioStreamBasicDescription* format) {
  const uint64_t bytesPerFrame = format->mBytesPerFrame;
  uint64_t bytesToGo = uint64_t(*ioFrames) * bytesPerFrame;
  uint64_t bytesCopied = 0;
  // Also covers a frame size of zero, which would otherwise be a divisor below.
  if (bytesToGo == 0) return;

  bool firstPass = true;
  while (bytesToGo > 0) {
    // Only the first block's time is wanted; later blocks must not overwrite it.
    AudioTimeStamp* timestampOut = firstPass ? outTimestamp : nullptr;
    AudioBufferList* list = RBCircularBufferNextBufferList(buffer, timestampOut);
    firstPass = false;
    if (!list) break;

    // With blocks of 256 and 512 frames queued and 600 wanted, the passes take 256 and 344, and
    // 168 frames stay in the second block.
    const uint64_t bytesToCopy = std::min<uint64_t>(bytesToGo, list->mBuffers[0].mDataByteSize);
    if (outputBufferList) {
      // A list too short (or with fewer buffers than the block) ends the
      // copy here: what was delivered so far stands.
      bool fits = RB_CHECK(outputBufferList->mNumberBuffers <= list->mNumberBuffers,
                           "outputBufferList->mNumberBuffers <= bufferList->mNumberBuffers");
      for (UInt32 i = 0; fits && i < outputBufferList->mNumberBuffers; ++i) {
        fits = RB_CHECK(bytesCopied + bytesToCopy <= outputBufferList->mBuffers[i].mDataByteSize,
                        "bytesCopied + bytesToCopy <= outputBufferList->mBuffers[i].mDataByteSize");
      }
      if (!fits) break;
      for (UInt32 i = 0; i < outputBufferList->mNumberBuffers; ++i) {
        // The offset joins the pieces of successive blocks without a gap in each output buffer.
        std::memcpy(static_cast<char*>(outputBufferList->mBuffers[i].mData) + bytesCopied, list->mBuffers[i].mData,
                    bytesToCopy);
      }
    }
    // Comes after the copy, since consuming hands the room back to the producer.
    RBCircularBufferConsumeNextBufferListPartial(buffer, int32_t(bytesToCopy / bytesPerFrame), format);
    bytesToGo -= bytesToCopy;
    bytesCopied += bytesToCopy;
  }
  *ioFrames -= UInt32(bytesToGo / bytesPerFrame);
}

// Counts the queued frames by walking the blocks from the tail, without consuming any. It stops
// early where the sample times show a gap larger than the tolerance, so the result is one
// continuous stretch. outTimestamp gets the time of the oldest block.
UInt32 _RBCircularBufferPeek(RBCircularBuffer* buffer, AudioTimeStamp* outTimestamp,
                             const AudioStreamBasicDescription* format, UInt32 contiguousToleranceSampleTime) {
  int32_t availableBytes = 0;
  auto* tail = static_cast<char*>(RBCircularBufferTail(buffer, &availableBytes));
  if (!tail || format->mBytesPerFrame == 0) {
    zeroTimestamp(outTimestamp);
    return 0;
  }
  auto* block = reinterpret_cast<RBCircularBufferBlockHeader*>(tail);
  if (!RB_CHECK_BLOCK_ALIGNED(block)) {
    zeroTimestamp(outTimestamp);
    return 0;
  }
  if (outTimestamp) *outTimestamp = block->timestamp;

  const uintptr_t end = reinterpret_cast<uintptr_t>(tail) + uintptr_t(availableBytes);
  uint64_t byteCount = 0;
  for (;;) {
    // The first buffer stands for all of them. In a partly consumed block its size is already
    // reduced, so only the remaining frames count.
    const UInt32 blockBytes = block->bufferList.mBuffers[0].mDataByteSize;
    byteCount += blockBytes;
    const uintptr_t next = reinterpret_cast<uintptr_t>(block) + block->totalLength;
    if (next >= end) break;
    auto* nextBlock = reinterpret_cast<RBCircularBufferBlockHeader*>(next);
    // UINT32_MAX turns the gap test off, and the sample times are then not looked at.
    if (contiguousToleranceSampleTime != UINT32_MAX) {
      // A block at sample time 1000 with 256 frames should be followed by one at 1256. If the next
      // is at 1300 the gap is 44, which ends the count at a tolerance of 10. Jumps backwards count
      // the same.
      const double expected = block->timestamp.mSampleTime + double(blockBytes / format->mBytesPerFrame);
      const auto gap = static_cast<int64_t>(nextBlock->timestamp.mSampleTime - expected);
      if (std::llabs(gap) > int64_t(contiguousToleranceSampleTime)) break;
    }
    if (!RB_CHECK_NEXT_BLOCK_ALIGNED(nextBlock)) break;
    block = nextBlock;
  }
  return UInt32(byteCount / format->mBytesPerFrame);
}

UInt32 RBCircularBufferPeek(RBCircularBuffer* buffer, AudioTimeStamp* outTimestamp,
                            const AudioStreamBasicDescription* format) {
  return _RBCircularBufferPeek(buffer, outTimestamp, format, UINT32_MAX);
}

uint32_t RBCircularBufferTakeCheckFailure(const char** text, int* line) {
  // Reading and clearing in one step keeps a failure noted at the same moment from being lost; it
  // falls into this call or the next.
  const uint32_t count = checkFailures.exchange(0, std::memory_order_relaxed);
  if (text) *text = count ? checkFailureText.load(std::memory_order_relaxed) : nullptr;
  if (line) *line = count ? checkFailureLine.load(std::memory_order_relaxed) : 0;
  return count;
}
