// Audio files through plat::ExtAudioFile: opened, read in the file's own
// client format, then read again converted to the engine's format (stereo,
// 44.1 kHz, non-interleaved float) after a seek.
#include <vector>

#include "FuzzSupport.h"
#include "audio/ExtAudioFile.h"

namespace {

constexpr UInt32 kChunkFrames = 4096;
// Enough to cross every decoder's first blocks; a fuzzed header may claim
// far more, which the reader has to survive, not this target.
constexpr UInt32 kMaxFrames = 1u << 18;

void readAll(plat::ExtAudioFile& file) {
  const AudioStreamBasicDescription& format = file.clientDataFormat();
  const bool nonInterleaved = (format.mFormatFlags & kAudioFormatFlagIsNonInterleaved) != 0;
  const UInt32 buffers = nonInterleaved ? format.mChannelsPerFrame : 1;
  if (buffers == 0 || buffers > 64 || format.mBytesPerFrame == 0 || format.mBytesPerFrame > 1024) return;
  std::vector<std::vector<uint8_t>> storage(buffers, std::vector<uint8_t>(size_t(kChunkFrames) * format.mBytesPerFrame));
  std::vector<uint8_t> listBytes(audioBufferListSize(buffers));
  auto* list = reinterpret_cast<AudioBufferList*>(listBytes.data());
  for (UInt32 total = 0; total < kMaxFrames;) {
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
    readAll(*file);
    const AudioStreamBasicDescription engine = makeLinearPCMFormat(
        44100, 2, 32, kAudioFormatFlagsNativeFloatPacked | kAudioFormatFlagIsNonInterleaved);
    if (file->setClientDataFormat(engine) == noErr && file->seek(0) == noErr) readAll(*file);
  }
  file.reset();
  fuzzsupport::removeAll(path);
  return 0;
}
