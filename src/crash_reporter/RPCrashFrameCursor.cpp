#include "crash_reporter/RPCrashFrameCursor.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "crash_reporter/RPCrashAsyncMemory.h"
#include "crash_reporter/RPCrashAsyncResult.h"
#include "crash_reporter/RPCrashImageList.h"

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

namespace {

// How far up the stack a scan looks for the next frame record: past the
// frames of code without frame pointers between two records (abort's, the
// C++ runtime's terminate and unwinder).
constexpr uint64_t kScanBytes = 64 * 1024;

int hexDigit(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool insideStack(uint64_t low, uint64_t high, uint64_t address, uint64_t length) noexcept {
  return high == 0 || (address >= low && address < high && high - address >= length);
}

// An address the walk takes as a return address: one inside an image's code.
bool isCode(ImageList* images, uint64_t address) noexcept {
  if (address < kMinimumFrameInstructionPointer) return false;
  images->markReading();
  const bool found = images->imageContaining(address) != nullptr;
  images->unmarkReading();
  return found;
}

// Whether the bytes before `address` end in a call instruction, as they do
// before every return address: a direct call (E8 rel32) or an indirect one
// (FF /2, with a register, a displacement or a SIB byte). A function's own
// address, or data, rarely does. x86-64 only; other code is taken as is.
bool followsCall(uint64_t address) noexcept {
#if defined(__x86_64__)
  uint8_t code[7];
  if (address < sizeof code || readMemory(address - sizeof code, 0, code, sizeof code) != kOK) return false;
  // code[7 - n] is the byte n before the address.
  const auto before = [&](int n) { return code[7 - n]; };
  if (before(5) == 0xE8) return true;
  for (int length : {2, 3, 4, 6, 7}) {
    if (before(length) == 0xFF && (before(length - 1) & 0x38) == 0x10) return true;
  }
  return false;
#else
  (void)address;
  return true;
#endif
}

bool canScan(const FrameCursor& cursor) noexcept {
  return cursor.images != nullptr && cursor.stackHigh != 0 && cursor.current.generalRegisterSize == 8 &&
         cursor.current.stackDirection == kStackGrowsDown;
}

// The first frame record at or above `from` that reads as one: a frame
// pointer further up the stack beside a return address into an image,
// whose own record holds such a return address too. `*record` is where the
// record lies.
int scanForRecord(const FrameCursor& cursor, uint64_t from, ThreadState* next, uint64_t* record) noexcept {
  uint64_t words[64];
  from = (from + 7) & ~uint64_t{7};
  if (from < cursor.stackLow || from >= cursor.stackHigh) return kFrameCorrupted;
  const uint64_t end = cursor.stackHigh - from > kScanBytes ? from + kScanBytes : cursor.stackHigh;
  for (uint64_t base = from; base + 16 <= end;) {
    // Batches overlap by a word, so that a pair across two batches is seen.
    const uint64_t count = (end - base) / 8 < 64 ? (end - base) / 8 : 64;
    if (readMemory(base, 0, words, count * 8) != kOK) return kFrameCorrupted;
    for (uint64_t i = 0; i + 1 < count; ++i) {
      const uint64_t at = base + i * 8;
      const uint64_t fp = words[i];
      const uint64_t pc = words[i + 1];
      if (fp <= at || (fp & 7) != 0 || !insideStack(cursor.stackLow, cursor.stackHigh, fp, 16)) continue;
      if (!isCode(cursor.images, pc) || !followsCall(pc)) continue;
      uint64_t caller[2];
      if (readMemory(fp, 0, caller, sizeof caller) != kOK) continue;
      if (!isCode(cursor.images, caller[1]) || !followsCall(caller[1])) continue;
      *next = cursor.current;
      threadStateClearAllRegisters(next);
      threadStateSetRegister(next, kRegisterFramePointer, fp);
      threadStateSetRegister(next, kRegisterInstructionPointer, pc);
      *record = at;
      return kFrameOK;
    }
    base += (count - 1) * 8;
  }
  return kFrameCorrupted;
}

}  // namespace

bool mappingContaining(uint64_t address, uint64_t* low, uint64_t* high) noexcept {
  const int fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, "/proc/self/maps", O_RDONLY | O_CLOEXEC));
  if (fd < 0) return false;
  // Each line starts "low-high "; the rest of the line is skipped.
  enum { Low, High, Rest } field = Low;
  uint64_t start = 0;
  uint64_t stop = 0;
  bool found = false;
  char buffer[1024];
  for (;;) {
    const long got = syscall(SYS_read, fd, buffer, sizeof buffer);
    if (got <= 0) break;
    for (long i = 0; i < got && !found; ++i) {
      const char c = buffer[i];
      if (c == '\n') {
        field = Low;
        start = stop = 0;
        continue;
      }
      if (field == Rest) continue;
      const int digit = hexDigit(c);
      if (digit >= 0) {
        (field == Low ? start : stop) = (field == Low ? start : stop) * 16 + static_cast<uint64_t>(digit);
      } else if (field == Low && c == '-') {
        field = High;
      } else {
        if (field == High && address >= start && address < stop) found = true;
        field = Rest;
      }
    }
    if (found) break;
  }
  syscall(SYS_close, fd);
  if (!found) return false;
  *low = start;
  *high = stop;
  return true;
}

