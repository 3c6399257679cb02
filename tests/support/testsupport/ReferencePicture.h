#pragma once
// Compares a rendered picture with a committed reference under
// tests/fixtures/ (a path such as "services/alert.png") within a small
// per-pixel tolerance. With ZELVO_UPDATE_REFERENCES set (by
// scripts/update-references only) it writes the reference instead. For
// test programs that draw (they link the graphics layer).

#include <cstdlib>
#include <filesystem>
#include <string>

#include "graphics/Image.h"

namespace testsupport {

// An empty string when the picture matches, else what went wrong (the
// picture is then written beside the build for comparison); `wrote` is set
// when the reference was written.
inline std::string compareWithReference(const plat::Image& picture, const std::string& path, bool& wrote) {
  const std::string reference = std::string(ZELVO_FIXTURES_DIR) + "/" + path;
  wrote = false;
  if (std::getenv("ZELVO_UPDATE_REFERENCES")) {
    std::filesystem::create_directories(std::filesystem::path(reference).parent_path());
    if (!picture.writePNG(reference)) return std::string("cannot write ").append(reference);
    wrote = true;
    return {};
  }
  const plat::Image expected = plat::Image::fromFile(reference, picture.scale());
  if (expected.isNull()) return reference + " is missing: run scripts/update-references";
  const int difference = plat::largestDifference(picture, expected);
  if (difference <= 8) return {};
  const std::string got = std::string(ZELVO_BINARY_DIR) + "/" + std::filesystem::path(path).filename().string();
  picture.writePNG(got);
  return std::string("differs by ")
      .append(std::to_string(difference))
      .append(": compare ")
      .append(got)
      .append(" with ")
      .append(reference);
}

}  // namespace testsupport
