#pragma once
// This app's pictures as other apps get them: the host numbers and keeps
// the pictures of its ports and triggers, so that records can name them,
// and answers other apps' requests for them (number 1 being the app's icon
// file) with the PNG data in segments sized to the asking peer.
//
// Numbers: the first four bytes of the SHA-1 digest of the picture's raw
// pixels (native 32-bit premultiplied ARGB words, row by row, without row
// padding), read little-endian; 0 and 1 are reserved and become 2 (1 is the
// app icon). Main thread.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "graphics/Image.h"

class LBPeer;
namespace plat {
class Bundle;
}

class LBPeerResourceHost {
 public:
  LBPeerResourceHost();

  // Keeps the picture and gives its number; the same picture (the very
  // pixels, or equal ones) gets the same number.
  uint32_t cacheImage(const plat::Image& image);
  // Drops the kept picture with these pixels, if any.
  void removeCachedImage(const plat::Image& image);
  // The kept picture with a number; null when none.
  plat::Image cachedImage(uint32_t resourceID) const;

  static uint32_t resourceNumber(const plat::Image& image);
  // The number a SHA-1 digest gives: its first four bytes, little-endian,
  // with 0 and 1 (reserved) made 2.
  static uint32_t numberFromDigest(const std::array<uint8_t, 20>& digest);

  // Answers a request of `peer` for picture `resourceID`: its segments in
  // index order, or the "not found" answer (logged) when the number names
  // nothing, or the picture needs more than 255 segments for this peer.
  // Nothing goes to a peer without a resolved Data Bus peer, nor for empty
  // data. Another app asks as often as it likes: the icon file is looked up
  // and read, and a kept picture encoded, once, not at every request.
  void sendResource(uint32_t resourceID, LBPeer* peer);

  // The app's icon file in the bundle: of the candidate names (PNG files
  // at the top whose names begin with "AppIcon"; else the information
  // dictionary's icon lists "CFBundleIcons.CFBundlePrimaryIcon.
  // CFBundleIconFiles", the same under "CFBundleIcons~ipad",
  // "CFBundleIconFiles", "CFBundleIconFile", "CFBundleIcon"; else
  // "Icon@2x.png" or "Icon.png") the largest file found under its name or
  // with "@2x"; empty when none.
  static std::string appIconPath(const plat::Bundle& bundle);

  // Where answers go: LBPeerSendMessage unless a test puts a function of
  // its own in between (to lose messages on purpose).
  using SendFunction = std::function<void(LBPeer* peer, const std::vector<uint8_t>& message)>;
  void setSendFunction(SendFunction send) { send_ = std::move(send); }

 private:
  // The data sent for a number: the icon file's bytes for 1, the PNG of a
  // kept picture for the others; made at the first request.
  const std::vector<uint8_t>& resourceData(uint32_t resourceID);

  std::map<uint32_t, plat::Image> images_;
  std::map<uint32_t, std::vector<uint8_t>> data_;
  SendFunction send_;
};
