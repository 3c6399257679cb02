/*
 * Builds a file item from one list entry, rejecting a bad name before the other fields are read.
 */
#include "services/KOVApplicationFileItem.h"

#include <cstdlib>

namespace {

int64_t integerOf(const plat::Value& v) {
  // Reads leading digits only: "12ab" gives 12, "ab" gives 0, and values out of range stop at the
  // int64_t limits.
  if (v.isString()) return std::strtoll(v.stringValue().c_str(), nullptr, 10);
  return v.integerValue();
}

}  // namespace

bool KOVApplicationFileItem::isUsableFileName(const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name == "version" || name == "done") return false;
  // An embedded NUL would cut the path short at c_str().
  return name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

std::optional<KOVApplicationFileItem> KOVApplicationFileItem::fromJson(const plat::Value& entry) {
  KOVApplicationFileItem item;
  item.fileName = entry["name"].stringValue();
  if (!isUsableFileName(item.fileName)) return std::nullopt;
  item.fileUrl = entry["url"].stringValue();
  item.crc = integerOf(entry["crc"]);
  item.version = integerOf(entry["version"]);
  return item;
}
