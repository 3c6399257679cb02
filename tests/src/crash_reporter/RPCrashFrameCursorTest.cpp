#include "crash_reporter/RPCrashFrameCursor.h"

#include <execinfo.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "crash_reporter/RPCrashAsyncResult.h"
#include "sys/DarwinNumbers.h"

using namespace rpcrash;

namespace {

struct Captured {
  ThreadState state;
  int calls = 0;
};

int keepState(ThreadState* state, void* context) {
  auto* captured = static_cast<Captured*>(context);
  captured->state = *state;
  ++captured->calls;
  return 17;
}

std::vector<uint64_t> walk(const ThreadState& state, size_t limit, int* end) {
  FrameCursor cursor;
  frameCursorInit(&cursor, state, nullptr);
  std::vector<uint64_t> pcs;
  int result = kFrameOK;
  while (pcs.size() < limit && (result = frameCursorNext(&cursor)) == kFrameOK) {
    uint64_t pc = 0;
    EXPECT_EQ(frameCursorGetRegister(cursor, kRegisterInstructionPointer, &pc), kFrameOK);
    pcs.push_back(pc);
  }
  if (end != nullptr) *end = result;
  return pcs;
}

// Frames are walked while they are live, inside the function that captured.
struct CaptureSite {
  Captured captured;
  uintptr_t frame = 0;
  uintptr_t returnAddress = 0;
  int answer = 0;
  std::vector<uint64_t> pcs;
};

__attribute__((noinline)) void captureHere(CaptureSite* site) {
  site->frame = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  site->returnAddress = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
  site->answer = rpcrash_thread_capture(keepState, &site->captured);
  site->pcs = walk(site->captured.state, 2, nullptr);
}

}  // namespace

TEST(RPCrashFrameCursorTest, ACaptureShowsItsCallerAsTheFirstFrame) {
  CaptureSite site;
  captureHere(&site);
  ASSERT_EQ(site.captured.calls, 1);
  EXPECT_EQ(site.answer, 17);
  const ThreadState& state = site.captured.state;
  ASSERT_EQ(state.layout, RegisterLayout::X86_64);
  EXPECT_EQ(state.validMask, (uint64_t{1} << 18) - 1);
  // fp is the caller's; sp lies below it in the caller's frame; pc is in the
  // caller, just after the call.
  EXPECT_EQ(threadStateGetRegister(state, kRegisterFramePointer), site.frame);
  const uint64_t sp = threadStateGetRegister(state, kRegisterStackPointer);
  EXPECT_LT(sp, site.frame);
  EXPECT_GT(sp, site.frame - 4096);
  const uint64_t pc = threadStateGetRegister(state, kRegisterInstructionPointer);
  EXPECT_GT(pc, reinterpret_cast<uintptr_t>(&captureHere));
  EXPECT_LT(pc, reinterpret_cast<uintptr_t>(&captureHere) + 4096);
  // The arguments as they were on entry, and the flags' always-set bit.
  EXPECT_EQ(threadStateGetRegister(state, 7), reinterpret_cast<uintptr_t>(&keepState));   // rdi
  EXPECT_EQ(threadStateGetRegister(state, 8), reinterpret_cast<uintptr_t>(&site.captured));  // rsi
  EXPECT_NE(threadStateGetRegister(state, 17) & 2, 0u);
  // The next frame is the caller's caller.
  ASSERT_EQ(site.pcs.size(), 2u);
  EXPECT_EQ(site.pcs[0], pc);
  EXPECT_EQ(site.pcs[1], site.returnAddress);
}

namespace {

struct Trace {
  Captured captured;
  void* frames[8] = {};
  int depth = 0;
  std::vector<uint64_t> pcs;
};

__attribute__((noinline)) void third(Trace* trace) {
  rpcrash_thread_capture(keepState, &trace->captured);
  trace->depth = backtrace(trace->frames, 8);
  trace->pcs = walk(trace->captured.state, 4, nullptr);
}
__attribute__((noinline)) void second(Trace* trace) {
  third(trace);
  asm volatile("");  // keeps the call from becoming a jump
}
__attribute__((noinline)) void first(Trace* trace) {
  second(trace);
  asm volatile("");
}

}  // namespace

TEST(RPCrashFrameCursorTest, AWalkThroughThreeFunctionsMatchesTheUnwinder) {
  Trace trace;
  first(&trace);
  ASSERT_GE(trace.depth, 4);
  const std::vector<uint64_t>& pcs = trace.pcs;
  ASSERT_EQ(pcs.size(), 4u);
  // Frame 0 differs (the capture and the unwinder are called from two
  // places in third(), and a sanitizer's interceptor of the unwinder may
  // add a frame of its own); the return addresses into second, first and
  // this test follow in the same order.
  int into = -1;
  for (int i = 0; i < trace.depth; ++i) {
    if (reinterpret_cast<uintptr_t>(trace.frames[i]) == pcs[1]) into = i;
  }
  ASSERT_GE(into, 1) << "the unwinder does not see the return into second()";
  ASSERT_LT(into + 2, trace.depth);
  EXPECT_EQ(pcs[2], reinterpret_cast<uintptr_t>(trace.frames[into + 1]));
  EXPECT_EQ(pcs[3], reinterpret_cast<uintptr_t>(trace.frames[into + 2]));
}

