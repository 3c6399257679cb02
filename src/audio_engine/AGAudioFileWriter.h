#pragma once
// Writes audio to a file from the audio thread: 16-bit PCM (big-endian in
// AIFF, little-endian in WAV and CAF) or AAC in an M4A file. The samples
// are copied into the file's ring on the audio thread; the file's writer
// thread converts, encodes and puts them on disk.
//
// begin and finish run on the main thread; AGAudioFileWriterAddAudio on the
// audio thread. finishWriting must not overlap an AGAudioFileWriterAddAudio
// call: the owner makes sure the audio thread has let go first (the
// recorder does).

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "audio/Types.h"
#include "foundation/Error.h"

namespace plat {
class ExtAudioFile;
}

// The writer's own error domain.
extern const char* const AGAudioFileWriterErrorDomain;

class AGAudioFileWriter {
 public:
  // Whether AAC can be written here; computed once.
  static bool AACEncodingAvailable();
  // Tests: pretend the encoder is (or is not) there; nullopt restores.
  static void overrideAACEncodingAvailable(std::optional<bool> available);

  // The format of the audio that will be handed to AGAudioFileWriterAddAudio.
  explicit AGAudioFileWriter(const AudioStreamBasicDescription& audioDescription);
  ~AGAudioFileWriter();
  AGAudioFileWriter(const AGAudioFileWriter&) = delete;
  AGAudioFileWriter& operator=(const AGAudioFileWriter&) = delete;

  // Creates the file (replacing one at the path) for kAudioFileM4AType (AAC)
  // or any other type (16-bit PCM). With AAC, mixing with other programs is
  // switched off until finishWriting. False with *error on failure.
  bool beginWritingToFileAtPath(const std::string& path, AudioFileTypeID fileType, plat::Error* error);
  // Completes and closes the file; mixing with others is restored.
  void finishWriting();
  // Main thread: why audio stopped reaching the file, in a sentence with the
  // system's reason where it gave one ("Couldn't write the audio to "…": No
  // space left on device"): while writing, once the file's writer thread met
  // a failure; after finishWriting, the close's. Empty while all is well;
  // a new file starts afresh.
  std::string failure() const;
  // Main thread: the file reached the most its format holds (a WAV or AIFF
  // file's 4 GiB): it ends there, readable, and takes nothing more. Kept
  // after finishWriting; a new file starts afresh.
  bool full() const;
  bool writing() const { return writing_.load(std::memory_order_acquire); }
  const std::string& path() const { return path_; }
  const AudioStreamBasicDescription& audioDescription() const { return audioDescription_; }
  // Main thread: waits while more than half of the file's queue holds
  // audio not yet written (returns at once while not writing). A run that
  // renders faster than real time calls it between cycles, since a full
  // queue drops audio.
  void waitWhileBehind() const;

  // Tests: the next AGAudioFileWriterAddAudio answers `status` instead of
  // writing (as a full disk would make it).
  void injectWriteFailure(OSStatus status) { injectedFailure_.store(status, std::memory_order_relaxed); }

 private:
  friend OSStatus AGAudioFileWriterAddAudio(AGAudioFileWriter* writer, const AudioBufferList* audio, UInt32 frames);

  // Published with release when writing begins; the audio thread reads it
  // with acquire and then uses audioFile_.
  std::atomic<bool> writing_{false};
  std::unique_ptr<plat::ExtAudioFile> audioFile_;
  bool priorMixOverrideValue_ = false;
  AudioStreamBasicDescription audioDescription_;
  std::string path_;
  std::string closeFailure_;
  bool closedFull_ = false;
  std::atomic<OSStatus> injectedFailure_{noErr};
};

// Audio thread: queues `frames` frames for the file. Neither allocates nor
// locks; a full ring answers kAudio_MemFullError and drops them.
OSStatus AGAudioFileWriterAddAudio(AGAudioFileWriter* writer, const AudioBufferList* audio, UInt32 frames);
