#pragma once
// Test data from outside the project, kept beside the repository in
// ../shared/testdata (or where $ZELVO_TESTDATA_DIR points). A test that
// needs it and finds it absent is skipped with the reason, except where CI
// is set (CI=true): there it fails, so a run that lost the data cannot pass
// as a run that checked it.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The directory under the shared test data, or nullopt when it is absent.
std::optional<std::filesystem::path> sharedTestData(std::string_view subdirectory);

// The file's bytes.
std::string readFileBytes(const std::filesystem::path& path);

// True where CI is set to anything but "", "0", "false" or "no".
bool sharedTestDataRequired();

inline constexpr const char* kJsonSuiteAbsent =
    "the public JSON test suite is not in ../shared/testdata (or $ZELVO_TESTDATA_DIR)";

// Ends the calling test for absent shared data: skipped with `reason`, or
// failed where sharedTestDataRequired().
#define SKIP_OR_FAIL_WITHOUT_SHARED_TEST_DATA(reason)                                         \
  do {                                                                                        \
    if (sharedTestDataRequired()) FAIL() << (reason) << "; it must be there where CI is set"; \
    GTEST_SKIP() << (reason);                                                                 \
  } while (false)
