// The music tools' text readers: the bytes as a tuning-mode text (its string
// notes and their numbers, for either hand) and as a scale string laid over
// the 88 notes on the key the first byte names.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "music_tools/KOVChordDefaultArgs.h"
#include "music_tools/KOVGuitarScaleHelper.h"
#include "music_tools/KOVScaleHelper.h"
#include "music_tools/KOVTuningModeItem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A scale's components are laid over 88 notes each: keep the work small.
  const std::string_view text(reinterpret_cast<const char*>(data), std::min<size_t>(size, 4096));
  for (bool left : {false, true}) {
    KOVChordDefaultArgs::sharedArgs().setUseLeftHand(left);
    const KOVTuningModeItem item(text);
    (void)item.description();
    (void)KOVTuningModeItem::getNoteIdxByTuningModeOriginal(text);
  }
  const int key = text.empty() ? 0 : static_cast<unsigned char>(text[0]) % 12;
  (void)KOVScaleHelper::getAllNotes(KOVGuitarScaleHelper::getScaleArray(text), key);
  return 0;
}
