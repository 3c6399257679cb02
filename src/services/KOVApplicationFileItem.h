#pragma once
// One file of the content service's list: its name in the cache folder,
// where to fetch it, its CRC-32 and its version.

#include <cstdint>
#include <optional>
#include <string>

#include "foundation/Value.h"

struct KOVApplicationFileItem {
  std::string fileName;
  std::string fileUrl;
  int64_t crc = 0;  // a missing or unreadable "crc" counts as 0
  int64_t version = 0;

  // From a list entry {"name", "url", "crc" (decimal text or number),
  // "version"}. Nothing for a name that is unsafe as a file name in the
  // cache folder (empty, ".", "..", or containing "/") or that is one of the
  // state's own keys ("version", "done").
  static std::optional<KOVApplicationFileItem> fromJson(const plat::Value& entry);
  static bool isUsableFileName(const std::string& name);

  friend bool operator==(const KOVApplicationFileItem&, const KOVApplicationFileItem&) = default;
};
