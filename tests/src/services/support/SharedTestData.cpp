/*
 * Finds the shared test data, reads its files, and decides from the environment whether its
 * absence is a failure.
 */
#include "SharedTestData.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>

std::optional<std::filesystem::path> sharedTestData(std::string_view subdirectory) {
  const char* override = std::getenv("ZELVO_TESTDATA_DIR");
  // A variable that is set but empty counts as unset and falls back to the default place.
  const std::filesystem::path root = override != nullptr && *override != '\0'
                                         ? std::filesystem::path(override)
                                         : std::filesystem::path(ZELVO_RESOURCES_DIR) / ".." / ".." / "shared" / "testdata";
  const std::filesystem::path directory = root / subdirectory;
  std::error_code error;
  // With the error code passed, a path that cannot be examined counts as absent instead of
  // throwing.
  if (!std::filesystem::is_directory(directory, error)) return std::nullopt;
  return directory;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string readFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool sharedTestDataRequired() {
  const char* value = std::getenv("CI");
  if (value == nullptr) return false;
  std::string text(value);
  // Lower-casing makes "False" and "NO" count as off too. The unsigned char parameter matters
  // because std::tolower is undefined for negative values.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return !text.empty() && text != "0" && text != "false" && text != "no";
}
