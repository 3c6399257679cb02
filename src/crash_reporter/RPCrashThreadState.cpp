/*
 * Holds the registers of three CPU layouts in one form, driven by a table that gives each layout
 * its order, names, DWARF numbers and preserved registers. A register number here is a position in
 * that order, and bit n of validMask tells whether register n has a known value. States are filled
 * from a signal context, from an AArch64 context or by the capture routine at the end, whose block
 * rpcrash_thread_capture_finish turns into a state before calling the callback. The accessors look
 * the layout up again on each call, so the layout must be set before registers are stored by
 * number.
 */
#include "crash_reporter/RPCrashThreadState.h"

#include <ucontext.h>

#include <initializer_list>

#include "crash_reporter/RPCrashAsyncResult.h"
#include "sys/DarwinNumbers.h"

namespace rpcrash {

namespace {

// The two arrays need `count` entries each, in the same order, because one register number indexes
// both. The preserved mask uses these numbers too, not DWARF numbers.
struct Layout {
  RegisterLayout layout;
  size_t count;
  uint64_t generalRegisterSize;
  uint32_t flavor;
  uint32_t stateCount;
  const char* const* names;
  // DWARF number of each register, or -1.
  const int* dwarf;
  // Mask of the registers a call preserves.
  uint64_t calleeSaved;
};

constexpr const char* kARM64Names[] = {
    "pc",  "fp",  "sp",  "x0",  "x1",  "x2",  "x3",  "x4",  "x5",  "x6",  "x7",  "x8",  "x9",  "x10", "x11", "x12", "x13",
    "x14", "x15", "x16", "x17", "x18", "x19", "x20", "x21", "x22", "x23", "x24", "x25", "x26", "x27", "x28", "lr",  "cpsr"};
// From x0 to x28 the index is the DWARF number plus 3, so x19 sits at 22. The frame pointer (29),
// stack pointer (31) and link register (30) break that run, and pc and cpsr have no number here.
constexpr int kARM64Dwarf[] = {-1, 29, 31, 0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13,
                               14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 30, -1};

constexpr const char* kARM32Names[] = {"pc", "r7", "sp", "r0",  "r1",  "r2",  "r3", "r4",  "r5",
                                       "r6", "r8", "r9", "r10", "r11", "r12", "lr", "cpsr"};
// r7 is at index 1, as the frame pointer, so the run from r0 skips it: r6 is at index 9 and r8 at
// 10.
constexpr int kARM32Dwarf[] = {15, 7, 13, 0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 14, -1};

constexpr const char* kX86_64Names[] = {"rip", "rbp", "rsp", "rax", "rbx", "rcx", "rdx", "rdi", "rsi",
                                        "r8",  "r9",  "r10", "r11", "r12", "r13", "r14", "r15", "rflags"};
// x86-64 DWARF numbering does not follow this register order: rbx is at index 4 but has number 3,
// and rdx is at 6 with number 1.
constexpr int kX86_64Dwarf[] = {16, 6, 7, 0, 3, 2, 1, 5, 4, 8, 9, 10, 11, 12, 13, 14, 15, 49};

// Builds a mask from register numbers: {4, 1} gives 0x12. The 64-bit one matters because ARM64
// numbers go past 31.
constexpr uint64_t bits(std::initializer_list<int> numbers) {
  uint64_t mask = 0;
  for (int n : numbers) mask |= uint64_t{1} << n;
  return mask;
}

// The masks read through the name arrays: ARM64 bits 22 to 31 are x19 to x28, and the ARM32 bits
// are r4, r5, r6, r7, r8, r10 and r11.
constexpr Layout kLayouts[] = {
    {RegisterLayout::ARM64, 34, 8, 6, 68, kARM64Names, kARM64Dwarf,
     bits({22, 23, 24, 25, 26, 27, 28, 29, 30, 31})},
    {RegisterLayout::ARM32, 17, 4, 9, 17, kARM32Names, kARM32Dwarf, bits({7, 8, 9, 1, 10, 12, 13})},
    // rbx, rbp, r12 to r15.
    {RegisterLayout::X86_64, 18, 8, 4, 42, kX86_64Names, kX86_64Dwarf, bits({4, 1, 13, 14, 15, 16})},
};

// Null means the state's layout is not in the table. The public accessors treat that as a state
// with no registers.
const Layout* layoutOf(const ThreadState& state) noexcept {
  for (const Layout& layout : kLayouts) {
    if (layout.layout == state.layout) return &layout;
  }
  return nullptr;
}

// Resets the whole state, so no value from earlier use survives. The looked-up layout is used
// without a null test, so `kind` must be one that the table holds.
void initLayout(ThreadState* state, RegisterLayout kind) noexcept {
  *state = ThreadState{};
  state->layout = kind;
  const Layout* layout = layoutOf(*state);
  state->generalRegisterSize = layout->generalRegisterSize;
  state->flavor = layout->flavor;
  state->count = layout->stateCount;
}

uint64_t allValid(const ThreadState& state) noexcept {
  const size_t count = threadStateRegisterCount(state);
  // 18 registers give 0x3FFFF. The branch exists because shifting a 64-bit value by 64 is
  // undefined.
  return count >= 64 ? ~uint64_t{0} : (uint64_t{1} << count) - 1;
}

}  // namespace

// Picks the layout only and leaves the registers to the caller. An unsupported CPU type returns
// before `*state` is touched.
int threadStateInit(ThreadState* state, uint64_t cpuType) noexcept {
  switch (cpuType) {
    case plat::darwin::kCpuTypeARM64: initLayout(state, RegisterLayout::ARM64); return kOK;
    case plat::darwin::kCpuTypeARM: initLayout(state, RegisterLayout::ARM32); return kOK;
    case plat::darwin::kCpuTypeX86_64: initLayout(state, RegisterLayout::X86_64); return kOK;
    default: return kNotSupported;
  }
}

void threadStateFromAArch64Context(ThreadState* state, const AArch64Context& context) noexcept {
  initLayout(state, RegisterLayout::ARM64);
  state->registers[0] = context.pc;
  state->registers[1] = context.x[29];
  state->registers[2] = context.sp;
  // x0 to x28 land in 3 to 31; x29 and x30 go to slots 1 and 32 instead.
  for (int i = 0; i <= 28; ++i) state->registers[3 + i] = context.x[i];
  state->registers[32] = context.x[30];
  state->registers[33] = static_cast<uint32_t>(context.pstate);
  state->validMask = allValid(*state);
}

void threadStateFromMachineContext(ThreadState* state, const void* userContext) noexcept {
  const auto* uc = static_cast<const ucontext_t*>(userContext);
#if defined(__x86_64__)
  initLayout(state, RegisterLayout::X86_64);
  const greg_t* g = uc->uc_mcontext.gregs;
  // The context numbers its registers differently, so this list must stay in step with the x86-64
  // name array: entry i supplies register i.
  const int order[] = {REG_RIP, REG_RBP, REG_RSP, REG_RAX, REG_RBX, REG_RCX, REG_RDX, REG_RDI, REG_RSI,
                       REG_R8,  REG_R9,  REG_R10, REG_R11, REG_R12, REG_R13, REG_R14, REG_R15, REG_EFL};
  for (size_t i = 0; i < sizeof order / sizeof order[0]; ++i) state->registers[i] = static_cast<uint64_t>(g[order[i]]);
  state->validMask = allValid(*state);
#elif defined(__aarch64__)
  AArch64Context context;
  for (int i = 0; i < 31; ++i) context.x[i] = uc->uc_mcontext.regs[i];
  context.sp = uc->uc_mcontext.sp;
  context.pc = uc->uc_mcontext.pc;
  context.pstate = uc->uc_mcontext.pstate;
  threadStateFromAArch64Context(state, context);
#else
#error "no machine context conversion for this architecture"
#endif
}

bool threadStateHasRegister(const ThreadState& state, uint32_t number) noexcept {
  // The range test comes first because a shift by 64 or more is undefined.
  return number < 64 && (state.validMask & (uint64_t{1} << number)) != 0;
}

// Does not consult the valid mask: a cleared register reads as 0, just like one that truly holds
// 0. threadStateHasRegister tells them apart.
uint64_t threadStateGetRegister(const ThreadState& state, uint32_t number) noexcept {
  return number < kMaxRegisters ? state.registers[number] : 0;
}

void threadStateSetRegister(ThreadState* state, uint32_t number, uint64_t value) noexcept {
  if (number >= threadStateRegisterCount(*state)) return;
  // Registers of 4 bytes keep only the low half, so 0x100000010 is stored as 0x10.
  state->registers[number] = state->generalRegisterSize == 4 ? static_cast<uint32_t>(value) : value;
  state->validMask |= uint64_t{1} << number;
}

void threadStateClearRegister(ThreadState* state, uint32_t number) noexcept {
  if (number >= kMaxRegisters) return;
  state->registers[number] = 0;
  state->validMask &= ~(uint64_t{1} << number);
}

void threadStateClearAllRegisters(ThreadState* state) noexcept {
  for (uint64_t& value : state->registers) value = 0;
  state->validMask = 0;
}

// The program counter and stack pointer are in none of the preserved masks, so they are cleared as
// well and must be set again by a caller that needs them. With an unknown layout nothing is kept.
void threadStateClearVolatileRegisters(ThreadState* state) noexcept {
  const Layout* layout = layoutOf(*state);
  const uint64_t keep = layout != nullptr ? layout->calleeSaved : 0;
  for (uint32_t n = 0; n < kMaxRegisters; ++n) {
    if ((keep & (uint64_t{1} << n)) == 0) threadStateClearRegister(state, n);
  }
}

size_t threadStateRegisterCount(const ThreadState& state) noexcept {
  const Layout* layout = layoutOf(state);
  return layout != nullptr ? layout->count : 0;
}

const char* threadStateRegisterName(const ThreadState& state, uint32_t number) noexcept {
  const Layout* layout = layoutOf(state);
  return layout != nullptr && number < layout->count ? layout->names[number] : nullptr;
}

// On false `*dwarf` is left unwritten, which covers registers marked -1 as well as numbers out of
// range.
bool threadStateDwarfNumber(const ThreadState& state, uint32_t number, uint64_t* dwarf) noexcept {
  const Layout* layout = layoutOf(state);
  if (layout == nullptr || number >= layout->count || layout->dwarf[number] < 0) return false;
  *dwarf = static_cast<uint64_t>(layout->dwarf[number]);
  return true;
}

bool threadStateRegisterForDwarf(const ThreadState& state, uint64_t dwarf, uint32_t* number) noexcept {
  const Layout* layout = layoutOf(state);
  if (layout == nullptr) return false;
  for (uint32_t n = 0; n < layout->count; ++n) {
    // The sign test must precede the cast, since -1 would become the largest 64-bit value and
    // could match a DWARF number of that size. On x86-64, DWARF number 6 finds index 1, rbp.
    if (layout->dwarf[n] >= 0 && static_cast<uint64_t>(layout->dwarf[n]) == dwarf) {
      *number = n;
      return true;
    }
  }
  return false;
}

}  // namespace rpcrash

