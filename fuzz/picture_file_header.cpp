// A picture file's declared size, read from its header alone (PNG's first
// chunk; JPEG segments skipped by their lengths up to the frame header).
// Where the header probe of the whole bytes reads a size too, both agree.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "FuzzSupport.h"
#include "graphics/Image.h"
#include "graphics/PictureFileHeader.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::setUpProcess();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int fd = memfd_create("picture", MFD_CLOEXEC);
  if (fd < 0) return 0;
  size_t written = 0;
  while (written < size) {
    const ssize_t n = write(fd, data + written, size - written);
    if (n <= 0) break;
    written += size_t(n);
  }
  const auto fromFile = plat::pictureFilePixelSize(fd);
  close(fd);
  if (!fromFile) return 0;
  if (fromFile->width < 1 || fromFile->height < 1) std::abort();
  const auto fromBytes = plat::Image::declaredPixelSize(std::vector<uint8_t>(data, data + size));
  if (fromBytes && (fromBytes->width != fromFile->width || fromBytes->height != fromFile->height)) std::abort();
  return 0;
}
