/*
 * Loads an audio file into memory in a requested format, or streams it piece by piece to a
 * receiver block. The main method opens the file, checks its limits, sets the conversion and then
 * takes one of the two routes. A completed load leaves a buffer list and its length, a failure
 * leaves an error, and a cancelled load leaves neither. The finished list belongs to the operation
 * until takeBufferList hands it over. A separate static query reads only the format and length.
 */
#include "audio_engine/AGAudioFileLoaderOperation.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "audio/AudioConverter.h"
#include "audio/ExtAudioFile.h"
#include "audio_engine/AGAudioController.h"
#include "audio_engine/AGStatusCheck.h"

namespace {

// Divided by the frame size to get the frames per read: 4-byte frames give 4096.
constexpr UInt32 kMaxBytesPerRead = 16384;
constexpr UInt32 kStreamFrames = 4096;

plat::Error plainError(OSStatus status, const char* text) {
  return AGErrorWithDescription(AGOSStatusErrorDomain, status, text);
}

}  // namespace

bool AGAudioFileLoaderOperation::infoForFileAtURL(const std::string& url, AudioStreamBasicDescription* audioDescription,
                                                  UInt32* lengthInFrames, plat::Error* error) {
  // Cleared first, so a failed open leaves a zeroed description. The length is left untouched in
  // that case.
  if (audioDescription) *audioDescription = AudioStreamBasicDescription{};
  std::unique_ptr<plat::ExtAudioFile> file;
  const OSStatus status = plat::ExtAudioFile::open(url, file);
  if (!AG_CHECK(status, "ExtAudioFileOpenURL")) {
    if (error) *error = plainError(status, "Couldn't open the audio file");
    return false;
  }
  if (audioDescription) *audioDescription = file->fileDataFormat();
  // The header's claim, clamped rather than wrapped.
  if (lengthInFrames) *lengthInFrames = UInt32(std::clamp<SInt64>(file->lengthInFrames(), 0, UINT32_MAX));
  return true;
}

AGAudioFileLoaderOperation::AGAudioFileLoaderOperation(std::string url,
                                                       const AudioStreamBasicDescription& targetAudioDescription)
    : url_(std::move(url)), targetAudioDescription_(targetAudioDescription) {}

// Frees the result if nobody took it.
AGAudioFileLoaderOperation::~AGAudioFileLoaderOperation() { AGAudioBufferListDispose(bufferList_); }

// Ownership passes to the caller, who must dispose of the list. A second call returns null.
AudioBufferList* AGAudioFileLoaderOperation::takeBufferList() { return std::exchange(bufferList_, nullptr); }

