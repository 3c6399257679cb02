// Metronome clips: a sound file decoded into a slot of the looper, then a
// few bars rendered with it.
#include <memory>
#include <vector>

#include "FuzzSupport.h"
#include "music_tools/metronome/KOVMetronomeData.h"
#include "music_tools/metronome/KOVMetronomeSettings.h"
#include "music_tools/metronome/Looper.h"

namespace {

// Keeps one looper for the whole process and passes each input through slot 1: written to a file,
// loaded, published, rendered, then cleaned out.
struct Metronome {
  std::shared_ptr<KOVMetronomeData> data =
      std::static_pointer_cast<KOVMetronomeData>(KOVMetronomeData::staticClass().make());
  std::shared_ptr<KOVMetronomeSettings> settings =
      std::static_pointer_cast<KOVMetronomeSettings>(KOVMetronomeSettings::staticClass().make());
  // Members are initialised in declaration order, so data and settings must stay above the looper,
  // which is built from what they point to.
  Looper looper{*data, *settings};
};

Metronome& metronome() {
  // Never deleted, so no destructor runs at exit.
  static Metronome* m = new Metronome;
  return *m;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::setUpProcess();
  metronome().looper.publish();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzzsupport::setUpProcess() + "/clip";
  if (!fuzzsupport::writeFile(path, fuzzsupport::bytesOf(data, size))) return 0;
  Looper& looper = metronome().looper;
  looper.loadSound(path, 1);
  looper.publish();
  std::vector<int32_t> left(4096), right(4096);
  // Four calls into the same buffers ask for 4 x 4096 = 16384 frames.
  for (int i = 0; i < 4; ++i) looper.fillLeftBuffer(left.data(), right.data(), static_cast<uint32_t>(left.size()));
  // The looper outlives this call, so the slot is cleaned before the next input uses it.
  looper.cleanSoundSamples(1);
  looper.postPendingNotices();
  fuzzsupport::removeAll(path);
  return 0;
}
