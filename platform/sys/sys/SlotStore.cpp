#include "sys/SlotStore.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

namespace plat {
namespace {

std::mutex gDefaultMutex;
std::string gDefaultDirectory;

// The lock lives in its own file so that slot files can be replaced by
// rename without touching it.
constexpr const char* kLockFileName = ".lock";

}  // namespace

std::string SlotStore::defaultDirectory() {
  {
    std::lock_guard lock(gDefaultMutex);
    if (!gDefaultDirectory.empty()) return gDefaultDirectory;
  }
  if (const char* dir = std::getenv("ZELVO_SLOTS_DIR"); dir != nullptr && *dir != '\0') return dir;
  if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && *data != '\0') {
    return std::string(data) + "/shared-slots";
  }
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : "") + "/.local/share/shared-slots";
}

void SlotStore::setDefaultDirectory(std::string directory) {
  std::lock_guard lock(gDefaultMutex);
  gDefaultDirectory = std::move(directory);
}

std::unique_ptr<SlotStore> SlotStore::open(const std::string& directory, std::string* reason,
                                           std::chrono::milliseconds lockWait) {
  std::error_code error;
  std::filesystem::create_directories(directory, error);
  if (error) {
    if (reason != nullptr) *reason = "cannot create " + directory + ": " + error.message();
    return nullptr;
  }
  std::optional<FileLock> lock = FileLock::within(directory + "/" + kLockFileName, lockWait, reason);
  if (!lock) return nullptr;
  return std::unique_ptr<SlotStore>(new SlotStore(directory, std::move(*lock)));
}

std::optional<std::string> SlotStore::pathOf(std::string_view name) const {
  if (name.empty() || name.front() == '.' || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  return directory_ + "/" + std::string(name);
}

std::optional<std::string> SlotStore::read(std::string_view name) const {
  const std::optional<std::string> path = pathOf(name);
  if (!path) return std::nullopt;
  std::ifstream file(*path, std::ios::binary);
  if (!file) return std::nullopt;
  // A slot is a regular file: anything else in its place (a folder, whose
  // read would throw from the stream) holds no value.
  std::error_code error;
  if (!std::filesystem::is_regular_file(*path, error)) return std::nullopt;
  std::ostringstream bytes;
  bytes << file.rdbuf();
  if (file.bad()) return std::nullopt;
  return bytes.str();
}

bool SlotStore::write(std::string_view name, std::string_view bytes) {
  const std::optional<std::string> path = pathOf(name);
  if (!path) return false;
  // A hidden temporary beside the slot, so that the rename is atomic and a
  // reader never sees half a slot.
  const std::string temporary = directory_ + "/." + std::string(name) + "." + std::to_string(::getpid()) + ".tmp";
  {
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    file.flush();
    if (!file) {
      std::filesystem::remove(temporary);
      return false;
    }
  }
  if (std::rename(temporary.c_str(), path->c_str()) != 0) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    return false;
  }
  return true;
}

bool SlotStore::remove(std::string_view name) {
  const std::optional<std::string> path = pathOf(name);
  return path && std::remove(path->c_str()) == 0;
}

}  // namespace plat
