/*
 * Turns chord strings into note numbers by adding the root, bass and interval map of the parsed
 * chord to a base note. getKOVChord does the parsing for both generateChord, which lists a chord's
 * tones, and findNear, which moves a single note. The chart is a separate path: loadPlistWithGroup
 * replaces data_, and getChord reads it with a fixed chord as its fallback.
 */
#include "music_tools/KOVChordHelper.h"

#include <algorithm>
#include <string>

#include "foundation/Bundle.h"
#include "foundation/PropertyList.h"
#include "foundation/SystemLog.h"
#include "music_tools/KOVChordClass.h"
#include "music_tools/internal/KOVChordTables.h"

namespace {

// generateChord stops at this bit, so a type with a higher tone would lose it unless this grows
// too.
constexpr int kHighestHelperIntervalBit = 21;

}  // namespace

KOVChordHelper& KOVChordHelper::sharedChordHelper() {
  static KOVChordHelper* helper = nullptr;
  if (helper == nullptr) {
    helper = new KOVChordHelper();  // lives until the process ends
    helper->loadPlistWithGroup("GCEA");
  }
  return *helper;
}

void KOVChordHelper::loadPlistWithGroup(std::string_view name) {
  const std::string path = plat::Bundle::mainBundle().pathForResource(name, "plist");
  // Set before the path is tested, because readPropertyList is not called for an absent resource
  // and the log line still needs a reason.
  std::string reason = "no resource " + std::string(name) + ".plist in the bundle";
  unknown_.clear();
  data_ = path.empty() ? plat::Value() : plat::readPropertyList(path, &reason);
  if (data_.isNull()) plat::systemLogf("Failed to read artical data stuct. Error: %s", reason.c_str());
}

void KOVChordHelper::loadPlist() { loadPlistWithGroup("ChordChart"); }

std::vector<int> KOVChordHelper::getChord(std::string_view chordString) const {
  if (const plat::Value* entry = KOVChordTableEntry(data_, chordString)) {
    if (const plat::Value* notes = entry->find("notes")) return KOVIntList(*notes);
  }
  unknown_.missed(chordString, "Play C chord");
  return {55, 48, 52, 60};
}

KOVChord KOVChordHelper::getKOVChord(std::string_view chordString) {
  const KOVChordClass chord(chordString);
  return {static_cast<uint32_t>(KOVChordKnowledge::indexToChordMap(chord.type())), chord.bass(), chord.root(),
          chord.type()};
}

std::vector<int> KOVChordHelper::generateChord(std::string_view chordString, int distance) {
  const KOVChord chord = getKOVChord(chordString);
  // The base comes from the shared helper, so setC5MIDI on another instance has no effect here.
  const int base = sharedChordHelper().C5MIDI();
  const int d = distance == 0 ? 24 : distance;
  std::vector<int> notes;
  // With base 48 and distance 12, "Am" gives the bass 9 + 48 - 12 = 45, then 57, 60 and 64.
  if (d > 0) notes.push_back(chord.bass + base - d);
  for (int i = 0; i <= kHighestHelperIntervalBit; ++i) {
    if (chord.map & (uint32_t{1} << i)) notes.push_back(chord.root + base + i);
  }
  return notes;
}

uint8_t KOVChordHelper::findNear(int note, std::string_view chordString) {
  const KOVChord chord = getKOVChord(chordString);
  // Ninths and higher tones fold into one octave, since only the pitch class matters for nearness.
  const uint32_t folded = (chord.map | (chord.map >> 12)) & 0xFFF;
  const int q = note / 12;
  const int r = note - 12 * q;
  int moved = note;
  bool fitted = false;
  // The search widens a semitone at a time and tries upwards first, so the higher tone wins a tie.
  // For "Am", note 64 has r = 4; 5 is no tone of {0, 3, 7} but 3 is, giving 63, and the root shift
  // of -3 below makes it 60.
  for (int step = 0; step <= 5 && !fitted; ++step) {
    for (int x : {r + step, r - step}) {
      const int carry = x < 0 ? -1 : x >= 12 ? 1 : 0;
      const int interval = x - 12 * carry;
      if (interval >= 0 && interval < 12 && (folded & (1u << interval))) {  // a negative note may reach past
        moved = (q + carry) * 12 + interval;
        fitted = true;
        break;
      }
      if (step == 0) break;  // r is tried once
    }
  }
  if (!fitted) plat::systemLog("Not Fix....");
  moved += chord.root <= 6 ? chord.root : chord.root - 12;
  // A note moved below 0 or above 127 is no note number: keep it at the edge.
  return static_cast<uint8_t>(std::clamp(moved, 0, 127));
}

bool KOVChordHelper::isSimpleChord(std::string_view s) {
  const bool accidental = s.size() >= 2 && (s[1] == '#' || s[1] == 'b');
  switch (s.size()) {
    case 1:
      return true;
    case 2:
      return s[1] == 'm' || accidental;
    case 3:
      return accidental && s[2] == 'm';
    default:
      return false;
  }
}

int KOVChordHelper::noteBaseToIndex(std::string_view chordString) {
  if (chordString.empty()) return -1;
  // "Bb7" is cut to "Bb" and gives 10; "Am" is cut to "A" and gives 9.
  const size_t length = chordString.size() >= 2 && (chordString[1] == '#' || chordString[1] == 'b') ? 2 : 1;
  return noteToIndex(chordString.substr(0, length));
}
