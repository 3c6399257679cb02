/*
 * Runs in one of two modes, chosen by ZELVO_UPDATE_REFERENCES: write the reference and stop, or
 * load it at the picture's own scale and measure the largest difference.
 */
#include "testsupport/ReferencePicture.h"

#include <cstdlib>
#include <filesystem>

namespace testsupport {

std::string compareWithReference(const plat::Image& picture, const std::string& fixture, bool& wrote) {
  const std::string reference = std::string(ZELVO_FIXTURES_DIR) + "/" + fixture;
  wrote = false;
  if (std::getenv("ZELVO_UPDATE_REFERENCES")) {
    std::filesystem::create_directories(std::filesystem::path(reference).parent_path());
    if (!picture.writePNG(reference)) return "cannot write " + reference;
    wrote = true;
    return {};
  }
  const plat::Image expected = plat::Image::fromFile(reference, picture.scale());
  if (expected.isNull()) return reference + " is missing: run scripts/update-references";
  const int difference = plat::largestDifference(picture, expected);
  // A difference of 8 still passes and 9 fails; above that the picture is saved under the
  // fixture's bare file name, so "a/b.png" lands as "b.png" at the build tree's top.
  if (difference <= 8) return {};
  const std::string got = std::string(ZELVO_BINARY_DIR) + "/" + std::filesystem::path(fixture).filename().string();
  picture.writePNG(got);
  return "differs by " + std::to_string(difference) + ": compare " + got + " with " + reference;
}

}  // namespace testsupport
