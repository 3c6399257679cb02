#include "support/ReferencePicture.h"

#include <cstdlib>
#include <filesystem>

namespace servicestest {

std::string compareWithReference(const plat::Image& picture, const std::string& name, bool& wrote) {
  const std::string reference = std::string(ZELVO_FIXTURES_DIR) + "/services/" + name;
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
  if (difference <= 8) return {};
  const std::string got = std::string(ZELVO_BINARY_DIR) + "/" + name;
  picture.writePNG(got);
  return "differs by " + std::to_string(difference) + ": compare " + got + " with " + reference;
}

}  // namespace servicestest
