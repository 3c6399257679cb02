// Declared picture sizes: the header probe of PNG and JPEG bytes, which
// decides whether another app's picture is decoded at all. A size it reads
// must be the size the decoder then makes of the same bytes.
#include <cstdlib>
#include <vector>

#include "FuzzSupport.h"
#include "graphics/Image.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::setUpProcess();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  const auto declared = plat::Image::declaredPixelSize(bytes);
  if (!declared) return 0;
  if (declared->width < 1 || declared->height < 1) std::abort();
  // Only small pictures are decoded, to keep the runs quick (each side
  // bounded first: a PNG declares up to 2^32 - 1 a side).
  constexpr int64_t kLargest = 256 * 256;
  if (declared->width > kLargest || declared->height > kLargest || declared->width * declared->height > kLargest)
    return 0;
  const plat::Image image = plat::Image::fromData(bytes);
  if (!image.isNull() && (image.pixelWidth() != declared->width || image.pixelHeight() != declared->height))
    std::abort();
  return 0;
}
