/*
 * Gives each named sound one loader and turns its bytes into a system sound that can be played. A
 * request looks in the registry first; a miss builds a loader, which settles on a file path,
 * writes the bytes there if nothing exists, and asks the audio services for a sound ID. Path and
 * ID stay in the loader, so later plays skip these steps. After a failed folder or write the ID is
 * still 0, and the next play tries again.
 */
#include "plaza/dialogs/PZAudioResourceLoader.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>
#include <utility>

#include "foundation/Bundle.h"
#include "foundation/Files.h"
#include "foundation/Home.h"
#include "plaza/core/PZDynamicFrameworkLoader.h"
#include "plaza/core/PZErrorUtility.h"
#include "plaza/core/PZLogger.h"
#include "plaza/core/PZSettings.h"

namespace fs = std::filesystem;

namespace {

struct Registry {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<PZAudioResourceLoader>, std::less<>> loaders;  // guarded by mutex
};

Registry& registry() {
  // The registry itself is never destroyed, so loaders still in it do not call the audio services
  // while the process exits.
  static auto* shared = new Registry;  // lives for the process, like the loaders it holds
  return *shared;
}

plat::Error fileError(const std::string& path, const std::string& reason) {
  return plat::Error(plat::kCocoaErrorDomain, plat::kFileWriteUnknownError,
                     plat::Value::Dictionary{{plat::kFilePathErrorKey, path}, {plat::kErrorDescriptionKey, reason}});
}

}  // namespace

PZAudioResourceLoader::PZAudioResourceLoader(Sound sound) : sound_(std::move(sound)) {}

PZAudioResourceLoader::~PZAudioResourceLoader() {
  // Also for 0, which names no sound: the service answers an error, unread.
  PZDynamicAudioServicesDisposeSystemSoundID(systemSoundID_);
}

std::shared_ptr<PZAudioResourceLoader> PZAudioResourceLoader::sharedLoader(
    const std::optional<std::string>& name, const std::function<std::shared_ptr<PZAudioResourceLoader>()>& make) {
  std::shared_ptr<PZAudioResourceLoader> loader;
  // Stays empty when only the last step, making the sound from the file, fails; the log call below
  // is then handed an empty optional.
  std::optional<plat::Error> error;
  {
    Registry& r = registry();
    // Held across make() and the load, so two callers cannot both build a loader for one name. The
    // mutex is not recursive: make must not call sharedLoader itself.
    std::lock_guard lock(r.mutex);
    if (name) {
      if (auto known = r.loaders.find(*name); known != r.loaders.end()) return known->second;
    }
    loader = make();
    if (loader->loadSound(&error)) {
      // A sound without a name cannot load, so it never gets here.
      r.loaders.emplace(*name, loader);
      return loader;
    }
  }
  // Logged outside the lock: the logger takes its own.
  PZLogger::singleShotLogEntryFormatString(PZLoggingBehaviorDeveloperErrors, "%s error: %s",
                                           loader->sound_.className.c_str(),
                                           PZErrorUtility::errorDescription(error).c_str());
  return loader;
}

void PZAudioResourceLoader::resetRegistryForTesting() {
  Registry& r = registry();
  // Declared outside the locked block, so the loaders dropped here run their destructors after the
  // mutex is released.
  std::map<std::string, std::shared_ptr<PZAudioResourceLoader>, std::less<>> old;
  {
    std::lock_guard lock(r.mutex);
    old.swap(r.loaders);
  }
}

std::optional<std::string> PZAudioResourceLoader::fileResourceURL() const {
  const auto bundleName = PZSettings::resourceBundleName();
  if (!bundleName) return std::nullopt;
  const std::string bundlePath = plat::Bundle::mainBundle().pathForResource(*bundleName, "bundle");
  std::error_code ec;
  if (bundlePath.empty() || !fs::is_directory(bundlePath, ec)) return std::nullopt;
  // Dereferences the name unchecked; findFileURL returns earlier when there is none. "ding.caf"
  // splits into "ding" and ".caf", the dot staying with the extension.
  const fs::path file(*sound_.name);
  std::string extension = file.extension().string();
  const std::string path = plat::Bundle(bundlePath).pathForResource(file.stem().string(), extension);
  if (path.empty()) return std::nullopt;
  return path;
}

const std::optional<std::string>& PZAudioResourceLoader::findFileURL(std::optional<plat::Error>* error) {
  // A path once found is final for this loader. A failure leaves it unset, so the next call
  // searches again.
  if (fileURL_ || !sound_.name) return fileURL_;
  if (auto resource = fileResourceURL()) {
    fileURL_ = std::move(resource);
    return fileURL_;
  }
  // The caches folder is made when missing; a failure shows in the next step.
  const fs::path folder = fs::path(plat::cachesDirectory()) / "pz_audio" / std::to_string(sound_.version);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec || !fs::is_directory(folder, ec)) {
    if (error) *error = fileError(folder.string(), ec ? ec.message() : "Not a directory");
    return fileURL_;
  }
  // Only names the file; loadSound does the writing. Version 3 of "ding.caf" gives
  // <caches>/pz_audio/3/ding.caf.
  fileURL_ = (folder / *sound_.name).string();
  return fileURL_;
}

bool PZAudioResourceLoader::loadSound(std::optional<plat::Error>* error) {
  if (!sound_.name) {
    if (error) *error = fileError("", "The sound has no name");
    return false;
  }
  const std::optional<std::string>& path = findFileURL(error);
  if (!path) return false;
  std::error_code ec;
  if (!fs::exists(*path, ec)) {
    const std::string_view bytes(reinterpret_cast<const char*>(sound_.data.data()), sound_.data.size());
    std::string reason;
    // An existing file is never rewritten, so a half-written one would stay broken for good; the
    // atomic write keeps partial data from appearing under the final name.
    if (!plat::writeFileAtomically(*path, bytes, plat::WriteDurability::Unsynced, 0644, &reason)) {
      if (error) *error = fileError(*path, reason);
      return false;
    }
  }
  return PZDynamicAudioServicesCreateSystemSoundID(*path, &systemSoundID_) == 0;
}

void PZAudioResourceLoader::playSound() {
  if (systemSoundID_ == 0 && !loadSound()) return;
  PZDynamicAudioServicesPlaySystemSound(systemSoundID_);
}
