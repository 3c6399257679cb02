#pragma once
// Decodes a whole audio file into memory in a target format, or streams it
// to a block in slices of at most 4096 frames. Runs on whatever thread
// calls start(); cancel() may come from any thread and is seen between
// reads. What is kept is what the file really holds, read in bounded
// chunks whatever its header claims; a file or target rate outside the
// load limits of plat::ExtAudioFile (8 to 384 kHz), or a file holding
// more than their 10 minutes when kept in memory, is an error naming the
// file and the reason.

#include <atomic>
#include <functional>
#include <optional>
#include <string>

#include "audio/Types.h"
#include "foundation/Error.h"

class AGAudioFileLoaderOperation {
 public:
  using AudioReceiverBlock = std::function<void(const AudioBufferList* audio, UInt32 frames)>;

  // The file's own data format and its length in its own frames, as its
  // header claims them (clamped to 32 bits); either pointer may be null. False with *error when the file cannot be read.
  static bool infoForFileAtURL(const std::string& url, AudioStreamBasicDescription* audioDescription,
                               UInt32* lengthInFrames, plat::Error* error);

  AGAudioFileLoaderOperation(std::string url, const AudioStreamBasicDescription& targetAudioDescription);
  ~AGAudioFileLoaderOperation();
  AGAudioFileLoaderOperation(const AGAudioFileLoaderOperation&) = delete;
  AGAudioFileLoaderOperation& operator=(const AGAudioFileLoaderOperation&) = delete;

  // When set, the audio goes to the block slice by slice and nothing is kept.
  void setAudioReceiverBlock(AudioReceiverBlock block) { audioReceiverBlock_ = std::move(block); }

  void start() { main(); }
  void main();
  void cancel() { cancelled_.store(true, std::memory_order_relaxed); }
  bool isCancelled() const { return cancelled_.load(std::memory_order_relaxed); }

  const std::string& url() const { return url_; }
  const AudioStreamBasicDescription& targetAudioDescription() const { return targetAudioDescription_; }
  // The decoded file (AGAudioBufferListCreate layout); the caller takes it
  // over and frees it with AGAudioBufferListDispose. Null after an error,
  // a cancel or a streamed load.
  AudioBufferList* takeBufferList();
  // The frames decoded, in the target format.
  UInt32 lengthInFrames() const { return lengthInFrames_; }
  const std::optional<plat::Error>& error() const { return error_; }

 private:
  std::string url_;
  AudioStreamBasicDescription targetAudioDescription_;
  AudioReceiverBlock audioReceiverBlock_;
  AudioBufferList* bufferList_ = nullptr;
  UInt32 lengthInFrames_ = 0;
  std::optional<plat::Error> error_;
  std::atomic<bool> cancelled_{false};
};
