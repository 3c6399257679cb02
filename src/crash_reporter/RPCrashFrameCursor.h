#pragma once
// Walks a thread's stack frame by frame by following saved frame pointers.
// Each frame record on the stack holds the caller's frame pointer and the
// return address, two words read through checked reads, so a damaged stack
// ends the walk with a code instead of a fault.
//
// Code without frame pointers (Debian's libc and libstdc++, for example)
// keeps no such record: a walk may end or skip a frame inside it. Every
// part of this program is built with -fno-omit-frame-pointer.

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
};

void frameCursorInit(FrameCursor* cursor, const ThreadState& state, ImageList* images) noexcept;
// The next frame: the first call answers the initial state itself.
int frameCursorNext(FrameCursor* cursor) noexcept;
// kFrameNotSupported when the current frame lacks the register.
int frameCursorGetRegister(const FrameCursor& cursor, uint32_t number, uint64_t* value) noexcept;

// The frame-pointer reader: the caller's frame from the current one.
// `previous` is null for the first step.
int readFramePointerFrame(ImageList* images, const ThreadState& current, const ThreadState* previous,
                          ThreadState* next) noexcept;

}  // namespace rpcrash
