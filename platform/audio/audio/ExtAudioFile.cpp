#include "audio/ExtAudioFile.h"

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "audio/AudioConverter.h"
#include "audio/M4ACodec.h"
#include "foundation/Files.h"

namespace plat {

namespace {

// Frames moved between the file and the converter per library call.
constexpr UInt32 kChunkFrames = 4096;
// Capacity of the asynchronous writer's ring, in frames (a power of two).
constexpr UInt32 kRingFrames = 1u << 16;
// Private answer of the write path's input procedure: the caller's frames
// have all been handed over.
constexpr OSStatus kAllHandedOver = 1;

std::string fourCC(UInt32 code) {
  std::string s(4, ' ');
  for (int i = 0; i < 4; ++i) s[std::size_t(i)] = char((code >> (24 - 8 * i)) & 0xFF);
  return s;
}

// Packed and interleaved, as the file library hands samples over.
AudioStreamBasicDescription linearPCM(double rate, UInt32 channels, UInt32 bits, AudioFormatFlags flags) {
  return makeLinearPCMFormat(rate, channels, bits, flags | kAudioFormatFlagIsPacked);
}

// The client format a file starts with: its own samples where the converter
// takes them, else interleaved float.
AudioStreamBasicDescription defaultClientFormat(const AudioStreamBasicDescription& file) {
  AudioStreamBasicDescription f = file;
  f.mFormatFlags &= ~kAudioFormatFlagIsBigEndian;
  if (f.mFormatID == kAudioFormatLinearPCM && isConvertibleFormat(f)) return f;
  return linearPCM(file.mSampleRate, file.mChannelsPerFrame, 32, kAudioFormatFlagIsFloat);
}

// How samples travel between the library and the converter: 32-bit integer
// for integer files (exact for every integer depth), else the file's float.
enum class Wire { Int32, Float32, Float64 };

AudioStreamBasicDescription wireFormat(Wire wire, double rate, UInt32 channels) {
  switch (wire) {
    case Wire::Int32:
      return linearPCM(rate, channels, 32, kAudioFormatFlagIsSignedInteger);
    case Wire::Float32:
      return linearPCM(rate, channels, 32, kAudioFormatFlagIsFloat);
    case Wire::Float64:
      return linearPCM(rate, channels, 64, kAudioFormatFlagIsFloat);
  }
  return {};
}

// Whether a file begins as MPEG audio does: with an ID3 tag, or with the
// eleven set bits of a frame's sync word. No other container read here
// begins so.
bool startsAsMpegAudio(const std::string& path) {
  unsigned char head[3] = {};
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return false;
  const size_t got = std::fread(head, 1, sizeof head, file);
  std::fclose(file);
  if (got == 3 && head[0] == 'I' && head[1] == 'D' && head[2] == '3') return true;
  return got >= 2 && head[0] == 0xFF && (head[1] & 0xE0) == 0xE0;
}

// MPEG audio is read only (the bundle's sounds), so its codes stay here.
constexpr AudioFileTypeID kAudioFileMP3Type = plat_fourCC("MPG3");
constexpr AudioFormatID kAudioFormatMPEGLayer3 = plat_fourCC(".mp3");

AudioFileTypeID containerType(int major) {
  switch (major) {
    case SF_FORMAT_MPEG:
      return kAudioFileMP3Type;
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
      return kAudioFileWAVEType;
    case SF_FORMAT_AIFF:
      return kAudioFileAIFFType;
    case SF_FORMAT_CAF:
      return kAudioFileCAFType;
    case SF_FORMAT_FLAC:
      return kAudioFileFLACType;
    default:
      return 0;
  }
}

int sndfileContainer(AudioFileTypeID type) {
  switch (type) {
    case kAudioFileWAVEType:
      return SF_FORMAT_WAV;
    case kAudioFileAIFFType:
      return SF_FORMAT_AIFF;
    case kAudioFileCAFType:
      return SF_FORMAT_CAF;
    case kAudioFileFLACType:
      return SF_FORMAT_FLAC;
    default:
      return 0;
  }
}

// The system's reason for the library's last failure on `file` (null: on
// opening), which the library words "System error : <reason>."; the reason
// alone reads as the rest of a sentence. Empty when the failure was not the
// system's.
std::string systemReason(SNDFILE* file) {
  if (sf_error(file) != SF_ERR_SYSTEM) return {};
  std::string reason = sf_strerror(file);
  constexpr std::string_view kSystem = "System error : ";
  if (reason.starts_with(kSystem)) reason.erase(0, kSystem.size());
  if (reason.ends_with('.')) reason.pop_back();
  return reason;
}

}  // namespace

struct ExtAudioFile::State {
  SNDFILE* file = nullptr;
  // AAC in MPEG-4 goes through its own codec instead of the file library.
  std::unique_ptr<M4AWriter> m4aWriter;
  std::unique_ptr<M4AReader> m4aReader;
  bool writing = false;
  std::string path;
  AudioFileTypeID type = 0;
  AudioStreamBasicDescription fileFormat;
  AudioStreamBasicDescription clientFormat;
  Wire wire = Wire::Int32;
  AudioStreamBasicDescription wireFmt;
  SInt64 length = 0;
  std::unique_ptr<AudioConverter> converter;  // reading: file to client; writing: client to file
  std::vector<std::byte> chunk;               // kChunkFrames of the wire format
  std::string message;

