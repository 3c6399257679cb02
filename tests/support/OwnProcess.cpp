#include "testsupport/OwnProcess.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace testsupport {

namespace {

// In the new process: runs the test, and ends it with 0 when nothing
// failed. Such a process reports nothing itself, so its failures are
// gathered and written where the report shows them, its standard error.
[[noreturn]] void runAndEnd(const std::function<void()>& body, const std::function<void()>& cleanUp) {
  ::testing::TestPartResultArray results;
  {
    ::testing::ScopedFakeTestPartResultReporter gather(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &results);
    body();
    if (cleanUp) cleanUp();
  }
  int failures = 0;
  for (int i = 0; i < results.size(); ++i) {
    const ::testing::TestPartResult& result = results.GetTestPartResult(i);
    if (!result.failed()) continue;
    ++failures;
    std::fprintf(stderr, "%s:%d: Failure\n%s\n", result.file_name() ? result.file_name() : "?", result.line_number(),
                 result.message());
  }
  std::fflush(nullptr);
  std::_Exit(failures == 0 ? 0 : 1);
}

}  // namespace

void inProcessOfItsOwn(const std::function<void()>& body, const std::function<void()>& cleanUp) {
  // Started anew (fork and exec), not forked alone: the process running the
  // program whole has threads of earlier tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(runAndEnd(body, cleanUp), ::testing::ExitedWithCode(0), "");
}

}  // namespace testsupport
