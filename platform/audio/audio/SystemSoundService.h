#pragma once
// The process's one system-sound service: short interface sounds, each
// loaded once from a file and then played by id, fire and forget.
//
// What a play does follows the selected back end (AudioBackend) at the time
// of the call:
//   Live    the sound plays once on a PortAudio output stream of its own
//           (the back end's output device, else the default one), opened,
//           written and closed on a thread of its own, beside whatever the
//           I/O unit plays; a device that cannot be opened plays nothing
//           (logged);
//   Manual, File
//           nothing sounds; the play is recorded (playedSounds), so that
//           tests and runs without a device see what was asked for.
// Safe from any thread.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/Types.h"

namespace plat {

using SystemSoundID = UInt32;

// An id that names no sound.
constexpr OSStatus kAudioServicesBadSpecifierError = static_cast<OSStatus>(plat_fourCC("spec"));

class SystemSoundService {
 public:
  // The longest sound the service takes: interface sounds are short, and a
  // longer file is refused rather than held in memory.
  static constexpr double kMaxSoundSeconds = 30.0;

  static SystemSoundService& shared();

  // Loads the audio file at `path` (WAV, AIFF, CAF, FLAC; mono or more
  // channels, the first two kept) and gives it a new id, never 0. On failure
  // *id is left as it was and the status says why (that of opening or
  // reading the file; kAudioFileUnsupportedDataFormatError for a sound longer
  // than kMaxSoundSeconds or of an unusable rate; kAudio_ParamError for a
  // null id pointer).
  OSStatus createSystemSound(const std::string& path, SystemSoundID* id);
  // Forgets the sound (a play in progress finishes).
  // kAudioServicesBadSpecifierError for an id that names none.
  OSStatus disposeSystemSound(SystemSoundID id);
  // Plays the sound once; an id that names none plays nothing.
  void playSystemSound(SystemSoundID id);

  struct PlayedSound {
    SystemSoundID id = 0;
    std::string path;  // the file it was loaded from
    friend bool operator==(const PlayedSound&, const PlayedSound&) = default;
  };
  // The plays recorded on the manual and file back ends, oldest first.
  std::vector<PlayedSound> playedSounds() const;
  void clearPlayedSounds();

  // Live: waits until no sound plays any more, at most timeoutSeconds of
  // real time; true when none does.
  bool waitUntilSilent(double timeoutSeconds);

  ~SystemSoundService();
  SystemSoundService(const SystemSoundService&) = delete;
  SystemSoundService& operator=(const SystemSoundService&) = delete;

 private:
  SystemSoundService();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace plat
