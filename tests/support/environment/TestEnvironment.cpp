// Linked into every test program: what it and the programs it starts find
// of the machine around them.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Service discovery stays on this machine: no test announces itself
// beyond loopback through the Avahi daemon unless ZELVO_TEST_AVAHI=1 asks
// for it. Set before main, so the programs a test starts inherit it.
[[maybe_unused]] const bool kDiscoveryStaysLocal = [] {
  const char* avahi = std::getenv("ZELVO_TEST_AVAHI");
  if (avahi && std::strcmp(avahi, "1") == 0) return false;
  return setenv("ZELVO_DISCOVERY", "local", 1) == 0;
}();

// CTest runs a suite's tests in one process: a run whose every test was
// skipped says so in a line of its own, which marks the entry skipped. A
// run where a test passed or failed never prints it.
class EverySkippedLine : public testing::EmptyTestEventListener {
  void OnTestProgramEnd(const testing::UnitTest& unit) override {
    // Passed(): no test failed, nor anything outside the tests.
    if (unit.skipped_test_count() > 0 && unit.successful_test_count() == 0 && unit.Passed()) {
      std::printf("zelvo-tests: every test of the run was skipped\n");
      std::fflush(stdout);
    }
  }
};

[[maybe_unused]] const bool kSkipsAreSaid = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new EverySkippedLine);
  return true;
}();

}  // namespace
