#pragma once
// AAC audio in an MPEG-4 (.m4a) container, encoded and decoded with the
// FFmpeg libraries. ExtAudioFile uses these for files of type
// kAudioFileM4AType; samples cross this boundary as interleaved 32-bit
// float. Neither class is for the audio thread: both allocate.

#include <memory>
#include <string>

#include "audio/Types.h"

namespace plat {

// How the audio file code reports a failed open or create: the text goes to
// *message when the caller asked for it, the status is the answer.
inline OSStatus audioFileFailure(std::string* message, OSStatus status, const std::string& text) {
  if (message) *message = text;
  return status;
}

// Whether an AAC encoder and an MPEG-4 muxer are present. Computed once.
bool aacEncodingAvailable();

// Frames in one AAC packet.
constexpr UInt32 kAACFramesPerPacket = 1024;

// The data format of AAC audio at `rate` with `channels`; nothing else set.
inline AudioStreamBasicDescription aacFormat(double rate, UInt32 channels) {
  AudioStreamBasicDescription format{};
  format.mSampleRate = rate;
  format.mFormatID = kAudioFormatMPEG4AAC;
  format.mFramesPerPacket = kAACFramesPerPacket;
  format.mChannelsPerFrame = channels;
  return format;
}

class M4AWriter {
 public:
  // Creates (or replaces) the file. kAudioFileUnsupportedDataFormatError
  // when the encoder is missing or refuses the rate or channel count,
  // kAudioFilePermissionsError / kAudioFileUnspecifiedError when the file
  // cannot be made.
  static OSStatus create(const std::string& path, double sampleRate, UInt32 channels,
                         std::unique_ptr<M4AWriter>& writer, std::string* message);
  ~M4AWriter();
  M4AWriter(const M4AWriter&) = delete;
  M4AWriter& operator=(const M4AWriter&) = delete;

  // Encodes `frames` interleaved frames.
  OSStatus write(const float* samples, UInt32 frames);
  // Encodes what is held, flushes the encoder and completes the file.
  OSStatus finish();
  // Why the first failed write or finish failed, in the libraries' words
  // (the system's reason for a full disk); empty before any failure. After
  // a failure nothing more is encoded, and finish leaves the file with the
  // whole fragments (about a second each) that reached it, which play on
  // their own; a file with none is removed, and the reason says so.
  const std::string& failureReason() const;

  struct State;

 private:
  explicit M4AWriter(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

class M4AReader {
 public:
  // kAudioFileUnsupportedFileTypeError when the file holds no AAC audio
  // the decoder takes.
  static OSStatus open(const std::string& path, std::unique_ptr<M4AReader>& reader, std::string* message);
  // The same for MPEG audio (MP3): decoded here rather than by the file
  // library, whose decoder writes its own notes about damaged frames to
  // standard error. kAudioFileUnsupportedFileTypeError when it is not one.
  static OSStatus openMp3(const std::string& path, std::unique_ptr<M4AReader>& reader, std::string* message);
  ~M4AReader();
  M4AReader(const M4AReader&) = delete;
  M4AReader& operator=(const M4AReader&) = delete;

  double sampleRate() const;
  UInt32 channels() const;
  // The container's length in frames (without the encoder's priming).
  SInt64 lengthInFrames() const;

  // Decodes up to `frames` interleaved frames into `samples`; answers the
  // frames delivered, 0 at the end, or -1 when the file is damaged.
  long read(float* samples, UInt32 frames);
  // Back to the first frame.
  OSStatus rewind();

  struct State;

 private:
  explicit M4AReader(std::unique_ptr<State> state);
  static OSStatus openAs(const std::string& path, bool mp3, std::unique_ptr<M4AReader>& reader, std::string* message);
  std::unique_ptr<State> state_;
};

}  // namespace plat
