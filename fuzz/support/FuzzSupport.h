#pragma once
// What fuzz targets share: a private home and bundle for the process, the
// system log silenced, files written for readers that take a path, and
// inputs split into parts.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace fuzzsupport {

// Once per process: a fresh temporary home (removed at exit), the main
// bundle at the repository's resources, and a silent system log. Returns
// the home's path.
const std::string& setUpProcess();

// Writes bytes to a file, replacing it; false when it cannot.
bool writeFile(const std::string& path, std::string_view bytes);

// Removes a file or a directory tree; quiet when absent.
void removeAll(const std::string& path);

// The input as text.
inline std::string_view bytesOf(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Splits at the first occurrence of `separator`: what comes before and
// after it; the whole input and nothing when it does not occur. Seeds join
// their parts with it, so mutations keep the parts apart.
std::pair<std::string_view, std::string_view> splitAt(std::string_view input, std::string_view separator);

// The separator fuzz seeds put between the parts of a composite input.
inline constexpr std::string_view kPartSeparator = "\n--zelvo-fuzz-part--\n";

}  // namespace fuzzsupport