  // Reading position: the file frame of the last seek and client frames since.
  SInt64 seekBase = 0;
  SInt64 clientFramesSinceSeek = 0;

  // Writing: the caller's list being handed over.
  const AudioBufferList* handing = nullptr;
  UInt32 handingFrames = 0;
  OSStatus ioStatus = noErr;
  // Why the last write did not reach the file, in the system's words ("No
  // space left on device"); empty when it did not say. Set by the thread
  // that writes; the writer thread's is published by asyncStatus.
  std::string writeReason;

  // Asynchronous writing.
  std::unique_ptr<AudioConverter> asyncConverter;  // ring (client samples, interleaved) to file
  AudioStreamBasicDescription ringFormat;
  std::vector<std::byte> ring;
  // head: frames written by the audio thread; tail: frames taken by the
  // writer thread. Each side publishes its counter with release and reads
  // the other's with acquire, so the ring's bytes are complete before the
  // other side sees them counted.
  std::atomic<uint64_t> head{0};
  std::atomic<uint64_t> tail{0};
  std::atomic<bool> stopWriter{false};
  std::atomic<OSStatus> asyncStatus{noErr};
  std::thread writer;
  // Frames put in the file so far; only a count, so relaxed order suffices.
  std::atomic<SInt64> written{0};
  // The most frames the file's container holds (0: no bound), and why a
  // write stopped there once one did. Set before writing begins; then the
  // writing thread's. Whether a write stopped there is read from any thread.
  uint64_t limitFrames = 0;
  std::string limitReason;
  std::atomic<bool> limitReached{false};

  ~State() {
    stopAsync();
    if (file) sf_close(file);
  }

  bool isOpen() const { return file || m4aWriter || m4aReader; }

  OSStatus fail(OSStatus status, std::string text) {
    message = std::move(text);
    return status;
  }

  UInt32 wireBytesPerFrame() const { return wireFmt.mBytesPerFrame; }

  sf_count_t readWire(void* to, sf_count_t frames) {
    if (m4aReader) return m4aReader->read(static_cast<float*>(to), UInt32(frames));
    switch (wire) {
      case Wire::Int32:
        return sf_readf_int(file, static_cast<int*>(to), frames);
      case Wire::Float32:
        return sf_readf_float(file, static_cast<float*>(to), frames);
      case Wire::Float64:
        return sf_readf_double(file, static_cast<double*>(to), frames);
    }
    return 0;
  }

  sf_count_t writeWire(const void* from, sf_count_t frames) {
    if (limitFrames) {
      const auto room = sf_count_t(limitFrames) - sf_count_t(written.load(std::memory_order_relaxed));
      if (frames > room) {
        // What fits goes in, so that the file ends exactly at its bound.
        if (room > 0) writeWire(from, room);
        limitReached.store(true, std::memory_order_relaxed);
        return -1;
      }
    }
    sf_count_t n = 0;
    if (m4aWriter) {
      n = m4aWriter->write(static_cast<const float*>(from), UInt32(frames)) == noErr ? frames : -1;
    } else {
      switch (wire) {
        case Wire::Int32:
          n = sf_writef_int(file, static_cast<const int*>(from), frames);
          break;
        case Wire::Float32:
          n = sf_writef_float(file, static_cast<const float*>(from), frames);
          break;
        case Wire::Float64:
          n = sf_writef_double(file, static_cast<const double*>(from), frames);
          break;
      }
    }
    if (n > 0) written.fetch_add(n, std::memory_order_relaxed);
    return n;
  }

  // Converter input while reading: the next chunk of the file; 0 frames at
  // its end.
  static OSStatus supplyFromFile(AudioConverter&, UInt32& packets, AudioBufferList& data, void* user) {
    auto& s = *static_cast<State*>(user);
    const sf_count_t n = s.readWire(s.chunk.data(), std::min<UInt32>(std::max<UInt32>(packets, 1), kChunkFrames));
    if (n < 0 || (s.file && sf_error(s.file) != SF_ERR_NO_ERROR)) {
      packets = 0;
      s.ioStatus = kAudioFileInvalidFileError;
      return s.ioStatus;
    }
    packets = UInt32(n);
    data.mBuffers[0].mData = s.chunk.data();
    data.mBuffers[0].mDataByteSize = packets * s.wireBytesPerFrame();
    return noErr;
  }

  // Converter input while writing: the caller's frames, once.
  static OSStatus supplyFromCaller(AudioConverter&, UInt32& packets, AudioBufferList& data, void* user) {
    auto& s = *static_cast<State*>(user);
    if (!s.handing) {
      packets = 0;
      return kAllHandedOver;
    }
    if (s.handing->mNumberBuffers < data.mNumberBuffers) {
      packets = 0;
      s.handing = nullptr;
      return kAudio_ParamError;
    }
    std::copy_n(s.handing->mBuffers, data.mNumberBuffers, data.mBuffers);
    packets = s.handingFrames;
    s.handing = nullptr;
    return noErr;
  }

