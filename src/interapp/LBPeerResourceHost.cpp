/*
 * Answers other apps' requests for pictures by number. Images are held in images_ under a number
 * made from their pixels, and the bytes to send in data_ under the same number, filled at the
 * first request. A request enters at sendResource, which takes the bytes from resourceData, has
 * them cut to the asking peer's packet size and hands the messages to send_. An image must pass
 * through cacheImage before a request can find it; the icon file, number 1, is looked up in the
 * bundle instead.
 */
#include "interapp/LBPeerResourceHost.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "foundation/Bundle.h"
#include "foundation/LimitedLog.h"
#include "interapp/LBPeer.h"
#include "interapp/LBResourceMessages.h"
#include "interapp/databus/DBLog.h"
#include "interapp/databus/DBPeer.h"
#include "sys/Sha1.h"

namespace {

std::vector<uint8_t> readFile(const std::string& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  std::vector<uint8_t> bytes;
  if (error) return bytes;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return bytes;
  bytes.resize(size);
  // Shrinks to what was really read, so a file cut short since its size was taken leaves no zero
  // bytes at the end.
  bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file));
  std::fclose(file);
  return bytes;
}

// The names in a string or a list of strings.
std::vector<std::string> namesIn(const plat::Value& value) {
  std::vector<std::string> names;
  // Any other kind of value gives an empty list, which makes iconCandidates go on to its next
  // source.
  if (value.isString() && !value.stringValue().empty()) names.push_back(value.stringValue());
  if (value.isArray())
    for (const auto& item : value.arrayValue())
      if (item.isString() && !item.stringValue().empty()) names.push_back(item.stringValue());
  return names;
}

std::vector<std::string> iconCandidates(const plat::Bundle& bundle) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(bundle.bundlePath(), error)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("AppIcon") && entry.path().extension() == ".png") names.push_back(name);
  }
  // Directory order is unspecified; sorting settles which of two equally large files appIconPath
  // picks.
  std::sort(names.begin(), names.end());
  if (!names.empty()) return names;
  const plat::Value info = bundle.infoDictionary();
  for (const char* icons : {"CFBundleIcons", "CFBundleIcons~ipad"}) {
    names = namesIn(info[icons]["CFBundlePrimaryIcon"]["CFBundleIconFiles"]);
    if (!names.empty()) return names;
  }
  for (const char* key : {"CFBundleIconFiles", "CFBundleIconFile", "CFBundleIcon"}) {
    names = namesIn(info[key]);
    if (!names.empty()) return names;
  }
  return {bundle.pathForResource("Icon@2x", "png").empty() ? "Icon.png" : "Icon@2x.png"};
}

}  // namespace

LBPeerResourceHost::LBPeerResourceHost()
    : send_([](LBPeer* peer, const std::vector<uint8_t>& message) {
        LBPeerSendMessage(peer, message.data(), message.size());
      }) {}

uint32_t LBPeerResourceHost::resourceNumber(const plat::Image& image) {
  if (image.isNull()) return 2;
  const size_t rowBytes = size_t(image.pixelWidth()) * 4;
  std::string pixels;
  pixels.reserve(rowBytes * size_t(image.pixelHeight()));
  for (int y = 0; y < image.pixelHeight(); ++y) {
    // Copies the pixels without the row padding: at width 3 a row gives 12 bytes, even if
    // bytesPerRow is 16. Otherwise equal pictures could get different numbers.
    pixels.append(reinterpret_cast<const char*>(image.bytes() + size_t(y) * size_t(image.bytesPerRow())), rowBytes);
  }
  return numberFromDigest(plat::sha1(pixels));
}

uint32_t LBPeerResourceHost::numberFromDigest(const std::array<uint8_t, 20>& digest) {
  // Bytes 78 56 34 12 (hex) give 0x12345678. The casts come before the shifts because a byte
  // shifted by 24 as a signed int could overflow.
  const uint32_t number =
      uint32_t(digest[0]) | uint32_t(digest[1]) << 8 | uint32_t(digest[2]) << 16 | uint32_t(digest[3]) << 24;
  return number < 2 ? 2 : number;
}

