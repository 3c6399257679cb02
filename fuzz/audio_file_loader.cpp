// Audio files through the engine's loader, whole into memory and streamed
// to a block, in the engine's format.
#include "FuzzSupport.h"
#include "audio_engine/AGAudioController.h"
#include "audio_engine/AGAudioFileLoaderOperation.h"

// Each input becomes a file that is first probed for its format and length. Only if the probe
// succeeds is it loaded twice, by separate operations: one whose buffer list is taken afterwards,
// one that passes its audio to a block.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::setUpProcess();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzzsupport::setUpProcess() + "/input";
  if (!fuzzsupport::writeFile(path, fuzzsupport::bytesOf(data, size))) return 0;
  const AudioStreamBasicDescription format = AGAudioController::nonInterleavedFloatStereoAudioDescription();

  AudioStreamBasicDescription fileFormat{};
  UInt32 length = 0;
  plat::Error error;
  if (AGAudioFileLoaderOperation::infoForFileAtURL(path, &fileFormat, &length, &error)) {
    AGAudioFileLoaderOperation whole(path, format);
    whole.start();
    // The list taken is the caller's to dispose of; null means there is nothing to free.
    if (AudioBufferList* list = whole.takeBufferList()) AGAudioBufferListDispose(list);

    AGAudioFileLoaderOperation streamed(path, format);
    UInt32 frames = 0;
    // Set before start(), as this is what makes the second load differ from the first.
    streamed.setAudioReceiverBlock([&frames](const AudioBufferList*, UInt32 n) { frames += n; });
    streamed.start();
  }
  fuzzsupport::removeAll(path);
  return 0;
}