  // Converts the caller's frames (or, with list null, drains the converter)
  // and writes them to the file. Runs on the writer thread too, so it leaves
  // the message to its caller.
  OSStatus convertAndWrite(AudioConverter& converter, const AudioBufferList* list, UInt32 frames) {
    handing = list;
    handingFrames = frames;
    const bool draining = list == nullptr;
    AudioBufferList out;
    out.mNumberBuffers = 1;
    for (;;) {
      out.mBuffers[0] = AudioBuffer{wireFmt.mChannelsPerFrame, UInt32(chunk.size()), chunk.data()};
      UInt32 n = kChunkFrames;
      const OSStatus status = draining ? converter.fillComplexBuffer(&supplyEnd, nullptr, n, out)
                                       : converter.fillComplexBuffer(&supplyFromCaller, this, n, out);
      if (n > 0 && writeWire(chunk.data(), n) != sf_count_t(n)) {
        handing = nullptr;
        writeReason = limitReached.load(std::memory_order_relaxed) ? limitReason
                      : file       ? systemReason(file)
                      : m4aWriter  ? m4aWriter->failureReason()
                                   : std::string();
        return kAudioFileUnspecifiedError;
      }
      if (status == kAllHandedOver || (status == noErr && n == 0)) break;
      if (status != noErr) {
        handing = nullptr;
        return status;
      }
    }
    handing = nullptr;
    return noErr;
  }

  static OSStatus supplyEnd(AudioConverter&, UInt32& packets, AudioBufferList&, void*) {
    packets = 0;
    return noErr;
  }

  std::string writeFailure(OSStatus status) const {
    const std::string what = "Couldn't write the audio to \"" + path + "\"";
    return writeReason.empty() ? what + " (error " + std::to_string(status) + ")" : what + ": " + writeReason;
  }

  OSStatus writeFailed(OSStatus status) { return fail(status, writeFailure(status)); }

  OSStatus makeConverter(const AudioStreamBasicDescription& client, std::unique_ptr<AudioConverter>& result) {
    return writing ? AudioConverter::create(client, wireFmt, result) : AudioConverter::create(wireFmt, client, result);
  }

  // Once the file format is known: the wire and its chunk for `w`, the
  // default client format and its converter (the converter's status).
  OSStatus prepareConversion(Wire w) {
    wire = w;
    wireFmt = wireFormat(w, fileFormat.mSampleRate, fileFormat.mChannelsPerFrame);
    chunk.resize(std::size_t(kChunkFrames) * wireFmt.mBytesPerFrame);
    clientFormat = defaultClientFormat(fileFormat);
    return makeConverter(clientFormat, converter);
  }