void frameCursorInit(FrameCursor* cursor, const ThreadState& state, ImageList* images) noexcept {
  cursor->images = images;
  cursor->depth = 0;
  cursor->previous = ThreadState{};
  cursor->current = state;
  cursor->stackLow = 0;
  cursor->stackHigh = 0;
  uint64_t low = 0;
  uint64_t high = 0;
  if (state.stackDirection == kStackGrowsDown && threadStateHasRegister(state, kRegisterStackPointer)) {
    const uint64_t sp = threadStateGetRegister(state, kRegisterStackPointer);
    // Frames lie at and above the stack pointer. One in a guard page (a
    // thread that overflowed its stack) names no stack: the walk goes on
    // unbounded.
    uint64_t top = 0;
    if (sp != 0 && readMemory(sp, 0, &top, sizeof top) == kOK && mappingContaining(sp, &low, &high)) {
      cursor->stackLow = sp;
      cursor->stackHigh = high;
    }
  }
}

int readFramePointerFrame(ImageList*, const ThreadState& current, const ThreadState* previous, ThreadState* next,
                          uint64_t stackLow, uint64_t stackHigh) noexcept {
  if (!threadStateHasRegister(current, kRegisterFramePointer)) return kFrameCorrupted;
  const uint64_t fp = threadStateGetRegister(current, kRegisterFramePointer);
  if (fp == 0) return kFrameNoFrames;
  // A record that points at itself or back down the stack would repeat
  // frames for ever.
  if (previous != nullptr && threadStateHasRegister(*previous, kRegisterFramePointer)) {
    const uint64_t earlier = threadStateGetRegister(*previous, kRegisterFramePointer);
    if (current.stackDirection == kStackGrowsDown ? fp <= earlier : fp >= earlier) return kFrameCorrupted;
  }
  if (!insideStack(stackLow, stackHigh, fp, 2 * current.generalRegisterSize)) return kFrameCorrupted;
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
  // The frame-pointer reader first; where its record does not hold, the
  // scan.
  int result = readFramePointerFrame(cursor->images, cursor->current, previous, &next, cursor->stackLow,
                                     cursor->stackHigh);
  uint64_t record = threadStateHasRegister(cursor->current, kRegisterFramePointer)
                        ? threadStateGetRegister(cursor->current, kRegisterFramePointer)
                        : 0;
  if (canScan(*cursor)) {
    // A return address outside every image is no return address (a small
    // one still ends the walk below).
    const uint64_t pc = result == kFrameOK ? threadStateGetRegister(next, kRegisterInstructionPointer) : 0;
    if (pc >= kMinimumFrameInstructionPointer && !isCode(cursor->images, pc)) result = kFrameCorrupted;
    if (result == kFrameCorrupted) {
      // Above the record that gave the current frame; for the first frame,
      // from the stack pointer.
      const uint64_t from = previous != nullptr ? threadStateGetRegister(*previous, kRegisterFramePointer) + 16
                                                : cursor->stackLow;
      result = scanForRecord(*cursor, from, &next, &record);
    }
  }
  if (result != kFrameOK) return result;
  if (!threadStateHasRegister(next, kRegisterInstructionPointer) ||
      threadStateGetRegister(next, kRegisterInstructionPointer) < kMinimumFrameInstructionPointer) {
    return kFrameNoFrames;
  }
  // The previous frame's frame pointer is where the current frame's record
  // lay: the next record must lie above it.
  cursor->previous = cursor->current;
  threadStateSetRegister(&cursor->previous, kRegisterFramePointer, record);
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
