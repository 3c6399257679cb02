#pragma once
// The current chord chart (KOVTab::currentTab) as the sound engine reads it.
// Until the accompaniment tells which drum notes it plays, every drum note
// counts as used, so the drum bank loads whole. Main thread.

#include "tuner/KOVSoundEngineChart.h"

class KOVTabChart final : public KOVSoundEngineChart {
 public:
  static KOVTabChart& shared();
  bool hasCurrentChart() const override;
  int32_t beatsPerBar() const override;
  std::vector<std::string> trackSoundbanks() const override;
  bool drumNoteUsed(int32_t note) const override;
};