  OSStatus startAsync() {
    ringFormat = clientFormat;
    if (ringFormat.mFormatFlags & kAudioFormatFlagIsNonInterleaved) {
      ringFormat.mFormatFlags &= ~kAudioFormatFlagIsNonInterleaved;
      ringFormat.mBytesPerFrame *= ringFormat.mChannelsPerFrame;
      ringFormat.mBytesPerPacket = ringFormat.mBytesPerFrame;
    }
    if (const OSStatus s = AudioConverter::create(ringFormat, wireFmt, asyncConverter); s != noErr) {
      return fail(s, "Couldn't prepare asynchronous writing to \"" + path + "\"");
    }
    ring.assign(std::size_t(kRingFrames) * ringFormat.mBytesPerFrame, std::byte{0});
    // A take may be cut at any moment (the program ended by a signal): its
    // header follows each write of the writer thread, so that the file
    // reads up to where it was cut. An AAC file is written in fragments
    // that play on their own.
    if (file) sf_command(file, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
    writer = std::thread([this] { runWriter(); });
    return noErr;
  }

  void runWriter() {
    const UInt32 bpf = ringFormat.mBytesPerFrame;
    for (;;) {
      // Read stop before head: frames published before the stop are seen.
      const bool stopping = stopWriter.load(std::memory_order_acquire);
      const uint64_t h = head.load(std::memory_order_acquire);
      const uint64_t t = tail.load(std::memory_order_relaxed);
      if (h == t) {
        if (stopping) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        continue;
      }
      const UInt32 at = UInt32(t & (kRingFrames - 1));
      const auto n = UInt32(std::min<uint64_t>(h - t, kRingFrames - at));
      AudioBufferList list;
      list.mNumberBuffers = 1;
      list.mBuffers[0] = AudioBuffer{ringFormat.mChannelsPerFrame, n * bpf, ring.data() + std::size_t(at) * bpf};
      if (asyncStatus.load(std::memory_order_relaxed) == noErr) {
        const OSStatus s = convertAndWrite(*asyncConverter, &list, n);
        // Release: writeReason is complete before the failure is seen.
        if (s != noErr) asyncStatus.store(s, std::memory_order_release);
      }
      tail.store(t + n, std::memory_order_release);
    }
  }

  OSStatus stopAsync() {
    if (!writer.joinable()) return noErr;
    stopWriter.store(true, std::memory_order_release);
    writer.join();
    OSStatus s = asyncStatus.load(std::memory_order_relaxed);
    if (s == noErr) s = convertAndWrite(*asyncConverter, nullptr, 0);
    return s;
  }
};

namespace {

// The file's data format from the library's description of it.
bool describe(const SF_INFO& info, AudioStreamBasicDescription& format, Wire& wire) {
  const int major = info.format & SF_FORMAT_TYPEMASK;
  const int sub = info.format & SF_FORMAT_SUBMASK;
  const int endian = info.format & SF_FORMAT_ENDMASK;
  bool big = major == SF_FORMAT_AIFF || major == SF_FORMAT_CAF;
  if (endian == SF_ENDIAN_BIG) big = true;
  if (endian == SF_ENDIAN_LITTLE) big = false;
  const auto rate = double(info.samplerate);
  const auto channels = UInt32(info.channels);
  UInt32 bits = 0;
  AudioFormatFlags flags = kAudioFormatFlagIsSignedInteger;
  wire = Wire::Int32;
  switch (sub) {
    case SF_FORMAT_PCM_U8:
      bits = 8;
      flags = 0;
      break;
    case SF_FORMAT_PCM_S8:
      bits = 8;
      break;
    case SF_FORMAT_PCM_16:
      bits = 16;
      break;
    case SF_FORMAT_PCM_24:
      bits = 24;
      break;
    case SF_FORMAT_PCM_32:
      bits = 32;
      break;
    case SF_FORMAT_FLOAT:
      bits = 32;
      flags = kAudioFormatFlagIsFloat;
      wire = Wire::Float32;
      break;
    case SF_FORMAT_DOUBLE:
      bits = 64;
      flags = kAudioFormatFlagIsFloat;
      wire = Wire::Float64;
      break;
    case SF_FORMAT_MPEG_LAYER_I:
    case SF_FORMAT_MPEG_LAYER_II:
    case SF_FORMAT_MPEG_LAYER_III:
      // Decoded by the library; its samples come as floats.
      if (major != SF_FORMAT_MPEG) return false;
      format = AudioStreamBasicDescription{};
      format.mSampleRate = rate;
      format.mFormatID = kAudioFormatMPEGLayer3;
      format.mChannelsPerFrame = channels;
      wire = Wire::Float32;
      return true;
    default:
      return false;
  }
  if (major == SF_FORMAT_FLAC) {
    if (wire != Wire::Int32) return false;
    format = AudioStreamBasicDescription{};
    format.mSampleRate = rate;
    format.mFormatID = kAudioFormatFLAC;
    format.mChannelsPerFrame = channels;
    format.mBitsPerChannel = bits;
    return true;
  }
  format = linearPCM(rate, channels, bits, flags | (big && bits > 8 ? kAudioFormatFlagIsBigEndian : 0));
  return true;
}

// The library's format code for a data format in a container, or 0.
int sndfileFormat(AudioFileTypeID type, const AudioStreamBasicDescription& f) {
  const int container = sndfileContainer(type);
  if (!container) return 0;
  const bool isFloat = f.mFormatFlags & kAudioFormatFlagIsFloat;
  int sub = 0;
  if (type == kAudioFileFLACType) {
    if (f.mFormatID != kAudioFormatFLAC) return 0;
    switch (f.mBitsPerChannel) {
      case 8:
        sub = SF_FORMAT_PCM_S8;
        break;
      case 16:
        sub = SF_FORMAT_PCM_16;
        break;
      case 24:
        sub = SF_FORMAT_PCM_24;
        break;
      default:
        return 0;
    }
    return container | sub;
  }
  if (f.mFormatID != kAudioFormatLinearPCM || (f.mFormatFlags & kAudioFormatFlagIsNonInterleaved)) return 0;
  if (f.mBytesPerFrame != f.mBitsPerChannel / 8 * f.mChannelsPerFrame || f.mFramesPerPacket != 1) return 0;
  if (isFloat) {
    if (f.mBitsPerChannel == 32) sub = SF_FORMAT_FLOAT;
    if (f.mBitsPerChannel == 64) sub = SF_FORMAT_DOUBLE;
  } else if (f.mBitsPerChannel == 8) {
    sub = (f.mFormatFlags & kAudioFormatFlagIsSignedInteger) ? SF_FORMAT_PCM_S8 : SF_FORMAT_PCM_U8;
  } else if (f.mFormatFlags & kAudioFormatFlagIsSignedInteger) {
    if (f.mBitsPerChannel == 16) sub = SF_FORMAT_PCM_16;
    if (f.mBitsPerChannel == 24) sub = SF_FORMAT_PCM_24;
    if (f.mBitsPerChannel == 32) sub = SF_FORMAT_PCM_32;
  }
  if (!sub) return 0;
  const int endian = (f.mFormatFlags & kAudioFormatFlagIsBigEndian) ? SF_ENDIAN_BIG : SF_ENDIAN_LITTLE;
  return container | sub | (f.mBitsPerChannel > 8 ? endian : 0);
}

}  // namespace

OSStatus ExtAudioFile::openM4A(std::unique_ptr<State> s, std::unique_ptr<ExtAudioFile>& result, std::string* message) {
  if (s->type == kAudioFileMP3Type) {
    s->fileFormat = AudioStreamBasicDescription{};
    s->fileFormat.mSampleRate = s->m4aReader->sampleRate();
    s->fileFormat.mFormatID = kAudioFormatMPEGLayer3;
    s->fileFormat.mChannelsPerFrame = s->m4aReader->channels();
  } else {
    s->type = kAudioFileM4AType;
    s->fileFormat = aacFormat(s->m4aReader->sampleRate(), s->m4aReader->channels());
  }
  s->length = s->m4aReader->lengthInFrames();
  if (s->prepareConversion(Wire::Float32) != noErr) {
    return audioFileFailure(message, kAudioFileUnsupportedDataFormatError,
                            "The audio data of \"" + s->path + "\" is in an unsupported format");
  }
  result.reset(new ExtAudioFile(std::move(s)));
  return noErr;
}

OSStatus ExtAudioFile::open(const std::string& path, std::unique_ptr<ExtAudioFile>& result, std::string* message) {
  result.reset();
  auto s = std::make_unique<State>();
  s->path = path;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == EACCES)
      return audioFileFailure(message, kAudioFilePermissionsError, "No permission to read \"" + path + "\"");
    return audioFileFailure(message, kAudio_FileNotFoundError, "The audio file \"" + path + "\" does not exist");
  }
  if (S_ISDIR(st.st_mode))
    return audioFileFailure(message, kAudioFileInvalidFileError, "\"" + path + "\" is a directory, not an audio file");
  if (::access(path.c_str(), R_OK) != 0)
    return audioFileFailure(message, kAudioFilePermissionsError, "No permission to read \"" + path + "\"");
  if (st.st_size == 0)
    return audioFileFailure(message, kAudioFileInvalidFileError, "The audio file \"" + path + "\" is empty");

