#pragma once
// Walks a thread's stack frame by frame by following saved frame pointers.
// Each frame record on the stack holds the caller's frame pointer and the
// return address, two words read through checked reads, so a damaged stack
// ends the walk with a code instead of a fault.
//
// Each step must move the frame pointer strictly up the stack and, when the
// thread's stack is known (the mapping that holds its stack pointer, when
// that is readable), keep it inside: anything else is not a frame record.
//
// Code without frame pointers (Debian's libc and libstdc++, for example)
// keeps no such record, and may leave anything in the frame pointer
// register (inside abort, the thread pointer). When the walk has an image
// list and knows the stack, it gets past such code by scanning the stack
// upwards for the next record that reads as one: a frame pointer further up
// the stack beside a return address into an image (after a call
// instruction), whose own record holds such a return address too. Frames
// of the code without frame pointers are skipped. Every part of this
// program is built with -fno-omit-frame-pointer.

#include <cstdint>

#include "crash_reporter/RPCrashThreadState.h"

namespace rpcrash {

class ImageList;

// Frame-walk result codes.
enum FrameResult : int {
  kFrameOK = 0,
  kFrameUnknown = 1,
  kFrameNoFrames = 2,
  kFrameCorrupted = 3,
  kFrameNotSupported = 4,
  kFrameInvalidArgument = 5,
  kFrameInternal = 6,
  kFrameBadRegister = 7,
};
const char* frameResultText(int code) noexcept;

// The lowest instruction pointer a frame may have: anything below ends the
// walk (the bottom of a stack holds zero or small values).
inline constexpr uint64_t kMinimumFrameInstructionPointer = 16385;

struct FrameCursor {
  ImageList* images = nullptr;
  uint32_t depth = 0;
  ThreadState previous;
  ThreadState current;
  // The thread's stack: [stackLow, stackHigh), both 0 when unknown.
  uint64_t stackLow = 0;
  uint64_t stackHigh = 0;
};

// With a stack pointer in `state`, the thread's stack is found in the
// process's memory map (read with plain system calls into a fixed buffer).
void frameCursorInit(FrameCursor* cursor, const ThreadState& state, ImageList* images) noexcept;
// The next frame: the first call answers the initial state itself.
int frameCursorNext(FrameCursor* cursor) noexcept;
// kFrameNotSupported when the current frame lacks the register.
int frameCursorGetRegister(const FrameCursor& cursor, uint32_t number, uint64_t* value) noexcept;

// The frame-pointer reader: the caller's frame from the current one.
// `previous` is null for the first step. kFrameCorrupted when the frame
// pointer does not grow strictly or leaves [stackLow, stackHigh) (a
// stackHigh of 0: the stack is unknown).
int readFramePointerFrame(ImageList* images, const ThreadState& current, const ThreadState* previous,
                          ThreadState* next, uint64_t stackLow, uint64_t stackHigh) noexcept;

// The memory mapping of this process that holds `address`: [low, high).
// False when none does or the map cannot be read. Async-signal-safe.
bool mappingContaining(uint64_t address, uint64_t* low, uint64_t* high) noexcept;

}  // namespace rpcrash