TEST(RPCrashFrameCursorTest, WalksEndWithTheRightCode) {
  // Frame records as a stack holds them: {saved fp, return address}, the
  // stack growing down, so callers' records lie at higher addresses.
  struct Case {
    const char* name;
    std::vector<std::pair<int, uint64_t>> records;  // saved fp as a record index (-1: 0), return address
    size_t frames;
    int end;
  };
  const Case cases[] = {
      {"saved fp of 0", {{1, 0x500000}, {-1, 0x600000}}, 3, kFrameNoFrames},
      {"return address in the lowest pages", {{1, 0x4000}, {-1, 0x600000}}, 1, kFrameNoFrames},
      {"lowest allowed return address", {{-1, kMinimumFrameInstructionPointer}}, 2, kFrameNoFrames},
      {"frame pointer going the wrong way", {{2, 0x500000}, {-1, 0x600000}, {0, 0x700000}}, 3, kFrameCorrupted},
      // Inside abort the frame pointer register holds the thread pointer,
      // whose first word points at itself.
      {"record pointing at itself", {{0, 0x500000}}, 2, kFrameCorrupted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint64_t> stack(2 * c.records.size());
    const auto at = [&](int index) { return reinterpret_cast<uint64_t>(&stack[2 * static_cast<size_t>(index)]); };
    for (size_t i = 0; i < c.records.size(); ++i) {
      stack[2 * i] = c.records[i].first < 0 ? 0 : at(c.records[i].first);
      stack[2 * i + 1] = c.records[i].second;
    }
    ThreadState state;
    ASSERT_EQ(threadStateInit(&state, plat::darwin::kCpuTypeX86_64), kOK);
    threadStateSetRegister(&state, kRegisterInstructionPointer, 0x400000);
    threadStateSetRegister(&state, kRegisterFramePointer, at(0));
    int end = 0;
    const std::vector<uint64_t> pcs = walk(state, 16, &end);
    EXPECT_EQ(pcs.size(), c.frames);
    EXPECT_EQ(end, c.end);
  }
  // A frame pointer into unreadable memory is a corrupted frame.
  ThreadState state;
  ASSERT_EQ(threadStateInit(&state, plat::darwin::kCpuTypeX86_64), kOK);
  threadStateSetRegister(&state, kRegisterInstructionPointer, 0x400000);
  threadStateSetRegister(&state, kRegisterFramePointer, 8);
  int end = 0;
  EXPECT_EQ(walk(state, 16, &end).size(), 1u);
  EXPECT_EQ(end, kFrameCorrupted);
  // Without a frame pointer there is nothing to follow.
  threadStateClearRegister(&state, kRegisterFramePointer);
  EXPECT_EQ(walk(state, 16, &end).size(), 1u);
  EXPECT_EQ(end, kFrameCorrupted);
}

TEST(RPCrashFrameCursorTest, AFramePointerLeavingTheThreadsStackEndsTheWalk) {
  // A record on a worker's stack whose saved frame pointer leads up and off
  // that stack, to a record on this thread's stack, which a walk without
  // the stack's bounds would follow.
  volatile uint64_t elsewhere[2] = {0, 0x600000};
  std::vector<uint64_t> pcs;
  int end = 0;
  uint64_t record = 0;
  std::thread worker([&] {
    volatile uint64_t own[2] = {reinterpret_cast<uint64_t>(&elsewhere[0]), 0x500000};
    record = reinterpret_cast<uint64_t>(&own[0]);
    ThreadState state;
    threadStateInit(&state, plat::darwin::kCpuTypeX86_64);
    threadStateSetRegister(&state, kRegisterInstructionPointer, 0x400000);
    threadStateSetRegister(&state, kRegisterStackPointer, record);
    threadStateSetRegister(&state, kRegisterFramePointer, record);
    pcs = walk(state, 16, &end);
  });
  worker.join();
  if (reinterpret_cast<uint64_t>(&elsewhere[0]) <= record) GTEST_SKIP() << "this thread's stack lies below the worker's";
  EXPECT_EQ(pcs, (std::vector<uint64_t>{0x400000, 0x500000}));
  EXPECT_EQ(end, kFrameCorrupted);

  uint64_t low = 0;
  uint64_t high = 0;
  ASSERT_TRUE(mappingContaining(reinterpret_cast<uint64_t>(&elsewhere[0]), &low, &high));
  EXPECT_LE(low, reinterpret_cast<uint64_t>(&elsewhere[0]));
  EXPECT_GT(high, reinterpret_cast<uint64_t>(&elsewhere[1]));
  EXPECT_FALSE(mappingContaining(0, &low, &high));
}

TEST(RPCrashFrameCursorTest, AThreadThatOverflowedItsStackIsWalkedFromTheGuardPage) {
  // A stack pointer in the guard page below a thread's stack, as after an
  // overflow: the guard is no stack to keep the walk inside, and the
  // records above it are followed.
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  void* region = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(region, MAP_FAILED);
  ASSERT_EQ(mprotect(region, page, PROT_NONE), 0);
  const uint64_t guard = reinterpret_cast<uint64_t>(region);
  auto* records = reinterpret_cast<uint64_t*>(guard + page);
  records[0] = reinterpret_cast<uint64_t>(&records[8]);
  records[1] = 0x500000;
  records[8] = 0;
  records[9] = 0x600000;
  ThreadState state;
  ASSERT_EQ(threadStateInit(&state, plat::darwin::kCpuTypeX86_64), kOK);
  threadStateSetRegister(&state, kRegisterInstructionPointer, 0x400000);
  threadStateSetRegister(&state, kRegisterStackPointer, guard + page - 64);
  threadStateSetRegister(&state, kRegisterFramePointer, reinterpret_cast<uint64_t>(&records[0]));
  int end = 0;
  EXPECT_EQ(walk(state, 16, &end), (std::vector<uint64_t>{0x400000, 0x500000, 0x600000}));
  EXPECT_EQ(end, kFrameNoFrames);
  munmap(region, 2 * page);
}
