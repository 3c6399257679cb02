#include "audio_engine/AGAudioFileLoaderOperation.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "audio/AudioConverter.h"
#include "audio/ExtAudioFile.h"
#include "audio_engine/AGAudioController.h"
#include "audio_engine/AGStatusCheck.h"

namespace {

constexpr UInt32 kMaxBytesPerRead = 16384;
constexpr UInt32 kStreamFrames = 4096;

plat::Error plainError(OSStatus status, const char* text) {
  return AGErrorWithDescription(AGOSStatusErrorDomain, status, text);
}

}  // namespace

bool AGAudioFileLoaderOperation::infoForFileAtURL(const std::string& url, AudioStreamBasicDescription* audioDescription,
                                                  UInt32* lengthInFrames, plat::Error* error) {
  if (audioDescription) *audioDescription = AudioStreamBasicDescription{};
  std::unique_ptr<plat::ExtAudioFile> file;
  const OSStatus status = plat::ExtAudioFile::open(url, file);
  if (!AG_CHECK(status, "ExtAudioFileOpenURL")) {
    if (error) *error = plainError(status, "Couldn't open the audio file");
    return false;
  }
  if (audioDescription) *audioDescription = file->fileDataFormat();
  if (lengthInFrames) *lengthInFrames = UInt32(std::max<SInt64>(file->lengthInFrames(), 0));
  return true;
}

AGAudioFileLoaderOperation::AGAudioFileLoaderOperation(std::string url,
                                                       const AudioStreamBasicDescription& targetAudioDescription)
    : url_(std::move(url)), targetAudioDescription_(targetAudioDescription) {}

AGAudioFileLoaderOperation::~AGAudioFileLoaderOperation() { AGAudioBufferListDispose(bufferList_); }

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
  status = file->setClientDataFormat(target);
  if (!AG_CHECK(status, "ExtAudioFileSetProperty(kExtAudioFileProperty_ClientDataFormat)")) {
    error_ = AGAudioControllerErrorWithMessage("Couldn't convert the audio file", status);
    return;
  }
  if (target.mChannelsPerFrame > fileFormat.mChannelsPerFrame) {
    // Every extra channel repeats the file's last one: a mono file fills all.
    std::vector<SInt32> map(target.mChannelsPerFrame);
    for (UInt32 i = 0; i < map.size(); ++i) map[i] = SInt32(std::min(i, fileFormat.mChannelsPerFrame - 1));
    AG_CHECK(file->audioConverter().setChannelMap(map), "AudioConverterSetProperty(kAudioConverterChannelMap)");
  }
  const SInt64 fileFrames = file->lengthInFrames();
  if (fileFrames < 0) {
    error_ = plainError(kAudioFileInvalidFileError, "Couldn't read the audio file");
    return;
  }
  const auto length = UInt32(double(fileFrames) * target.mSampleRate / fileFormat.mSampleRate);
  const bool streaming = bool(audioReceiverBlock_);
  AudioBufferList* list = AGAudioBufferListCreate(&target, int(streaming ? kStreamFrames : length));
  if (!list) {
    error_ = AGErrorWithDescription("NSPOSIXErrorDomain", 12, "Not enough memory to open file");
    return;
  }

  const UInt32 bpf = target.mBytesPerFrame;
  std::vector<AudioBufferList> slice(list->mNumberBuffers);
  auto* window = reinterpret_cast<AudioBufferList*>(slice.data());
  window->mNumberBuffers = list->mNumberBuffers;
  UInt32 done = 0;
  while (done < length && !isCancelled()) {
    const UInt32 remaining = length - done;
    UInt32 frames = streaming ? std::min(remaining, kStreamFrames)
                              : std::max<UInt32>(std::min(remaining * bpf, kMaxBytesPerRead) / bpf, 1);
    for (UInt32 b = 0; b < list->mNumberBuffers; ++b) {
      auto* base = static_cast<std::byte*>(list->mBuffers[b].mData);
      window->mBuffers[b].mNumberChannels = list->mBuffers[b].mNumberChannels;
      window->mBuffers[b].mData = streaming ? base : base + std::size_t(done) * bpf;
      window->mBuffers[b].mDataByteSize = frames * bpf;
    }
    status = file->read(frames, *window);
    if (!AG_CHECK(status, "ExtAudioFileRead")) {
      error_ = AGAudioControllerErrorWithMessage("Couldn't read the audio file", status);
      break;
    }
    if (frames == 0) break;
    if (streaming) audioReceiverBlock_(window, frames);
    done += frames;
  }
  file.reset();
  if (streaming || error_ || isCancelled()) {
    AGAudioBufferListDispose(list);
    return;
  }
  bufferList_ = list;
  lengthInFrames_ = length;
}
