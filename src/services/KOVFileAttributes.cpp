#include "services/KOVFileAttributes.h"

#include <sys/types.h>
#include <sys/xattr.h>

#include <cstdint>
#include <vector>

#include <cerrno>

namespace {

std::string systemName(std::string_view attribute) { return "user." + std::string(attribute); }

// Well-formed UTF-8: no overlong forms, surrogates or code points past U+10FFFF.
bool isUTF8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    size_t extra = 0;
    uint32_t min = 0, cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1, min = 0x80, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, min = 0x800, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, min = 0x10000, cp = c & 0x07;
    } else {
      return false;
    }
    if (i + extra >= text.size()) return false;
    for (size_t k = 1; k <= extra; ++k) {
      const auto d = static_cast<unsigned char>(text[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

}  // namespace

bool KOVFileAttributes::setValue(std::string_view value, std::string_view attribute, const std::string& path) {
  if (attribute.empty()) return false;
  if (value.empty()) return removeAttribute(attribute, path);
  return ::setxattr(path.c_str(), systemName(attribute).c_str(), value.data(), value.size(), 0) == 0;
}

std::optional<std::string> KOVFileAttributes::valueForAttribute(std::string_view attribute, const std::string& path) {
  if (attribute.empty()) return std::nullopt;
  const std::string name = systemName(attribute);
  // The size may change between the two calls; retry until it holds still.
  for (int attempt = 0; attempt < 4; ++attempt) {
    ssize_t size = ::getxattr(path.c_str(), name.c_str(), nullptr, 0);
    if (size < 1) return std::nullopt;
    std::vector<char> buffer(static_cast<size_t>(size));
    ssize_t got = ::getxattr(path.c_str(), name.c_str(), buffer.data(), buffer.size());
    if (got < 0 && errno == ERANGE) continue;
    if (got < 1) return std::nullopt;
    std::string text(buffer.data(), static_cast<size_t>(got));
    if (!isUTF8(text)) return std::nullopt;
    return text;
  }
  return std::nullopt;
}

bool KOVFileAttributes::removeAttribute(std::string_view attribute, const std::string& path) {
  return ::removexattr(path.c_str(), systemName(attribute).c_str()) == 0;
}
