#pragma once
// Test data from outside the project, kept beside the repository in
// ../shared/testdata (or where $ZELVO_TESTDATA_DIR points).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The directory under the shared test data, or nullopt when it is absent.
std::optional<std::filesystem::path> sharedTestData(std::string_view subdirectory);

// The file's bytes.
std::string readFileBytes(const std::filesystem::path& path);
