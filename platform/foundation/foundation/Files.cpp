#include "foundation/Files.h"

#include <filesystem>

namespace plat {

std::string freeDamagedName(const std::string& stem, const std::string& extension) {
  namespace fs = std::filesystem;
  std::error_code error;
  std::string candidate = stem + ".damaged" + extension;
  for (int n = 2; fs::exists(candidate, error) || fs::is_symlink(candidate, error); ++n) {
    candidate = stem + ".damaged-" + std::to_string(n) + extension;
  }
  return candidate;
}

}  // namespace plat
