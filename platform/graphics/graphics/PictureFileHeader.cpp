#include "graphics/PictureFileHeader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace plat {

namespace {

// Reads exactly `n` bytes at `offset`; false on a short read or an error.
bool readAt(int fd, uint64_t offset, uint8_t* out, size_t n) {
  size_t got = 0;
  while (got < n) {
    const ssize_t r = pread(fd, out + got, n - got, off_t(offset + got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    got += size_t(r);
  }
  return true;
}

uint32_t headerBigEndian32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
uint16_t bigEndian16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

std::optional<Image::PixelSize> sizeOf(int64_t width, int64_t height) {
  if (width < 1 || height < 1) return std::nullopt;
  return Image::PixelSize{width, height};
}

std::optional<Image::PixelSize> pngSize(const uint8_t (&head)[24]) {
  static const uint8_t signature[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (std::memcmp(head, signature, 8) != 0) return std::nullopt;
  // The first chunk is the 13-byte IHDR; its sides fit 31 bits.
  if (headerBigEndian32(head + 8) != 13 || std::memcmp(head + 12, "IHDR", 4) != 0) return std::nullopt;
  const uint32_t width = headerBigEndian32(head + 16), height = headerBigEndian32(head + 20);
  if (width > 0x7FFFFFFFu || height > 0x7FFFFFFFu) return std::nullopt;
  return sizeOf(width, height);
}

// A start-of-frame marker: every SOFn but DHT (C4), JPG (C8) and DAC (CC).
bool isFrameMarker(uint8_t marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

std::optional<Image::PixelSize> jpegSize(int fd) {
  uint64_t offset = 2;  // past the start of image
  for (int segment = 0; segment < kLargestSegmentsBeforeFrame; ++segment) {
    // A marker, its length and, for a frame header, precision and sides.
    uint8_t head[9];
    if (!readAt(fd, offset, head, 4) || head[0] != 0xFF) return std::nullopt;
    const uint8_t marker = head[1];
    const uint16_t length = bigEndian16(head + 2);
    // Only segments with a length may come before the frame header; a fill
    // byte, a second start, a scan or an end before it is no picture.
    if (marker == 0xFF || marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xDA) || length < 2)
      return std::nullopt;
    if (isFrameMarker(marker)) {
      if (length < 8 || !readAt(fd, offset + 4, head + 4, 5)) return std::nullopt;
      return sizeOf(bigEndian16(head + 7), bigEndian16(head + 5));
    }
    offset += 2 + uint64_t(length);
  }
  return std::nullopt;
}

}  // namespace

std::optional<Image::PixelSize> pictureFilePixelSize(int fd) {
  uint8_t head[24];
  if (!readAt(fd, 0, head, 2)) return std::nullopt;
  if (head[0] == 0xFF && head[1] == 0xD8) return jpegSize(fd);
  if (!readAt(fd, 0, head, sizeof head)) return std::nullopt;
  return pngSize(head);
}

std::optional<Image::PixelSize> pictureFilePixelSize(const std::string& path) {
  // Opened without waiting, so that a pipe put in the picture's place holds
  // nothing up; then only a regular file is read.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  std::optional<Image::PixelSize> size;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) size = pictureFilePixelSize(fd);
  close(fd);
  return size;
}

}  // namespace plat
