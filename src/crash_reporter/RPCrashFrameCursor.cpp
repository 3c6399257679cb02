#include "crash_reporter/RPCrashFrameCursor.h"

#include "crash_reporter/RPCrashAsyncMemory.h"
#include "crash_reporter/RPCrashAsyncResult.h"

namespace rpcrash {

const char* frameResultText(int code) noexcept {
  switch (code) {
    case kFrameOK: return "No error";
    case kFrameUnknown: return "Unknown error";
    case kFrameNoFrames: return "No frames are available";
    case kFrameCorrupted: return "Corrupted frame";
    case kFrameNotSupported: return "Operation not supported";
    case kFrameInvalidArgument: return "Invalid argument";
    case kFrameInternal: return "Internal error";
    case kFrameBadRegister: return "Invalid register";
    default: return "Unhandled error code";
  }
}

void frameCursorInit(FrameCursor* cursor, const ThreadState& state, ImageList* images) noexcept {
  cursor->images = images;
  cursor->depth = 0;
  cursor->previous = ThreadState{};
  cursor->current = state;
}

int readFramePointerFrame(ImageList*, const ThreadState& current, const ThreadState* previous,
                          ThreadState* next) noexcept {
  if (!threadStateHasRegister(current, kRegisterFramePointer)) return kFrameCorrupted;
  const uint64_t fp = threadStateGetRegister(current, kRegisterFramePointer);
  if (fp == 0) return kFrameNoFrames;
  if (previous != nullptr && threadStateHasRegister(*previous, kRegisterFramePointer)) {
    const uint64_t earlier = threadStateGetRegister(*previous, kRegisterFramePointer);
    if (current.stackDirection == kStackGrowsDown ? fp < earlier : fp > earlier) return kFrameCorrupted;
  }
  uint64_t words[2] = {};
  if (current.generalRegisterSize == 8) {
    if (readMemory(fp, 0, words, sizeof words) != kOK) return kFrameCorrupted;
  } else {
    uint32_t narrow[2] = {};
    if (readMemory(fp, 0, narrow, sizeof narrow) != kOK) return kFrameCorrupted;
    words[0] = narrow[0];
    words[1] = narrow[1];
  }
  *next = current;
  threadStateClearAllRegisters(next);
  threadStateSetRegister(next, kRegisterFramePointer, words[0]);
  threadStateSetRegister(next, kRegisterInstructionPointer, words[1]);
  return kFrameOK;
}

int frameCursorNext(FrameCursor* cursor) noexcept {
  if (cursor->depth == 0) {
    cursor->depth = 1;
    return kFrameOK;
  }
  ThreadState next;
  const ThreadState* previous = cursor->depth == 1 ? nullptr : &cursor->previous;
  // One reader here; more would be tried in turn, the first answer of 0 winning.
  const int result = readFramePointerFrame(cursor->images, cursor->current, previous, &next);
  if (result != kFrameOK) return result;
  if (!threadStateHasRegister(next, kRegisterInstructionPointer) ||
      threadStateGetRegister(next, kRegisterInstructionPointer) < kMinimumFrameInstructionPointer) {
    return kFrameNoFrames;
  }
  cursor->previous = cursor->current;
  cursor->current = next;
  ++cursor->depth;
  return kFrameOK;
}

int frameCursorGetRegister(const FrameCursor& cursor, uint32_t number, uint64_t* value) noexcept {
  if (!threadStateHasRegister(cursor.current, number)) return kFrameNotSupported;
  *value = threadStateGetRegister(cursor.current, number);
  return kFrameOK;
}

}  // namespace rpcrash