  // MPEG audio (an ID3 tag or a frame's sync word first) is decoded with the
  // MPEG-4 audio's decoder library, which keeps quiet about damaged frames:
  // the file library's decoder writes its own notes to standard error.
  if (startsAsMpegAudio(path)) {
    s->type = kAudioFileMP3Type;
    if (const OSStatus status = M4AReader::openMp3(path, s->m4aReader, message); status != noErr) return status;
    return openM4A(std::move(s), result, message);
  }
  SF_INFO info{};
  s->file = sf_open(path.c_str(), SFM_READ, &info);
  if (!s->file && sf_error(nullptr) == SF_ERR_UNRECOGNISED_FORMAT) {
    // An MPEG-4 file that cannot be played says why; anything else is
    // simply of no known type.
    std::string why;
    const OSStatus status = M4AReader::open(path, s->m4aReader, &why);
    if (status == noErr) return openM4A(std::move(s), result, message);
    if (status != kAudioFileUnsupportedFileTypeError) return audioFileFailure(message, status, why);
  }
  if (!s->file) {
    const int error = sf_error(nullptr);
    const std::string reason = sf_error_number(error);
    if (error == SF_ERR_UNRECOGNISED_FORMAT) {
      return audioFileFailure(message, kAudioFileUnsupportedFileTypeError,
                              "\"" + path + "\" is not an audio file of a known type (" + reason + ")");
    }
    if (error == SF_ERR_UNSUPPORTED_ENCODING) {
      return audioFileFailure(message, kAudioFileUnsupportedDataFormatError,
                              "The audio data of \"" + path + "\" is in an unsupported format (" + reason + ")");
    }
    return audioFileFailure(message, kAudioFileInvalidFileError,
                            "\"" + path + "\" is damaged or not a valid audio file (" + reason + ")");
  }
  s->type = containerType(info.format & SF_FORMAT_TYPEMASK);
  if (!s->type) {
    return audioFileFailure(message, kAudioFileUnsupportedFileTypeError,
                            "\"" + path + "\" is not a WAV, AIFF, CAF, FLAC or MP3 file");
  }
  if (info.channels <= 0 || info.samplerate <= 0 || !describe(info, s->fileFormat, s->wire)) {
    return audioFileFailure(message, kAudioFileUnsupportedDataFormatError,
                            "The audio data of \"" + path + "\" is in an unsupported format");
  }
  s->length = info.frames;
  if (s->prepareConversion(s->wire) != noErr) {
    return audioFileFailure(message, kAudioFileUnsupportedDataFormatError,
                            "The audio data of \"" + path + "\" is in an unsupported format");
  }
  result.reset(new ExtAudioFile(std::move(s)));
  return noErr;
}

namespace {

// Tests' bound for WAV and AIFF files; 0 for the formats' own. Relaxed: a
// lone value set before the files it bounds are made.
std::atomic<uint64_t> gLargestFileBytesOverride{0};
// Room kept for a WAV or AIFF header and its chunks.
constexpr uint64_t kHeaderRoom = 4096;

}  // namespace

uint64_t ExtAudioFile::largestFileBytes(AudioFileTypeID type) {
  if (type != kAudioFileWAVEType && type != kAudioFileAIFFType) return 0;
  const uint64_t override = gLargestFileBytesOverride.load(std::memory_order_relaxed);
  return override ? override : uint64_t{0xFFFFFFFF};
}

uint64_t ExtAudioFile::largestFileFrames(AudioFileTypeID type, const AudioStreamBasicDescription& dataFormat) {
  const uint64_t bytes = largestFileBytes(type);
  const uint64_t perFrame = dataFormat.mBytesPerFrame ? dataFormat.mBytesPerFrame
                                                      : uint64_t{dataFormat.mChannelsPerFrame} *
                                                            ((dataFormat.mBitsPerChannel + 7) / 8);
  if (bytes == 0 || perFrame == 0) return 0;
  return bytes > kHeaderRoom ? (bytes - kHeaderRoom) / perFrame : 1;
}

void ExtAudioFile::overrideLargestFileBytes(std::optional<uint64_t> bytes) {
  gLargestFileBytesOverride.store(bytes.value_or(0), std::memory_order_relaxed);
}

