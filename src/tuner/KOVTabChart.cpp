/*
 * Answers the sound engine from whichever chart is current at the moment of each call; nothing is
 * kept here, so a newly loaded chart shows at the next question. Drum notes are asked of the
 * shared accompaniment generator instead.
 */
#include "tuner/KOVTabChart.h"

#include "tuner/KOVMIDIGenerator.h"
#include "tuner/KOVTab.h"

KOVTabChart& KOVTabChart::shared() {
  static KOVTabChart* const shared = new KOVTabChart;  // lives until the process ends
  return *shared;
}

bool KOVTabChart::hasCurrentChart() const { return KOVTab::currentTab() != nullptr; }

int32_t KOVTabChart::beatsPerBar() const {
  const auto tab = KOVTab::currentTab();
  return tab ? tab->tsBeat() : 0;
}

std::vector<std::string> KOVTabChart::trackSoundbanks() const {
  std::vector<std::string> banks;
  // No track is skipped, even one with an empty bank, so an index means the same track here and in
  // trackIds.
  if (const auto tab = KOVTab::currentTab())
    for (const plat::Value& track : tab->data()["tracks"].arrayValue()) banks.push_back(track["soundbank"].stringValue());
  return banks;
}

std::vector<std::string> KOVTabChart::trackIds() const {
  std::vector<std::string> ids;
  if (const auto tab = KOVTab::currentTab())
    for (const plat::Value& track : tab->data()["tracks"].arrayValue()) ids.push_back(track["id"].stringValue());
  return ids;
}

bool KOVTabChart::drumNoteUsed(int32_t note) const {
  return KOVMIDIGenerator::sharedKOVMIDIGenerator().drumNoteUsed(note);
}
