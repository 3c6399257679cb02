/*
 * Reads, writes and removes extended attributes as strings, all under the same prefixed name.
 * Writing goes through a replaceable function pointer, while reading and removing call the system
 * directly.
 */
#include "services/KOVFileAttributes.h"

#include <sys/types.h>
#include <sys/xattr.h>

#include <atomic>
#include <cerrno>
#include <vector>

#include "services/json/UTF8String.h"

namespace {

std::string systemName(std::string_view attribute) { return "user." + std::string(attribute); }

// Atomic, so that the call can be replaced while another thread writes an attribute; each write
// loads the pointer once.
std::atomic<KOVFileAttributes::SetFunction> setFunction{&::setxattr};

}  // namespace

bool KOVFileAttributes::setValue(std::string_view value, std::string_view attribute, const std::string& path) {
  if (attribute.empty()) return false;
  // Fails when there is no such attribute, so clearing one twice returns false the second time.
  if (value.empty()) return removeAttribute(attribute, path);
  return setFunction.load()(path.c_str(), systemName(attribute).c_str(), value.data(), value.size(), 0) == 0;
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
    // ERANGE means the value outgrew the buffer after it was measured, so measure again; one that
    // shrank still fits and is cut to the bytes got.
    if (got < 0 && errno == ERANGE) continue;
    if (got < 1) return std::nullopt;
    std::string text(buffer.data(), static_cast<size_t>(got));
    if (invalidUTF8Offset(text) != text.size()) return std::nullopt;
    return text;
  }
  return std::nullopt;
}

bool KOVFileAttributes::removeAttribute(std::string_view attribute, const std::string& path) {
  return ::removexattr(path.c_str(), systemName(attribute).c_str()) == 0;
}

KOVFileAttributes::SetFunction KOVFileAttributes::replaceSetFunction(SetFunction function) {
  return setFunction.exchange(function);
}
