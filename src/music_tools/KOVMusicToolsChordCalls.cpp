/*
 * Implements the tuner library's chord interface by forwarding its calls to the music tools, so
 * that the library can use them through the interface alone. The adapter keeps no state of its
 * own; binding hands its address to the library.
 */
#include "music_tools/KOVMusicToolsChordCalls.h"

#include "music_tools/KOVChordDefaultArgs.h"
#include "music_tools/KOVChordHelper.h"
#include "music_tools/KOVGuitarChordsProvider.h"
#include "music_tools/KOVTransposeUtils.h"
#include "tuner/KOVChordCalls.h"

namespace {

class MusicToolsChordCalls final : public KOVChordCalls {
 public:
  uint8_t findNear(int note, std::string_view chord) override { return KOVChordHelper::findNear(note, chord); }
  std::vector<int> generateChord(std::string_view chord, int rootDistance) override {
    return KOVChordHelper::generateChord(chord, rootDistance);
  }
  bool isSimpleChord(std::string_view chord) override { return KOVChordHelper::isSimpleChord(chord); }
  int noteBaseToIndex(std::string_view chord) override { return KOVChordHelper::noteBaseToIndex(chord); }
  bool isSimpleTuningMode() override { return KOVChordDefaultArgs::sharedArgs().isSimpleTuningMode(); }
  // The first call may create the shared provider and load its table. An unknown chord yields the
  // provider's fallback notes, not an empty list.
  std::vector<int> getNotesFormAChord(std::string_view chord) override {
    return KOVGuitarChordsProvider::sharedGuitarChordHelper().getNotesFormAChord(chord);
  }
  std::string transpose(std::string_view chord, int semitones) override {
    return KOVTransposeUtils::getNewStringFromString(chord, semitones);
  }
};

}  // namespace

void KOVBindMusicToolsChordCalls() {
  // Only a pointer is handed over, so the object needs static storage to outlive this function.
  // Binding again passes the same object.
  static MusicToolsChordCalls calls;  // bound for the process
  KOVChordCalls::setShared(&calls);
}