// Called by the capture routine with the registers it recorded, in register
// number order.
extern "C" int rpcrash_thread_capture_finish(const uint64_t* recorded, rpcrash_capture_callback callback,
                                             void* context) {
  // Lives on this frame, so the pointer given to the callback is good only during the call.
  rpcrash::ThreadState state;
#if defined(__x86_64__)
  rpcrash::threadStateInit(&state, plat::darwin::kCpuTypeX86_64);
  // The routine's block holds 18 eight-byte slots in name order, so rax, number 3, is stored at
  // offset 24 and the flags at 136. A change to the order needs the same change in the assembly
  // offsets.
  for (size_t i = 0; i < 18; ++i) state.registers[i] = recorded[i];
  state.validMask = (uint64_t{1} << 18) - 1;
#elif defined(__aarch64__)
  rpcrash::AArch64Context machine;
  // This block has its own order: x0 to x30, then sp at offset 248 and pc at 256. Entry 30 is the
  // lr loaded from the caller's frame record, so x29 must point to a valid record when the routine
  // is entered.
  for (int i = 0; i < 31; ++i) machine.x[i] = recorded[i];
  machine.sp = recorded[31];
  machine.pc = recorded[32];
  // The routine records no flags on this architecture, so the cpsr slot holds zero.
  machine.pstate = 0;
  rpcrash::threadStateFromAArch64Context(&state, machine);
#endif
  // The result stays in the return register while the routine unwinds its frame, so it becomes the
  // routine's own result.
  return callback(&state, context);
}

