/*
 * Keeps the pictures this app serves in a map keyed by a number taken from their pixels, and finds
 * or drops them by that number. Looking up another app's picture or an embedded one gives a null
 * image here.
 */
#include "interapp/LBPeerResources.h"

#include <cstring>
#include <string_view>

#include "sys/Sha1.h"

uint32_t LBPeerResourceHost::resourceNumber(const plat::Image& image) {
  if (image.isNull()) return 2;
  const size_t rowBytes = size_t(image.pixelWidth()) * 4;
  std::string pixels;
  pixels.reserve(rowBytes * size_t(image.pixelHeight()));
  for (int y = 0; y < image.pixelHeight(); ++y) {
    // Takes only the pixels of each row, since padding in bytesPerRow would make equal pictures
    // hash differently.
    pixels.append(reinterpret_cast<const char*>(image.bytes() + size_t(y) * size_t(image.bytesPerRow())), rowBytes);
  }
  const auto digest = plat::sha1(pixels);
  const uint32_t number = uint32_t(digest[0]) | uint32_t(digest[1]) << 8 | uint32_t(digest[2]) << 16 |
                          uint32_t(digest[3]) << 24;
  // A digest that starts 01 00 00 00 reads as 1 and becomes 2.
  return number < 2 ? 2 : number;
}

uint32_t LBPeerResourceHost::cacheImage(const plat::Image& image) {
  for (const auto& [number, kept] : images_) {
    if (kept.bytes() == image.bytes()) return number;
  }
  const uint32_t number = resourceNumber(image);
  images_[number] = image;
  return number;
}

void LBPeerResourceHost::removeCachedImage(const plat::Image& image) {
  if (image.isNull()) return;
  // The key is worked out again from the pixels, so another image object with equal pixels drops
  // the entry too.
  images_.erase(resourceNumber(image));
}

plat::Image LBPeerResourceHost::cachedImage(uint32_t resourceID) const {
  const auto found = images_.find(resourceID);
  return found == images_.end() ? plat::Image() : found->second;
}

LBPeerResourceManager& LBPeerResourceManager::sharedManager() {
  static LBPeerResourceManager manager;
  return manager;
}

plat::Image LBPeerResourceManager::imageResourceWithID(uint32_t, const LBPeer*) const { return plat::Image(); }

plat::Image LBEmbeddedImageNamed(const char*) { return plat::Image(); }
