// Audio files through plat::ExtAudioFile: opened, read in the file's own
// client format, then read again after a seek as the tuner's file input
// reads them: refused outside the load limits, else converted to the
// engine's format (stereo, 44.1 kHz, non-interleaved float), every file
// frame up to a bound through the rate converter.
#include <cmath>
#include <vector>

#include "FuzzSupport.h"
#include "audio/ExtAudioFile.h"

namespace {

constexpr UInt32 kChunkFrames = 4096;
// File frames read: enough to cross every decoder's first blocks and the
// converter's start; a fuzzed header may claim far more, which the reader
// has to survive, not this target.
constexpr UInt32 kMaxFileFrames = 1u << 18;
constexpr double kEngineRate = 44100;

// Reads up to `maxFrames` client frames, or to the end or a failure.
void readAll(plat::ExtAudioFile& file, uint64_t maxFrames) {
  const AudioStreamBasicDescription& format = file.clientDataFormat();
  const bool nonInterleaved = (format.mFormatFlags & kAudioFormatFlagIsNonInterleaved) != 0;
  const UInt32 buffers = nonInterleaved ? format.mChannelsPerFrame : 1;
  if (buffers == 0 || buffers > 64 || format.mBytesPerFrame == 0 || format.mBytesPerFrame > 1024) return;
  std::vector<std::vector<uint8_t>> storage(buffers, std::vector<uint8_t>(size_t(kChunkFrames) * format.mBytesPerFrame));
  std::vector<uint8_t> listBytes(audioBufferListSize(buffers));
  auto* list = reinterpret_cast<AudioBufferList*>(listBytes.data());
  for (uint64_t total = 0; total < maxFrames;) {
    list->mNumberBuffers = buffers;
    for (UInt32 b = 0; b < buffers; ++b) {
      list->mBuffers[b].mNumberChannels = nonInterleaved ? 1 : format.mChannelsPerFrame;
      list->mBuffers[b].mDataByteSize = static_cast<UInt32>(storage[b].size());
      list->mBuffers[b].mData = storage[b].data();
    }
    UInt32 frames = kChunkFrames;
    if (file.read(frames, *list) != noErr || frames == 0) return;
    total += frames;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::setUpProcess();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzzsupport::setUpProcess() + "/input";
  if (!fuzzsupport::writeFile(path, fuzzsupport::bytesOf(data, size))) return 0;
  std::unique_ptr<plat::ExtAudioFile> file;
  std::string message;
  if (plat::ExtAudioFile::open(path, file, &message) == noErr && file) {
    (void)file->lengthInFrames();
    readAll(*file, kMaxFileFrames);
    const AudioStreamBasicDescription engine = makeLinearPCMFormat(
        kEngineRate, 2, 32, kAudioFormatFlagsNativeFloatPacked | kAudioFormatFlagIsNonInterleaved);
    if (file->checkLoadLimits(engine) == noErr && file->setClientDataFormat(engine) == noErr &&
        file->seek(0) == noErr) {
      // The client frames kMaxFileFrames file frames become at this rate.
      const double ratio = kEngineRate / file->fileDataFormat().mSampleRate;
      readAll(*file, uint64_t(std::ceil(kMaxFileFrames * ratio)));
    }
  }
  file.reset();
  fuzzsupport::removeAll(path);
  return 0;
}
