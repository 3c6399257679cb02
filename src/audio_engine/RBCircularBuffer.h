#pragma once
// A lock-free byte ring for exactly one producer thread and one consumer
// thread, with a layer that queues time-stamped audio buffer lists.
//
// The ring's pages are mapped twice, back to back, so any run of up to
// `length` bytes starting inside the ring is contiguous: reads and writes are
// one pointer and one copy, never split at the wrap point.
//
// Only the producer moves `head`, only the consumer moves `tail`; `fillCount`
// is the one field both change, by atomic addition. Every operation here may
// run on the audio thread: none allocates, locks, logs or makes a system
// call (init and cleanup excepted). A broken precondition (a programming
// error, such as an output list shorter than asked for) leaves the ring as
// it was: the call gives up (or stops short, saying so in its results) and
// the failure is noted for a main thread to report.

#include <atomic>
#include <cstdint>

#include "audio/Types.h"

struct RBCircularBuffer {
  void* buffer = nullptr;
  int32_t length = 0;  // bytes, a whole number of pages
  int32_t tail = 0;    // consumer's offset of the oldest unread byte
  int32_t head = 0;    // producer's offset of the next byte to write
  // Bytes written and not yet consumed; free room is length - fillCount.
  std::atomic<int32_t> fillCount{0};
};

// Maps the ring, rounding the length up to whole pages. False (with a report
// on stderr) when the mapping fails; the ring must not be used then.
bool RBCircularBufferInit(RBCircularBuffer* buffer, int32_t length);
// Releases the mapping and zeroes every field; harmless on a zeroed ring.
void RBCircularBufferCleanup(RBCircularBuffer* buffer);
// Consumer: drops what is queued at the moment of the call.
void RBCircularBufferClear(RBCircularBuffer* buffer);

// Consumer: the oldest unread byte and how many follow it; null when empty.
void* RBCircularBufferTail(RBCircularBuffer* buffer, int32_t* availableBytes);
// Consumer: frees `amount` bytes at the tail, after they have been read.
void RBCircularBufferConsume(RBCircularBuffer* buffer, int32_t amount);
// Producer: where to write next and how much room there is; null when full.
void* RBCircularBufferHead(RBCircularBuffer* buffer, int32_t* availableBytes);
// Producer: publishes `amount` bytes written at the head.
void RBCircularBufferProduce(RBCircularBuffer* buffer, int32_t amount);

// The same without ordering, for a ring that one thread alone uses.
void RBCircularBufferProduceNoBarrier(RBCircularBuffer* buffer, int32_t amount);
void RBCircularBufferConsumeNoBarrier(RBCircularBuffer* buffer, int32_t amount);

// One block of the buffer-list layer. Blocks lie back to back in the ring,
// each on a 16-byte boundary; `bufferList` has its entries in place, and each
// entry's data (16-byte aligned) follows the header inside the block.
struct RBCircularBufferBlockHeader {
  AudioTimeStamp timestamp;  // time of the block's first frame
  UInt32 totalLength;        // whole block in bytes, a multiple of 16
  AudioBufferList bufferList;
};

// Producer: reserves a block of `numberOfBuffers` single-channel buffers of
// `bytesPerBuffer` bytes each; null when it does not fit. Nothing is
// committed: fill the buffers (byte sizes may be lowered), then produce.
AudioBufferList* RBCircularBufferPrepareEmptyAudioBufferList(RBCircularBuffer* buffer, UInt32 numberOfBuffers,
                                                             UInt32 bytesPerBuffer, const AudioTimeStamp* timestamp);
// Producer: commits the prepared block, up to the end of its last buffer's
// data; a given time stamp replaces the prepared one.
void RBCircularBufferProduceAudioBufferList(RBCircularBuffer* buffer, const AudioTimeStamp* timestamp);
// Producer: queues `frames` frames (UINT32_MAX: the whole first buffer) of
// every buffer of `bufferList` as one block. False when there is no room.
// `format` is read only when a frame count is given.
bool RBCircularBufferCopyAudioBufferList(RBCircularBuffer* buffer, const AudioBufferList* bufferList,
                                         const AudioTimeStamp* timestamp, UInt32 frames,
                                         const AudioStreamBasicDescription* format);

// Consumer: the oldest block's list, its time stamp copied out; null (and a
// zeroed time stamp) when empty.
AudioBufferList* RBCircularBufferNextBufferList(RBCircularBuffer* buffer, AudioTimeStamp* outTimestamp);
// Consumer: the block queued after the one holding `bufferList`, or null.
AudioBufferList* RBCircularBufferNextBufferListAfter(RBCircularBuffer* buffer, const AudioBufferList* bufferList,
                                                     AudioTimeStamp* outTimestamp);
// Consumer: drops the oldest block.
void RBCircularBufferConsumeNextBufferList(RBCircularBuffer* buffer);
// Consumer: drops `framesToConsume` frames from the oldest block, advancing
// its time stamp; the whole block when they reach its end.
void RBCircularBufferConsumeNextBufferListPartial(RBCircularBuffer* buffer, int32_t framesToConsume,
                                                  const AudioStreamBasicDescription* format);
// Consumer: copies up to *ioFrames frames into `outputBufferList` (or only
// drops them when it is null) and lowers *ioFrames to the frames delivered.
// The time stamp is that of the first frame delivered.
void RBCircularBufferDequeueBufferListFrames(RBCircularBuffer* buffer, UInt32* ioFrames,
                                             const AudioBufferList* outputBufferList, AudioTimeStamp* outTimestamp,
                                             const AudioStreamBasicDescription* format);
// Consumer: frames queued, counting blocks from the oldest on until one does
// not follow its predecessor within `contiguousToleranceSampleTime` frames of
// sample time (UINT32_MAX: no check).
UInt32 _RBCircularBufferPeek(RBCircularBuffer* buffer, AudioTimeStamp* outTimestamp,
                             const AudioStreamBasicDescription* format, UInt32 contiguousToleranceSampleTime);
UInt32 RBCircularBufferPeek(RBCircularBuffer* buffer, AudioTimeStamp* outTimestamp,
                            const AudioStreamBasicDescription* format);

// Any thread: how many preconditions broke since the last call, with the
// text and source line of the latest (null and 0 when none); clears them.
uint32_t RBCircularBufferTakeCheckFailure(const char** text, int* line);
