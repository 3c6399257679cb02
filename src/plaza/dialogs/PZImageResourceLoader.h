#pragma once
// PZImageResourceLoader: the client's images from the bytes compiled into
// the program, at the screen's scale, unless the host program's resource
// bundle (PZSettings::resourceBundleName) has an image of the same name.
// Keeps no state and decodes on every call; the bytes are only read (the
// decoder gets a transient copy), never kept or freed.

#include <cstddef>
#include <string_view>

#include "graphics/Image.h"

class PZImageResourceLoader {
 public:
  PZImageResourceLoader() = delete;

  // The image the bytes hold, at the scale; null when they hold none.
  static plat::Image loadImageFromBytes(const unsigned char* bytes, size_t length, double scale);
  // The retina bytes at scale 2 on a screen of exactly two pixels a point
  // (PZUtility::isRetinaDisplay) when there are any; else the plain bytes
  // at scale 1. The retina length plays no part in the choice.
  static plat::Image imageFromBytes(const unsigned char* bytes, size_t length, const unsigned char* retinaBytes,
                                    size_t retinaLength);
  // "<resource bundle>.bundle/<name>" from the main bundle when the
  // settings name a resource bundle and it has that image; otherwise
  // imageFromBytes.
  static plat::Image imageNamed(std::string_view name, const unsigned char* bytes, size_t length,
                                const unsigned char* retinaBytes, size_t retinaLength);
};