// The capture routine. On entry the return address is at the top of the
// stack and every register is still the caller's; the flags are saved
// first, before any instruction can change them, then the rest into a block
// on this routine's own stack.
#if defined(__x86_64__)
__asm__(R"(
    .text
    .globl rpcrash_thread_capture
    .type rpcrash_thread_capture, @function
rpcrash_thread_capture:
    .cfi_startproc
    pushfq
    .cfi_adjust_cfa_offset 8
    pushq %rbp
    .cfi_adjust_cfa_offset 8
    .cfi_offset %rbp, -24
    movq %rsp, %rbp
    .cfi_def_cfa_register %rbp
    subq $152, %rsp
    movq %rax, 24(%rsp)
    movq %rbx, 32(%rsp)
    movq %rcx, 40(%rsp)
    movq %rdx, 48(%rsp)
    movq %rdi, 56(%rsp)
    movq %rsi, 64(%rsp)
    movq %r8, 72(%rsp)
    movq %r9, 80(%rsp)
    movq %r10, 88(%rsp)
    movq %r11, 96(%rsp)
    movq %r12, 104(%rsp)
    movq %r13, 112(%rsp)
    movq %r14, 120(%rsp)
    movq %r15, 128(%rsp)
    movq 8(%rbp), %rax
    movq %rax, 136(%rsp)
    movq 0(%rbp), %rax
    movq %rax, 8(%rsp)
    leaq 24(%rbp), %rax
    movq %rax, 16(%rsp)
    movq 16(%rbp), %rax
    movq %rax, 0(%rsp)
    movq %rsi, %rdx
    movq %rdi, %rsi
    movq %rsp, %rdi
    call rpcrash_thread_capture_finish@PLT
    leave
    .cfi_def_cfa %rsp, 16
    addq $8, %rsp
    .cfi_adjust_cfa_offset -8
    ret
    .cfi_endproc
    .size rpcrash_thread_capture, .-rpcrash_thread_capture
)");
#elif defined(__aarch64__)
// x0 to x28 as on entry, fp and lr the caller's (fp is unchanged by the
// call; lr would be the return address, so the caller's saved lr is read
// from its frame), sp the caller's, pc the return address.
__asm__(R"(
    .text
    .globl rpcrash_thread_capture
    .type rpcrash_thread_capture, %function
rpcrash_thread_capture:
    sub sp, sp, #288
    stp x0, x1, [sp, #0]
    stp x2, x3, [sp, #16]
    stp x4, x5, [sp, #32]
    stp x6, x7, [sp, #48]
    stp x8, x9, [sp, #64]
    stp x10, x11, [sp, #80]
    stp x12, x13, [sp, #96]
    stp x14, x15, [sp, #112]
    stp x16, x17, [sp, #128]
    stp x18, x19, [sp, #144]
    stp x20, x21, [sp, #160]
    stp x22, x23, [sp, #176]
    stp x24, x25, [sp, #192]
    stp x26, x27, [sp, #208]
    str x28, [sp, #224]
    str x29, [sp, #232]
    ldr x9, [x29, #8]
    str x9, [sp, #240]
    add x9, sp, #288
    str x9, [sp, #248]
    str x30, [sp, #256]
    stp x29, x30, [sp, #272]
    add x29, sp, #272
    mov x2, x1
    mov x1, x0
    mov x0, sp
    bl rpcrash_thread_capture_finish
    ldp x29, x30, [sp, #272]
    add sp, sp, #288
    ret
    .size rpcrash_thread_capture, .-rpcrash_thread_capture
)");
#endif