uint32_t LBPeerResourceHost::cacheImage(const plat::Image& image) {
  for (const auto& [number, kept] : images_) {
    // Compares addresses, not pixels, which spares hashing an image already kept. An equal copy
    // elsewhere in memory is hashed below and lands on the same number.
    if (kept.bytes() == image.bytes()) return number;
  }
  const uint32_t number = resourceNumber(image);
  images_[number] = image;
  return number;
}

void LBPeerResourceHost::removeCachedImage(const plat::Image& image) {
  if (image.isNull()) return;
  const uint32_t number = resourceNumber(image);
  images_.erase(number);
  // The encoded bytes go with the image. The icon's entry is never hit, since resourceNumber
  // cannot return 1.
  data_.erase(number);
}

plat::Image LBPeerResourceHost::cachedImage(uint32_t resourceID) const {
  const auto found = images_.find(resourceID);
  return found == images_.end() ? plat::Image() : found->second;
}

std::string LBPeerResourceHost::appIconPath(const plat::Bundle& bundle) {
  std::string best;
  std::uintmax_t bestSize = 0;
  for (const std::string& candidate : iconCandidates(bundle)) {
    if (candidate.starts_with("Default")) continue;
    const auto dot = candidate.rfind('.');
    // "Icon.png" splits into "Icon" and "png"; a name without a dot, as icon lists may hold, is
    // looked up as a PNG.
    const std::string stem = dot == std::string::npos ? candidate : candidate.substr(0, dot);
    const std::string extension = dot == std::string::npos ? "png" : candidate.substr(dot + 1);
    std::string path = bundle.pathForResource(stem, extension);
    if (path.empty()) path = bundle.pathForResource(stem + "@2x", extension);
    if (path.empty()) continue;
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    // On equal sizes the earlier candidate stays.
    if (error || size == 0 || size <= bestSize) continue;
    best = path;
    bestSize = size;
  }
  return best;
}

const std::vector<uint8_t>& LBPeerResourceHost::resourceData(uint32_t resourceID) {
  static const std::vector<uint8_t> none;
  // Checked before data_ is touched, so requests for unknown numbers add no entries.
  if (resourceID != 1 && !images_.count(resourceID)) return none;
  if (const auto made = data_.find(resourceID); made != data_.end()) return made->second;
  std::vector<uint8_t> data;
  if (resourceID == 1) {
    const std::string path = appIconPath(plat::Bundle::mainBundle());
    if (!path.empty()) data = readFile(path);
  } else {
    data = images_.at(resourceID).pngData();
  }
  // An empty result is kept too, so a missing icon is not searched for again. The returned
  // reference survives later insertions, as std::map does not move its elements.
  return data_[resourceID] = std::move(data);
}

void LBPeerResourceHost::sendResource(uint32_t resourceID, LBPeer* peer) {
  const std::shared_ptr<DBPeer> dbPeer = peer ? peer->peer() : nullptr;
  // A peer not yet resolved takes no messages at all.
  if (!dbPeer || dbPeer->maxPacketSize() <= int32_t(kLBResourceSegmentHeaderLength)) return;
  const std::vector<uint8_t>& data = resourceData(resourceID);
  const bool found = resourceID == 1 ? !data.empty() : images_.count(resourceID) != 0;
  std::optional<std::vector<std::vector<uint8_t>>> segments;
  if (found) {
    segments = LBResourceSegmentMessages(resourceID, data, dbPeer->maxPacketSize());
    // The count byte cannot say more than 255 segments: such a picture
    // cannot travel, and the asking app is told so instead of waiting.
    if (!segments) {
      static plat::LimitedLog tooLarge("Resource too large to send");
      tooLarge.log("Resource <%d> of %zu bytes needs more than %zu segments for %s", int32_t(resourceID),
                   data.size(), kLBResourceMaxSegments, peer->description().c_str());
    }
  }
  // Reached both for an unknown number and for a picture with too many segments; the latter logs
  // both lines.
  if (!segments) {
    // Other apps ask for any number they like, as often as they like.
    static plat::LimitedLog notFound("Resource not found");
    notFound.log("Resource <%d> not found (requested by %s)", int32_t(resourceID), peer->description().c_str());
    send_(peer, LBResourceNotFoundMessage(resourceID));
    return;
  }
  // Order matters to the receiver: LBPeerResourceLoader takes an index above the expected one as a
  // loss and requests the picture again.
  for (const auto& message : *segments) send_(peer, message);
}
