#pragma once
// The process-wide start of a bench of real screens: an empty home of its
// own under the temporary directory (named after the bench and the process)
// and the repository's bundle, with the user defaults read from there.

#include <unistd.h>

#include <filesystem>
#include <string>

#include "foundation/Bundle.h"
#include "foundation/Home.h"
#include "foundation/UserDefaults.h"

namespace benchui {

inline void useOwnHome(const std::string& bench) {
  namespace fs = std::filesystem;
  const fs::path home = fs::temp_directory_path() / ("zelvo-" + bench + "-bench-" + std::to_string(::getpid()));
  fs::remove_all(home);
  fs::create_directories(home);
  plat::setHomeDirectory(home.string());
  plat::Bundle::setMainBundlePath(ZELVO_RESOURCES_DIR);
  plat::UserDefaults::resetStandardUserDefaults();
}

}  // namespace benchui
