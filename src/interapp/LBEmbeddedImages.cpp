/*
 * Finds a picture compiled into the program by file name and makes an image of it, choosing the
 * "@2x" variant when the main screen's scale is exactly 2. Images are kept by the file chosen, so
 * later calls return the one already made. An unknown name gives an empty image.
 */
#include "interapp/LBEmbeddedImages.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "interapp/internal/LBEmbeddedFile.h"
#include "ui/UIScreen.h"

namespace {

const LBEmbeddedFile* fileNamed(std::string_view name) {
  for (size_t i = 0; i < kLBEmbeddedFiles_count; ++i)
    if (name == kLBEmbeddedFiles[i].name) return &kLBEmbeddedFiles[i];
  return nullptr;
}

}  // namespace

plat::Image LBEmbeddedImageNamed(const char* name) {
  if (!name) return {};
  const std::string_view file(name);
  const auto dot = file.rfind('.');
  // The extension is needed to place the "@2x", and a name that already holds "@" is refused, so
  // variants are reached only through their base name.
  if (dot == std::string_view::npos || file.find('@') != std::string_view::npos) return {};
  const LBEmbeddedFile* single = fileNamed(file);
  if (!single) return {};
  const std::string doubleName = std::string(file.substr(0, dot)).append("@2x").append(file.substr(dot));
  const LBEmbeddedFile* twice = fileNamed(doubleName);
  const bool useDouble = twice && plat::UIScreen::mainScreen().scale() == 2.0;
  const LBEmbeddedFile* chosen = useDouble ? twice : single;

  // Each picture is made once; a process whose screen scale changes (tests)
  // keeps both variants.
  static std::map<const LBEmbeddedFile*, plat::Image> made;
  // A new entry starts out null, and one that stays null is tried again on the next call.
  auto& image = made[chosen];
  if (image.isNull())
    image = plat::Image::fromPNGData(std::vector<uint8_t>(chosen->bytes, chosen->bytes + chosen->size),
                                     useDouble ? 2.0 : 1.0);
  return image;
}
