/*
 * Keeps the settings shared by the chord tools and passes the tuning mode on to the matching chord
 * provider. Both setters that affect the table store their value first and then call reload(),
 * which reads the two fields.
 */
#include "music_tools/KOVChordDefaultArgs.h"

#include "music_tools/KOVGuitarChordsProvider.h"
#include "music_tools/KOVUkuleleChordHelper.h"

namespace {

constexpr int64_t kUkulelePlayer = 1;

}  // namespace

KOVChordDefaultArgs& KOVChordDefaultArgs::sharedArgs() {
  static KOVChordDefaultArgs* args = new KOVChordDefaultArgs();  // lives until the process ends
  return *args;
}

bool KOVChordDefaultArgs::isSimpleTuningMode() const {
  return tuningMode_ == (playerType_ == kUkulelePlayer ? kKOVTenorUkuleleTuningMode : kKOVStandardGuitarTuningMode);
}

void KOVChordDefaultArgs::setTuningMode(std::string mode) {
  tuningMode_ = std::move(mode);
  reload();
}

void KOVChordDefaultArgs::setPlayerType(int64_t type) {
  playerType_ = type;
  reload();
}

void KOVChordDefaultArgs::reload() {
  // The cast gives both branches the common base type, which the conditional needs to yield one
  // reference.
  KOVChordsProvider& provider = playerType_ == kUkulelePlayer
                                    ? static_cast<KOVChordsProvider&>(KOVUkuleleChordHelper::sharedUkeChordHelper())
                                    : KOVGuitarChordsProvider::sharedGuitarChordHelper();
  provider.loadTuningMode(tuningMode_);
}
