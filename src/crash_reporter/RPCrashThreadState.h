#pragma once
// The registers of one thread at crash time, in one fixed record for the
// layouts reports carry: 64-bit ARM, 32-bit ARM and x86-64. Register numbers
// are this record's own (0 is always the instruction pointer, 1 the frame
// pointer, 2 the stack pointer); DWARF numbers map both ways.
//
// The record is filled from a signal's machine context, from a thread
// stopped with RPCrashThreadStopper.h, or from the calling thread through
// rpcrash_thread_capture.

#include <cstddef>
#include <cstdint>

namespace rpcrash {

enum class RegisterLayout : uint8_t { None, ARM64, ARM32, X86_64 };

inline constexpr uint32_t kRegisterInstructionPointer = 0;
inline constexpr uint32_t kRegisterFramePointer = 1;
inline constexpr uint32_t kRegisterStackPointer = 2;
inline constexpr size_t kMaxRegisters = 34;

inline constexpr uint32_t kStackGrowsUp = 1;
inline constexpr uint32_t kStackGrowsDown = 2;

struct ThreadState {
  uint32_t stackDirection = kStackGrowsDown;
  // 8 for 64-bit state, 4 for 32-bit state.
  uint64_t generalRegisterSize = 0;
  // Bit n set when register n holds a value.
  uint64_t validMask = 0;
  // The state's flavour and count in Mach numbers, as a report names them.
  uint32_t flavor = 0;
  uint32_t count = 0;
  RegisterLayout layout = RegisterLayout::None;
  // Indexed by register number; 32-bit values are zero-extended.
  uint64_t registers[kMaxRegisters] = {};
};

// The registers of a 64-bit ARM machine context (x0 to x30, sp, pc,
// pstate), filled from the kernel's context on such a machine or by hand.
struct AArch64Context {
  uint64_t x[31];
  uint64_t sp;
  uint64_t pc;
  uint64_t pstate;
};

// An empty state for a Mach CPU type (ARM64, ARM, x86-64); kNotSupported
// for any other.
int threadStateInit(ThreadState* state, uint64_t cpuType) noexcept;
// From the third argument of an SA_SIGINFO handler on this machine: every
// register valid.
void threadStateFromMachineContext(ThreadState* state, const void* userContext) noexcept;
void threadStateFromAArch64Context(ThreadState* state, const AArch64Context& context) noexcept;

bool threadStateHasRegister(const ThreadState& state, uint32_t number) noexcept;
// Callers pass only numbers below the register count.
uint64_t threadStateGetRegister(const ThreadState& state, uint32_t number) noexcept;
void threadStateSetRegister(ThreadState* state, uint32_t number, uint64_t value) noexcept;
void threadStateClearRegister(ThreadState* state, uint32_t number) noexcept;
void threadStateClearAllRegisters(ThreadState* state) noexcept;
// Keeps only the registers a call preserves.
void threadStateClearVolatileRegisters(ThreadState* state) noexcept;
size_t threadStateRegisterCount(const ThreadState& state) noexcept;
// Null for a number past the count.
const char* threadStateRegisterName(const ThreadState& state, uint32_t number) noexcept;
bool threadStateDwarfNumber(const ThreadState& state, uint32_t number, uint64_t* dwarf) noexcept;
bool threadStateRegisterForDwarf(const ThreadState& state, uint64_t dwarf, uint32_t* number) noexcept;

}  // namespace rpcrash

using rpcrash_capture_callback = int (*)(rpcrash::ThreadState* state, void* context);

// Captures the calling thread's registers as they are at the call and calls
// `callback` with them; answers the callback's answer. The state shows the
// caller as the first frame: pc is the return address into the caller, sp
// and fp are the caller's. Written in assembly so that nothing is disturbed
// before it is recorded (x86-64; 64-bit ARM when built there).
extern "C" int rpcrash_thread_capture(rpcrash_capture_callback callback, void* context);
