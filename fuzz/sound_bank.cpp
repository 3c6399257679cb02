// Sound-bank presets with their samples: the input is a preset property
// list, the part separator, then the bytes of a sample file, which the
// preset may name as "sample" (relative to its directory).
#include "FuzzSupport.h"
#include "audio/Types.h"
#include "foundation/PropertyList.h"
#include "midi/SamplerUnit.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::setUpProcess();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto [presetBytes, sample] = fuzzsupport::splitAt(fuzzsupport::bytesOf(data, size), fuzzsupport::kPartSeparator);
  std::string reason;
  const plat::Value preset = plat::propertyListFromBytes(presetBytes, &reason);
  if (preset.isNull()) return 0;
  const std::string& directory = fuzzsupport::setUpProcess();
  const std::string samplePath = directory + "/sample";
  if (!fuzzsupport::writeFile(samplePath, sample)) return 0;
  plat::SamplerUnit unit(AudioComponentDescription{kAudioUnitType_MusicDevice, plat::kAudioUnitSubType_Sampler,
                                                   kAudioUnitManufacturer_System, 0, 0});
  if (unit.setClassInfo(preset, directory) == noErr) (void)unit.loadedSampleCount();
  fuzzsupport::removeAll(samplePath);
  return 0;
}