void AGAudioFileLoaderOperation::main() {
  const AudioStreamBasicDescription& target = targetAudioDescription_;
  std::unique_ptr<plat::ExtAudioFile> file;
  OSStatus status = plat::ExtAudioFile::open(url_, file);
  if (!AG_CHECK(status, "ExtAudioFileOpenURL")) {
    error_ = plainError(status, "Couldn't open the audio file");
    return;
  }
  const AudioStreamBasicDescription fileFormat = file->fileDataFormat();
  // Checked before any audio is converted or stored, so an unacceptable file is refused early.
  status = file->checkLoadLimits(target);
  if (!AG_CHECK(status, "ExtAudioFile load limits")) {
    error_ = AGErrorWithDescription(AGOSStatusErrorDomain, status, file->lastErrorMessage());
    return;
  }
  status = file->setClientDataFormat(target);
  if (!AG_CHECK(status, "ExtAudioFileSetProperty(kExtAudioFileProperty_ClientDataFormat)")) {
    error_ = AGAudioControllerErrorWithMessage("Couldn't convert the audio file", status);
    return;
  }
  if (target.mChannelsPerFrame > fileFormat.mChannelsPerFrame) {
    // Every extra channel repeats the file's last one: a mono file fills all.
    std::vector<SInt32> map(target.mChannelsPerFrame);
    // Stereo into four channels gives the map 0, 1, 1, 1. If setting it fails, that is only
    // reported and the load goes on.
    for (UInt32 i = 0; i < map.size(); ++i) map[i] = SInt32(std::min(i, fileFormat.mChannelsPerFrame - 1));
    AG_CHECK(file->audioConverter().setChannelMap(map), "AudioConverterSetProperty(kAudioConverterChannelMap)");
  }

  const auto readFailed = [&](OSStatus failure) {
    // Past the load limit the file's own sentence says which file and why.
    error_ = failure == kAudio_MemFullError
                 ? AGErrorWithDescription(AGOSStatusErrorDomain, failure, file->lastErrorMessage())
                 : AGAudioControllerErrorWithMessage("Couldn't read the audio file", failure);
  };
  if (audioReceiverBlock_) {
    // Nothing is kept, so the length is not bounded.
    status = file->readChunks(UINT64_MAX, kStreamFrames, [this](const AudioBufferList& chunk, UInt32 frames) {
      // The block runs before the cancel test, so one more chunk may be delivered after a
      // cancellation.
      audioReceiverBlock_(&chunk, frames);
      return !isCancelled();
    });
    if (!AG_CHECK(status, "ExtAudioFileRead")) readFailed(status);
    return;
  }

  // The buffers grow with the frames that really arrive, never with what
  // the header claims, up to the load limit.
  AudioBufferList* list = AGAudioBufferListCreate(&target, 0);
  if (!list) {
    error_ = AGErrorWithDescription("NSPOSIXErrorDomain", 12, "Not enough memory to open file");
    return;
  }
  const UInt32 bpf = target.mBytesPerFrame;
  const uint64_t maxFrames = plat::ExtAudioFile::maxLoadFrames(target.mSampleRate);
  uint64_t done = 0, capacity = 0;
  bool outOfMemory = false;
  // The inner maximum prevents a division by zero, and the outer one asks for at least one frame
  // when a frame is larger than the byte limit.
  status = file->readChunks(maxFrames, std::max<UInt32>(kMaxBytesPerRead / std::max<UInt32>(bpf, 1), 1),
                            [&](const AudioBufferList& chunk, UInt32 frames) {
                              if (isCancelled()) return false;
                              if (done + frames > capacity) {
                                // Doubling keeps the number of reallocations small. Chunks of 4096
                                // frames give capacities of 4096, 8192 and 16384, and the load
                                // limit caps the last step.
                                const uint64_t grown = std::min(std::max(capacity * 2, done + frames), maxFrames);
                                for (UInt32 b = 0; b < list->mNumberBuffers; ++b) {
                                  void* bigger = std::realloc(list->mBuffers[b].mData, std::size_t(grown) * bpf);
                                  if (!bigger) {
                                    // A failed realloc leaves the old block valid and still in the
                                    // list, so disposing of the list below frees everything.
                                    outOfMemory = true;
                                    return false;
                                  }
                                  list->mBuffers[b].mData = bigger;
                                }
                                // Raised only after every buffer has grown, so it holds for all of
                                // them.
                                capacity = grown;
                              }
                              for (UInt32 b = 0; b < list->mNumberBuffers; ++b) {
                                std::memcpy(static_cast<std::byte*>(list->mBuffers[b].mData) + done * bpf,
                                            chunk.mBuffers[b].mData, std::size_t(frames) * bpf);
                              }
                              done += frames;
                              return true;
                            });
  // Tested before the read status, because the callback stopped the read itself and the status
  // need not show why.
  if (outOfMemory) {
    error_ = AGErrorWithDescription("NSPOSIXErrorDomain", 12, "Not enough memory to open file");
  } else if (!AG_CHECK(status, "ExtAudioFileRead")) {
    readFailed(status);
  }
  // Closed only now, since readFailed may still ask the file for its message.
  file.reset();
  if (error_ || isCancelled()) {
    AGAudioBufferListDispose(list);
    return;
  }
  // done <= maxFrames, which fits the 32-bit counts.
  for (UInt32 b = 0; b < list->mNumberBuffers; ++b) list->mBuffers[b].mDataByteSize = UInt32(done * bpf);
  // Published only when complete, so a failed or cancelled load never exposes a partial list.
  bufferList_ = list;
  lengthInFrames_ = UInt32(done);
}
