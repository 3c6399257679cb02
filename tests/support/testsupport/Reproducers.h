#pragma once
// Inputs that once broke a reader, kept beside its fuzz target in
// fuzz/reproducers/<target>/ for the tests to replay.

#include <filesystem>
#include <string>

namespace testsupport {

inline std::string reproducer(const std::string& target, const std::string& name) {
  // The fixtures live in tests/fixtures of the same tree.
  const std::filesystem::path root = std::filesystem::path(ZELVO_FIXTURES_DIR).parent_path().parent_path();
  return (root / "fuzz" / "reproducers" / target / name).string();
}

}  // namespace testsupport
