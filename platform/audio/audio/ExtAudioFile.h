#pragma once
// An audio file (WAV, AIFF, CAF, FLAC, or AAC in MPEG-4) read or written in a client format
// of the caller's choice, converted on the fly (sample type, interleaving,
// channels, sample rate).
//
// The file's own format is described as a stream description: linear PCM
// with its bit depth and byte order for WAV, AIFF and CAF, kAudioFormatFLAC
// with the bit depth of its samples for FLAC. Frame counts and positions of
// the file (lengthInFrames, seek, tell) are in the file's frames; reads and
// writes count client frames.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "audio/Types.h"

namespace plat {

class AudioConverter;

class ExtAudioFile {
 public:
  // Opens a file for reading. kAudio_FileNotFoundError for a missing file,
  // kAudioFilePermissionsError when it cannot be read, kAudioFileInvalidFileError
  // or kAudioFileUnsupportedFileTypeError for what is not a readable audio
  // file. message, when given, receives a sentence saying what went wrong.
  static OSStatus open(const std::string& path, std::unique_ptr<ExtAudioFile>& file, std::string* message = nullptr);

  // Creates (or replaces) a file for writing with the given container and
  // data format: linear PCM of 8, 16, 24 or 32-bit integer or 32 or 64-bit
  // float in WAV, AIFF or CAF (byte order from the format's flags), or
  // kAudioFormatFLAC with 8, 16 or 24 bits per channel in FLAC, or
  // kAudioFormatMPEG4AAC (rate and channels) in M4A (see aacEncodingAvailable).
  // kAudioFileUnsupportedFileTypeError or kAudioFileUnsupportedDataFormatError
  // for anything else.
  static OSStatus create(const std::string& path, AudioFileTypeID type, const AudioStreamBasicDescription& dataFormat,
                         std::unique_ptr<ExtAudioFile>& file, std::string* message = nullptr);

  // The most bytes a file of `type` holds, header and audio: a WAV or AIFF
  // file gives its sizes in 32 bits, so 4 GiB; 0 for a type without such a
  // bound (CAF, FLAC, M4A). A write that would take a file past it writes
  // the frames that fit and fails, saying the bound and a format without it.
  static uint64_t largestFileBytes(AudioFileTypeID type);
  // The frames of linear PCM `dataFormat` a file of `type` holds within
  // that bound (room for its header kept); 0 without a bound.
  static uint64_t largestFileFrames(AudioFileTypeID type, const AudioStreamBasicDescription& dataFormat);
  // Tests: WAV and AIFF files created from now on hold at most `bytes`;
  // nullopt restores the formats' own bound.
  static void overrideLargestFileBytes(std::optional<uint64_t> bytes);

  // Closes the file; a written file gets what is still pending.
  ~ExtAudioFile();
  ExtAudioFile(const ExtAudioFile&) = delete;
  ExtAudioFile& operator=(const ExtAudioFile&) = delete;

  // Writes what is pending (asynchronous writes, the resampler's tail) and
  // closes the file; later calls answer kAudioFileNotOpenError.
  OSStatus close();

  AudioFileTypeID fileType() const;
  const AudioStreamBasicDescription& fileDataFormat() const;
  SInt64 lengthInFrames() const;

  // The client format starts as the file's own sample layout in native byte
  // order where the converter takes it, else as interleaved 32-bit float.
  const AudioStreamBasicDescription& clientDataFormat() const;
  OSStatus setClientDataFormat(const AudioStreamBasicDescription& format);

  // The converter between the file and the client format; its channel map
  // may be changed (e.g. to spread a mono file over two client channels).
  AudioConverter& audioConverter();

  // Reads up to ioFrames client frames into data (one buffer per channel for
  // a non-interleaved client format, else one); ioFrames becomes the frames
  // read, 0 at the end of the file.
  OSStatus read(UInt32& ioFrames, AudioBufferList& data);

  // Writes frames client frames from data.
  OSStatus write(UInt32 frames, const AudioBufferList& data);

  // Writing from the audio thread: the frames are copied into a ring and a
  // writer thread of the file puts them on disk. Call it once with 0 frames
  // and no data on an ordinary thread first: that makes the ring and the
  // thread, so that later calls neither allocate nor wait. A full ring drops
  // the frames and answers kAudio_MemFullError.
  OSStatus writeAsync(UInt32 frames, const AudioBufferList* data);
  // The frames writeAsync took that the writer thread has not put on disk
  // yet (0 before the first call). Any thread; a program that produces
  // audio faster than real time waits on it instead of overfilling the ring.
  UInt32 pendingAsyncFrames() const;
  // How many frames the ring holds.
  static UInt32 asyncCapacity();

  // Loading a whole file into memory. A header's rate and length are the
  // file's claims, not facts: a loader refuses rates outside these limits
  // and reads in bounded chunks what is really there, up to kMaxLoadSeconds
  // of audio, instead of allocating what the header announces.
  static constexpr double kMinLoadSampleRate = 8000.0;
  static constexpr double kMaxLoadSampleRate = 384000.0;
  static constexpr double kMaxLoadSeconds = 600.0;
  // kMaxLoadSeconds in frames at `rate` (0 outside the rate limits).
  static uint64_t maxLoadFrames(double rate);
  // noErr when the file's rate and that of the client format it is to be
  // read in lie within the load limits, else
  // kAudioFileUnsupportedDataFormatError with a message naming the file and
  // the rate. Ask before setting the client format: a converter between
  // absurd rates is not worth making.
  OSStatus checkLoadLimits(const AudioStreamBasicDescription& client);
  // Gets each chunk read (a list in the client format's layout, valid during
  // the call) and its frames; answers false to stop reading.
  using ChunkSink = std::function<bool(const AudioBufferList& chunk, UInt32 frames)>;
  // Reads the rest of the file in the client format, at most chunkFrames
  // client frames at a time, and hands each chunk to `sink`. Refuses with
  // kAudio_MemFullError, before handing it over, the chunk that would take
  // the frames handed over past maxFrames. The read's status otherwise.
  OSStatus readChunks(uint64_t maxFrames, UInt32 chunkFrames, const ChunkSink& sink);

  // Positions reading at a frame of the file.
  OSStatus seek(SInt64 fileFrame);
  SInt64 tell() const;

  // What the last failed call on this file went wrong with.
  const std::string& lastErrorMessage() const;
  // Why audio from writeAsync stopped reaching the file ("Couldn't write the
  // audio to "…": No space left on device"), once the writer thread met a
  // failure; empty before. Any thread.
  std::string asyncWriteFailure() const;
  // A write (or one from writeAsync) stopped at the bound of the file's
  // format: the file holds all it can and takes nothing more. Any thread.
  bool full() const;

  struct State;

 private:
  explicit ExtAudioFile(std::unique_ptr<State> state);
  static OSStatus openM4A(std::unique_ptr<State> state, std::unique_ptr<ExtAudioFile>& file, std::string* message);
  static OSStatus createM4A(const std::string& path, const AudioStreamBasicDescription& dataFormat,
                            std::unique_ptr<ExtAudioFile>& file, std::string* message);
  std::unique_ptr<State> state_;
};

}  // namespace plat
