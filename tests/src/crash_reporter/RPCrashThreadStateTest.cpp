/*
 * Checks the register tables for three CPU types and the filling of a ThreadState from machine
 * contexts. Registers are addressed by index, with 0 the instruction pointer, 1 the frame pointer
 * and 2 the stack pointer. Bit n of validMask says whether register n holds a value: it is empty
 * after threadStateInit, grows as registers are set and shrinks when volatile ones are cleared.
 */
#include "crash_reporter/RPCrashThreadState.h"

#include <gtest/gtest.h>
#include <ucontext.h>

#include <string>

#include "crash_reporter/RPCrashAsyncResult.h"
#include "sys/DarwinNumbers.h"

using namespace rpcrash;

TEST(RPCrashThreadStateTest, LayoutsByCPUType) {
  // The number of named registers and the state's own count are separate values: ARM64 has 34 and
  // 68, x86_64 has 18 and 42.
  struct Case {
    uint64_t cpuType;
    size_t count;
    uint64_t size;
    uint32_t flavor;
    uint32_t stateCount;
    const char* names[3];  // 0, 1 and the last register
  };
  const Case cases[] = {
      {plat::darwin::kCpuTypeARM64, 34, 8, 6, 68, {"pc", "fp", "cpsr"}},
      {plat::darwin::kCpuTypeARM, 17, 4, 9, 17, {"pc", "r7", "cpsr"}},
      {plat::darwin::kCpuTypeX86_64, 18, 8, 4, 42, {"rip", "rbp", "rflags"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.names[1]);
    ThreadState state;
    ASSERT_EQ(threadStateInit(&state, c.cpuType), kOK);
    EXPECT_EQ(threadStateRegisterCount(state), c.count);
    EXPECT_EQ(state.generalRegisterSize, c.size);
    EXPECT_EQ(state.flavor, c.flavor);
    EXPECT_EQ(state.count, c.stateCount);
    EXPECT_EQ(state.stackDirection, kStackGrowsDown);
    EXPECT_EQ(state.validMask, 0u);
    EXPECT_STREQ(threadStateRegisterName(state, 0), c.names[0]);
    EXPECT_STREQ(threadStateRegisterName(state, 1), c.names[1]);
    EXPECT_STREQ(threadStateRegisterName(state, static_cast<uint32_t>(c.count - 1)), c.names[2]);
    // The index just past the last register has no name and gives null.
    EXPECT_EQ(threadStateRegisterName(state, static_cast<uint32_t>(c.count)), nullptr);
  }
  ThreadState state;
  EXPECT_EQ(threadStateInit(&state, plat::darwin::kCpuTypePowerPC), kNotSupported);
}

// Register indexes differ from DWARF numbers. On ARM64, x0 to x28 sit at indexes 3 to 31, so index
// 31 maps to DWARF 28, while fp, sp and lr at 1, 2 and 32 map to 29, 31 and 30.
TEST(RPCrashThreadStateTest, DwarfNumbersMapBothWays) {
  struct Case {
    uint64_t cpuType;
    std::vector<std::pair<uint32_t, uint64_t>> known;  // register, DWARF number
    // Registers that must report no DWARF number, such as pc and cpsr on ARM64.
    std::vector<uint32_t> without;
  };
  const Case cases[] = {
      {plat::darwin::kCpuTypeARM64, {{1, 29}, {32, 30}, {2, 31}, {3, 0}, {31, 28}}, {0, 33}},
      {plat::darwin::kCpuTypeARM, {{1, 7}, {0, 15}, {2, 13}, {15, 14}, {10, 8}, {9, 6}}, {16}},
      {plat::darwin::kCpuTypeX86_64, {{0, 16}, {1, 6}, {2, 7}, {3, 0}, {4, 3}, {6, 1}, {16, 15}, {17, 49}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cpuType);
    ThreadState state;
    ASSERT_EQ(threadStateInit(&state, c.cpuType), kOK);
    for (const auto& [number, dwarf] : c.known) {
      uint64_t found = 0;
      ASSERT_TRUE(threadStateDwarfNumber(state, number, &found)) << number;
      EXPECT_EQ(found, dwarf) << number;
    }
    for (const uint32_t number : c.without) {
      uint64_t found = 0;
      EXPECT_FALSE(threadStateDwarfNumber(state, number, &found)) << number;
    }
    // Every DWARF number leads back to its register.
    for (uint32_t n = 0; n < threadStateRegisterCount(state); ++n) {
      uint64_t dwarf = 0;
      if (!threadStateDwarfNumber(state, n, &dwarf)) continue;
      // 99 is no register index here, so a lookup that returns true without storing a result fails
      // the comparison.
      uint32_t back = 99;
      ASSERT_TRUE(threadStateRegisterForDwarf(state, dwarf, &back));
      EXPECT_EQ(back, n);
    }
    uint32_t none = 0;
    EXPECT_FALSE(threadStateRegisterForDwarf(state, 1000, &none));
  }
}

TEST(RPCrashThreadStateTest, AnARM64ContextFillsEveryRegisterInOrder) {
  AArch64Context context = {};
  // Each register gets a different value, so a wrong slot shows up: x29 holds 0x101D and must come
  // back at index 1.
  for (int i = 0; i < 31; ++i) context.x[i] = 0x1000 + static_cast<uint64_t>(i);
  context.sp = 0x7000;
  context.pc = 0x8000;
  context.pstate = 0x6000'0000;
  ThreadState state;
  threadStateFromAArch64Context(&state, context);
  EXPECT_EQ(threadStateRegisterCount(state), 34u);
  // All 34 low bits are set. The 64-bit operand is needed because the shift goes past the width of
  // an int.
  EXPECT_EQ(state.validMask, (uint64_t{1} << 34) - 1);
  EXPECT_EQ(threadStateGetRegister(state, 0), 0x8000u);
  EXPECT_EQ(threadStateGetRegister(state, 1), 0x1000u + 29);  // fp is x29
  EXPECT_EQ(threadStateGetRegister(state, 2), 0x7000u);
  EXPECT_EQ(threadStateGetRegister(state, 3), 0x1000u);  // x0
  EXPECT_EQ(threadStateGetRegister(state, 31), 0x1000u + 28);
  EXPECT_EQ(threadStateGetRegister(state, 32), 0x1000u + 30);  // lr
  EXPECT_EQ(threadStateGetRegister(state, 33), 0x6000'0000u);
}

TEST(RPCrashThreadStateTest, ClearingVolatileRegistersKeepsTheCalleeSavedOnes) {
  struct Case {
    uint64_t cpuType;
    // Indexes, not architectural numbers: on ARM64, 22 to 31 are x19 to x28; on ARM, 7 is r4 and
    // 11, which is missing here, is r9; on x86_64, 13 to 16 are r12 to r15.
    std::vector<uint32_t> kept;
  };
  const Case cases[] = {
      {plat::darwin::kCpuTypeARM64, {22, 23, 24, 25, 26, 27, 28, 29, 30, 31}},
      {plat::darwin::kCpuTypeARM, {1, 7, 8, 9, 10, 12, 13}},
      {plat::darwin::kCpuTypeX86_64, {1, 4, 13, 14, 15, 16}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cpuType);
    ThreadState state;
    ASSERT_EQ(threadStateInit(&state, c.cpuType), kOK);
    const auto count = static_cast<uint32_t>(threadStateRegisterCount(state));
    // Bit 32 is set in each value to show truncation: a 4-byte state keeps only n, so register 7
    // reads back as 7, while an 8-byte state keeps the whole value.
    for (uint32_t n = 0; n < count; ++n) threadStateSetRegister(&state, n, 0x1'0000'0000 + n);
    threadStateClearVolatileRegisters(&state);
    uint64_t expected = 0;
    for (const uint32_t n : c.kept) expected |= uint64_t{1} << n;
    // Comparing the whole mask also proves that the registers outside the kept list became
    // invalid.
    EXPECT_EQ(state.validMask, expected);
    for (const uint32_t n : c.kept) {
      // 32-bit state keeps 32-bit values.
      const uint64_t value = state.generalRegisterSize == 4 ? n : 0x1'0000'0000 + n;
      EXPECT_EQ(threadStateGetRegister(state, n), value) << n;
    }
  }
}

TEST(RPCrashThreadStateTest, AMachineContextGivesTheX86_64Registers) {
  ucontext_t context = {};
  // Each slot holds 0x100 plus its own index, so a value read back tells which gregs entry it came
  // from.
  for (int i = 0; i < NGREG; ++i) context.uc_mcontext.gregs[i] = 0x100 + i;
  ThreadState state;
  // No threadStateInit comes first: this call sets the layout as well as the registers.
  threadStateFromMachineContext(&state, &context);
  EXPECT_EQ(state.layout, RegisterLayout::X86_64);
  EXPECT_EQ(state.validMask, (uint64_t{1} << 18) - 1);
  EXPECT_EQ(threadStateGetRegister(state, 0), 0x100u + REG_RIP);
  EXPECT_EQ(threadStateGetRegister(state, 1), 0x100u + REG_RBP);
  EXPECT_EQ(threadStateGetRegister(state, 2), 0x100u + REG_RSP);
  EXPECT_EQ(threadStateGetRegister(state, 4), 0x100u + REG_RBX);
  EXPECT_EQ(threadStateGetRegister(state, 17), 0x100u + REG_EFL);
}
