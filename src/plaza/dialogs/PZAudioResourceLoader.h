#pragma once
// PZAudioResourceLoader: a sound compiled into the program, written to a
// file once and played as a system sound. A sound class derives from it and
// hides the three class functions below with its own (name, version, data);
// its sharedLoader() hands out the one loader registered under its name.
//
// The file: the host program's resource bundle's file of the sound's name
// when it has one; else <caches>/pz_audio/<version>/<name>, written when
// missing and never compared with the data afterwards (a new version of a
// sound goes to a new folder). Found once per loader.
//
// The registry of shared loaders is guarded by a mutex, and a new loader's
// loadSound runs under it; everything else is for the main thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "foundation/Error.h"

class PZAudioResourceLoader {
 public:
  // What the base class says of its sound: no name, version 0, no data.
  static std::optional<std::string> name() { return std::nullopt; }
  static uint64_t version() { return 0; }
  static std::span<const unsigned char> data() { return {}; }

  virtual ~PZAudioResourceLoader();
  PZAudioResourceLoader(const PZAudioResourceLoader&) = delete;
  PZAudioResourceLoader& operator=(const PZAudioResourceLoader&) = delete;

  // Finds the file (writing it when missing) and makes the system sound.
  // False when a folder cannot be made, the write fails (with the error in
  // *error when given) or the sound cannot be made from the file (*error
  // left as it was).
  bool loadSound(std::optional<plat::Error>* error = nullptr);
  // Plays the sound, loading it first when that has not happened; a load
  // that fails plays nothing.
  void playSound();

  // The file played, once found (a local path); none before.
  const std::optional<std::string>& fileURL() const { return fileURL_; }
  // 0 until the sound was made.
  uint32_t systemSoundID() const { return systemSoundID_; }

  // Forgets every shared loader (tests).
  static void resetRegistryForTesting();

 protected:
  struct Sound {
    std::string className;  // for the log
    std::optional<std::string> name;
    uint64_t version = 0;
    std::span<const unsigned char> data;
  };
  explicit PZAudioResourceLoader(Sound sound);

  // The loader registered under the sound's name. When there is none, a new
  // one from `make` loads its sound: on success it is registered, on
  // failure "<class> error: <error>" is logged under "developer_errors" and
  // the loader is handed out unregistered (the next call makes another).
  // Never null.
  static std::shared_ptr<PZAudioResourceLoader> sharedLoader(
      const std::optional<std::string>& name, const std::function<std::shared_ptr<PZAudioResourceLoader>()>& make);

 private:
  const std::optional<std::string>& findFileURL(std::optional<plat::Error>* error);
  std::optional<std::string> fileResourceURL() const;

  Sound sound_;
  std::optional<std::string> fileURL_;
  uint32_t systemSoundID_ = 0;
};