OSStatus ExtAudioFile::create(const std::string& path, AudioFileTypeID type,
                              const AudioStreamBasicDescription& dataFormat, std::unique_ptr<ExtAudioFile>& result,
                              std::string* message) {
  result.reset();
  // Opening a FIFO for writing waits for its reader, for good when none
  // comes; a folder or a socket cannot take a file.
  if (const std::string refusal = outputFileRefusal(path); !refusal.empty()) {
    return audioFileFailure(message, kAudioFilePermissionsError, "Couldn't create \"" + path + "\": " + refusal);
  }
  if (type == kAudioFileM4AType) return createM4A(path, dataFormat, result, message);
  if (!sndfileContainer(type)) {
    return audioFileFailure(message, kAudioFileUnsupportedFileTypeError,
                            "Audio files of type '" + fourCC(type) + "' cannot be written");
  }
  SF_INFO info{};
  info.samplerate = int(std::lround(dataFormat.mSampleRate));
  info.channels = int(dataFormat.mChannelsPerFrame);
  info.format = sndfileFormat(type, dataFormat);
  if (!info.format || dataFormat.mChannelsPerFrame == 0 || !(dataFormat.mSampleRate >= 1) ||
      double(info.samplerate) != dataFormat.mSampleRate || !sf_format_check(&info)) {
    return audioFileFailure(message, kAudioFileUnsupportedDataFormatError,
                            "A '" + fourCC(type) + "' file cannot hold audio in the format asked for");
  }
  auto s = std::make_unique<State>();
  s->path = path;
  s->writing = true;
  s->type = type;
  s->file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!s->file) {
    const OSStatus status = errno == EACCES ? kAudioFilePermissionsError : kAudioFileUnspecifiedError;
    std::string reason = systemReason(nullptr);
    if (reason.empty()) reason = sf_strerror(nullptr);
    return audioFileFailure(message, status, "Couldn't create \"" + path + "\": " + reason);
  }
  Wire wire;
  describe(info, s->fileFormat, wire);
  s->prepareConversion(wire);
  s->limitFrames = largestFileFrames(type, s->fileFormat);
  if (s->limitFrames != 0) {
    const uint64_t bytes = largestFileBytes(type);
    const std::string bound = bytes == 0xFFFFFFFF ? "4 GiB" : std::to_string(bytes) + " bytes";
    const auto minutes = static_cast<unsigned long long>(double(s->limitFrames) / s->fileFormat.mSampleRate / 60);
    char held[64];
    std::snprintf(held, sizeof held, " (%llu h %02llu min of this audio)", minutes / 60, minutes % 60);
    s->limitReason = "it reached the " + bound + " a " + (type == kAudioFileWAVEType ? "WAV" : "AIFF") +
                     " file holds" + held + "; a CAF or FLAC file holds more";
  }
  result.reset(new ExtAudioFile(std::move(s)));
  return noErr;
}

OSStatus ExtAudioFile::createM4A(const std::string& path, const AudioStreamBasicDescription& dataFormat,
                                 std::unique_ptr<ExtAudioFile>& result, std::string* message) {
  if (dataFormat.mFormatID != kAudioFormatMPEG4AAC) {
    return audioFileFailure(message, kAudioFileUnsupportedDataFormatError, "An 'm4af' file holds AAC audio only");
  }
  auto s = std::make_unique<State>();
  s->path = path;
  s->writing = true;
  s->type = kAudioFileM4AType;
  if (const OSStatus status =
          M4AWriter::create(path, dataFormat.mSampleRate, dataFormat.mChannelsPerFrame, s->m4aWriter, message);
      status != noErr) {
    return status;
  }
  s->fileFormat = dataFormat;
  s->fileFormat.mFramesPerPacket = kAACFramesPerPacket;
  // The default client format of AAC is the float wire itself.
  s->prepareConversion(Wire::Float32);
  result.reset(new ExtAudioFile(std::move(s)));
  return noErr;
}

ExtAudioFile::ExtAudioFile(std::unique_ptr<State> state) : state_(std::move(state)) {}

ExtAudioFile::~ExtAudioFile() { close(); }

OSStatus ExtAudioFile::close() {
  State& s = *state_;
  if (!s.isOpen()) return kAudioFileNotOpenError;
  OSStatus status = noErr;
  if (s.writing) {
    status = s.stopAsync();
    const OSStatus drained = s.convertAndWrite(*s.converter, nullptr, 0);
    if (status == noErr) status = drained;
    if (status != noErr) s.writeFailed(status);
  }
  if (s.m4aWriter && s.m4aWriter->finish() != noErr && status == noErr) {
    const std::string& why = s.m4aWriter->failureReason();
    status =
        s.fail(kAudioFileUnspecifiedError, "Couldn't complete \"" + s.path + "\"" + (why.empty() ? "" : ": " + why));
  }
  if (s.file && sf_close(s.file) != 0 && status == noErr) {
    status = s.fail(kAudioFileUnspecifiedError, "Couldn't close \"" + s.path + "\"");
  }
  s.file = nullptr;
  s.m4aWriter.reset();
  s.m4aReader.reset();
  return status;
}

AudioFileTypeID ExtAudioFile::fileType() const { return state_->type; }
const AudioStreamBasicDescription& ExtAudioFile::fileDataFormat() const { return state_->fileFormat; }

SInt64 ExtAudioFile::lengthInFrames() const {
  const State& s = *state_;
  return s.writing ? s.written.load(std::memory_order_relaxed) : s.length;
}

