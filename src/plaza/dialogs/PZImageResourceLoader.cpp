/*
 * Finds an image by trying the host's resource bundle first, then the compiled-in bytes that suit
 * the screen.
 */
#include "plaza/dialogs/PZImageResourceLoader.h"

#include <string>
#include <vector>

#include "plaza/core/PZSettings.h"
#include "plaza/core/PZUtility.h"
#include "ui/NamedImage.h"

plat::Image PZImageResourceLoader::loadImageFromBytes(const unsigned char* bytes, size_t length, double scale) {
  // Empty input gives a null image without reaching the decoder.
  if (!bytes || length == 0) return {};
  return plat::Image::fromData(std::vector<uint8_t>(bytes, bytes + length), scale);
}

plat::Image PZImageResourceLoader::imageFromBytes(const unsigned char* bytes, size_t length,
                                                  const unsigned char* retinaBytes, size_t retinaLength) {
  if (PZUtility::isRetinaDisplay() && retinaBytes) return loadImageFromBytes(retinaBytes, retinaLength, 2.0);
  return loadImageFromBytes(bytes, length, 1.0);
}

plat::Image PZImageResourceLoader::imageNamed(std::string_view name, const unsigned char* bytes, size_t length,
                                              const unsigned char* retinaBytes, size_t retinaLength) {
  if (const auto bundleName = PZSettings::resourceBundleName()) {
    // Bundle "Host" and name "images/a.png" make "Host.bundle/images/a.png".
    std::string path = *bundleName;
    path.append(".bundle/").append(name);
    // A bundle without this image is no failure; the search goes on to the compiled-in bytes.
    if (plat::Image image = plat::imageNamed(path)) return image;
  }
  return imageFromBytes(bytes, length, retinaBytes, retinaLength);
}
