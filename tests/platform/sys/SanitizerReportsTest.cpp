// The checked tree's sanitizers still watch the program's own globals and
// still say where undefined behaviour happened, though the records of the
// undefined-behaviour checks are kept from the address sanitizer
// (cmake/checked/UndefinedBehaviourRecords.cpp).

#include <gtest/gtest.h>

#include <cstring>

namespace {

char gEightBytes[8];
volatile int gPastTheEnd = 8;
const char kText[] = "four";
volatile int gPastTheText = 5;
volatile int gTooFar = 40;

}  // namespace

TEST(SanitizerReportsDeathTest, OverflowsOfTheProgramsGlobalsAreReported) {
#if !defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "only the checked tree has the address sanitizer";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Through the C library, which only the address sanitizer watches.
  EXPECT_DEATH(std::memset(gEightBytes, 1, gPastTheEnd + 1), "global-buffer-overflow");
  char copy[16];
  EXPECT_DEATH(std::memcpy(copy, kText, gPastTheText + 1), "global-buffer-overflow");
#endif
}

TEST(SanitizerReportsDeathTest, UndefinedBehaviourIsReportedWithItsPlace) {
#if !defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "only the checked tree has the undefined-behaviour sanitizer";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(static_cast<void>(1 << gTooFar),
               "SanitizerReportsTest\\.cpp:[0-9]+:[0-9]+: runtime error: shift exponent 40");
#endif
}
