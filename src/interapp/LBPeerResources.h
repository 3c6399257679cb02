#pragma once
// Pictures apps serve each other by number: the host numbers and keeps this
// app's own pictures (port and trigger icons) so that records can name them;
// the manager answers other apps' pictures from its caches.
//
// Numbers: the first four bytes of the SHA-1 digest of the picture's raw
// pixels (native 32-bit premultiplied ARGB words, row by row, without row
// padding), read little-endian; 0 and 1 are reserved and become 2 (1 is the
// app icon). Main thread.

#include <cstdint>
#include <map>

#include "graphics/Image.h"

class LBPeer;

class LBPeerResourceHost {
 public:
  // Keeps the picture and gives its number; the same picture (the very
  // pixels, or equal ones) gets the same number.
  uint32_t cacheImage(const plat::Image& image);
  // Drops the kept picture with these pixels, if any.
  void removeCachedImage(const plat::Image& image);
  // The kept picture with a number; null when none.
  plat::Image cachedImage(uint32_t resourceID) const;

  static uint32_t resourceNumber(const plat::Image& image);

 private:
  std::map<uint32_t, plat::Image> images_;
};

class LBPeerResourceManager {
 public:
  static LBPeerResourceManager& sharedManager();
  // The picture `resourceID` of the peer from the caches; null while none
  // was loaded.
  plat::Image imageResourceWithID(uint32_t resourceID, const LBPeer* peer) const;
};

// One of the library's own pictures by file name; null while none is kept.
plat::Image LBEmbeddedImageNamed(const char* name);
