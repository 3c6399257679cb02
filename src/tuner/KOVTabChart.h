#pragma once
// The current chord chart (KOVTab::currentTab) and the accompaniment made of
// it (the shared KOVMIDIGenerator) as the sound engine reads them. Main
// thread.

#include "tuner/KOVSoundEngineChart.h"

class KOVTabChart final : public KOVSoundEngineChart {
 public:
  static KOVTabChart& shared();
  bool hasCurrentChart() const override;
  int32_t beatsPerBar() const override;
  std::vector<std::string> trackSoundbanks() const override;
  std::vector<std::string> trackIds() const override;
  bool drumNoteUsed(int32_t note) const override;
};