const AudioStreamBasicDescription& ExtAudioFile::clientDataFormat() const { return state_->clientFormat; }

OSStatus ExtAudioFile::setClientDataFormat(const AudioStreamBasicDescription& format) {
  State& s = *state_;
  if (!s.isOpen()) return s.fail(kAudioFileNotOpenError, "The audio file is closed");
  if (s.writer.joinable()) {
    return s.fail(kAudioFileUnspecifiedError, "The client format cannot change while writing asynchronously");
  }
  std::unique_ptr<AudioConverter> converter;
  if (const OSStatus status = s.makeConverter(format, converter); status != noErr) {
    return s.fail(status, "Audio of \"" + s.path + "\" cannot be converted to the format asked for");
  }
  if (s.writing) {
    // The old converter may hold the tail of a rate conversion.
    if (const OSStatus status = s.convertAndWrite(*s.converter, nullptr, 0); status != noErr) {
      return s.writeFailed(status);
    }
  } else if (s.m4aReader) {
    // The decoder reads forward only; it starts over.
    if (s.m4aReader->rewind() != noErr) return s.fail(kAudioFileInvalidFileError, "Couldn't rewind \"" + s.path + "\"");
    s.seekBase = 0;
    s.clientFramesSinceSeek = 0;
  } else {
    s.seekBase = tell();
    s.clientFramesSinceSeek = 0;
    sf_seek(s.file, s.seekBase, SEEK_SET);
  }
  s.converter = std::move(converter);
  s.clientFormat = format;
  return noErr;
}

AudioConverter& ExtAudioFile::audioConverter() { return *state_->converter; }

OSStatus ExtAudioFile::read(UInt32& ioFrames, AudioBufferList& data) {
  State& s = *state_;
  if (!s.isOpen() || s.writing) {
    ioFrames = 0;
    return s.fail(kAudioFileNotOpenError, "The audio file is not open for reading");
  }
  s.ioStatus = noErr;
  const OSStatus status = s.converter->fillComplexBuffer(&State::supplyFromFile, &s, ioFrames, data);
  s.clientFramesSinceSeek += ioFrames;
  if (status != noErr) {
    return s.fail(status, status == s.ioStatus ? "Couldn't read \"" + s.path + "\": " +
                                                     (s.file ? sf_strerror(s.file) : "the file is damaged")
                                               : "Couldn't convert the audio of \"" + s.path + "\"");
  }
  return noErr;
}

OSStatus ExtAudioFile::write(UInt32 frames, const AudioBufferList& data) {
  State& s = *state_;
  if (!s.isOpen() || !s.writing) return s.fail(kAudioFileNotOpenError, "The audio file is not open for writing");
  if (frames == 0) return noErr;
  const OSStatus status = s.convertAndWrite(*s.converter, &data, frames);
  return status == noErr ? noErr : s.writeFailed(status);
}

OSStatus ExtAudioFile::writeAsync(UInt32 frames, const AudioBufferList* data) {
  State& s = *state_;
  if (!s.isOpen() || !s.writing) return kAudioFileNotOpenError;
  if (!s.writer.joinable()) {
    if (const OSStatus status = s.startAsync(); status != noErr) return status;
  }
  if (frames == 0 || !data) return noErr;
  if (const OSStatus failed = s.asyncStatus.load(std::memory_order_relaxed); failed != noErr) return failed;

  const AudioStreamBasicDescription& client = s.clientFormat;
  const bool planar = client.mFormatFlags & kAudioFormatFlagIsNonInterleaved;
  const UInt32 buffers = planar ? client.mChannelsPerFrame : 1;
  if (data->mNumberBuffers < buffers) return kAudio_ParamError;
  for (UInt32 b = 0; b < buffers; ++b) {
    if (!data->mBuffers[b].mData || data->mBuffers[b].mDataByteSize < frames * client.mBytesPerFrame) {
      return kAudio_ParamError;
    }
  }
  const uint64_t h = s.head.load(std::memory_order_relaxed);
  const uint64_t t = s.tail.load(std::memory_order_acquire);
  if (kRingFrames - (h - t) < frames) return kAudio_MemFullError;

  const UInt32 ringBpf = s.ringFormat.mBytesPerFrame;
  const UInt32 sampleBytes = client.mBitsPerChannel / 8;
  for (UInt32 i = 0; i < frames; ++i) {
    std::byte* to = s.ring.data() + std::size_t((h + i) & (kRingFrames - 1)) * ringBpf;
    if (!planar) {
      std::memcpy(to, static_cast<const std::byte*>(data->mBuffers[0].mData) + std::size_t(i) * ringBpf, ringBpf);
      continue;
    }
    for (UInt32 c = 0; c < buffers; ++c) {
      std::memcpy(to + c * sampleBytes,
                  static_cast<const std::byte*>(data->mBuffers[c].mData) + std::size_t(i) * sampleBytes, sampleBytes);
    }
  }
  s.head.store(h + frames, std::memory_order_release);
  return noErr;
}

UInt32 ExtAudioFile::pendingAsyncFrames() const {
  const State& s = *state_;
  const uint64_t t = s.tail.load(std::memory_order_acquire);
  return UInt32(s.head.load(std::memory_order_acquire) - t);
}

UInt32 ExtAudioFile::asyncCapacity() { return kRingFrames; }

OSStatus ExtAudioFile::seek(SInt64 fileFrame) {
  State& s = *state_;
  if (!s.isOpen() || s.writing) return s.fail(kAudioFileNotOpenError, "The audio file is not open for reading");
  if (s.m4aReader) {
    if (fileFrame != 0) return s.fail(kAudio_UnimplementedError, "MPEG-4 and MP3 audio is read from its start only");
    s.converter->reset();
    s.seekBase = 0;
    s.clientFramesSinceSeek = 0;
    return s.m4aReader->rewind();
  }
  if (fileFrame < 0 || fileFrame > s.length) {
    return s.fail(kAudioFileEndOfFileError, "Frame " + std::to_string(fileFrame) + " lies outside \"" + s.path + "\"");
  }
  if (sf_seek(s.file, fileFrame, SEEK_SET) < 0) {
    return s.fail(kAudioFileInvalidFileError, "Couldn't seek in \"" + s.path + "\": " + sf_strerror(s.file));
  }
  s.converter->reset();
  s.seekBase = fileFrame;
  s.clientFramesSinceSeek = 0;
  return noErr;
}

SInt64 ExtAudioFile::tell() const {
  const State& s = *state_;
  if (s.writing) return lengthInFrames();
  const double ratio = s.fileFormat.mSampleRate / s.clientFormat.mSampleRate;
  return std::min(s.length, s.seekBase + SInt64(std::llround(double(s.clientFramesSinceSeek) * ratio)));
}

uint64_t ExtAudioFile::maxLoadFrames(double rate) {
  if (!(rate >= kMinLoadSampleRate && rate <= kMaxLoadSampleRate)) return 0;
  return uint64_t(std::ceil(kMaxLoadSeconds * rate));
}

OSStatus ExtAudioFile::checkLoadLimits(const AudioStreamBasicDescription& client) {
  State& s = *state_;
  if (!s.isOpen() || s.writing) return s.fail(kAudioFileNotOpenError, "The audio file is not open for reading");
  const auto outside = [](double rate) { return !(rate >= kMinLoadSampleRate && rate <= kMaxLoadSampleRate); };
  const auto limits = [] {
    return "; audio is loaded at " + std::to_string(int(kMinLoadSampleRate)) + " to " +
           std::to_string(int(kMaxLoadSampleRate)) + " Hz";
  };
  // %g keeps a rate such as 0.5 or 1e+09 readable.
  const auto hz = [](double rate) {
    char text[32];
    std::snprintf(text, sizeof text, "%.10g Hz", rate);
    return std::string(text);
  };
  if (outside(s.fileFormat.mSampleRate)) {
    return s.fail(kAudioFileUnsupportedDataFormatError,
                  "\"" + s.path + "\" is sampled at " + hz(s.fileFormat.mSampleRate) + limits());
  }
  if (outside(client.mSampleRate)) {
    return s.fail(kAudioFileUnsupportedDataFormatError,
                  "\"" + s.path + "\" cannot be loaded at " + hz(client.mSampleRate) + limits());
  }
  return noErr;
}

OSStatus ExtAudioFile::readChunks(uint64_t maxFrames, UInt32 chunkFrames, const ChunkSink& sink) {
  State& s = *state_;
  const AudioStreamBasicDescription& client = s.clientFormat;
  const bool planar = client.mFormatFlags & kAudioFormatFlagIsNonInterleaved;
  const UInt32 buffers = planar ? client.mChannelsPerFrame : 1;
  chunkFrames = std::max<UInt32>(chunkFrames, 1);
  const std::size_t bytes = std::size_t(chunkFrames) * client.mBytesPerFrame;
  std::vector<std::byte> storage(bytes * buffers);
  std::vector<std::byte> listBytes(audioBufferListSize(buffers));
  auto* list = reinterpret_cast<AudioBufferList*>(listBytes.data());
  uint64_t total = 0;
  for (;;) {
    list->mNumberBuffers = buffers;
    for (UInt32 b = 0; b < buffers; ++b) {
      list->mBuffers[b] = AudioBuffer{planar ? 1 : client.mChannelsPerFrame, UInt32(bytes), storage.data() + b * bytes};
    }
    UInt32 frames = chunkFrames;
    if (const OSStatus status = read(frames, *list); status != noErr) return status;
    if (frames == 0) return noErr;
    if (frames > maxFrames - total) {
      char seconds[32];
      std::snprintf(seconds, sizeof seconds, "%.10g", double(maxFrames) / client.mSampleRate);
      return s.fail(kAudio_MemFullError,
                    "\"" + s.path + "\" holds more than " + seconds + " s of audio, the most a load may take");
    }
    total += frames;
    for (UInt32 b = 0; b < buffers; ++b) list->mBuffers[b].mDataByteSize = frames * client.mBytesPerFrame;
    if (!sink(*list, frames)) return noErr;
  }
}

const std::string& ExtAudioFile::lastErrorMessage() const { return state_->message; }

bool ExtAudioFile::full() const { return state_->limitReached.load(std::memory_order_relaxed); }

std::string ExtAudioFile::asyncWriteFailure() const {
  const State& s = *state_;
  const OSStatus status = s.asyncStatus.load(std::memory_order_acquire);
  return status == noErr ? std::string() : s.writeFailure(status);
}

}  // namespace plat
