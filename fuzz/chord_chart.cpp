// Chord charts: the bytes as a chart's property list, loaded as the current
// chart (its lengths checked), read as the sound engine and the chord views
// read it, then its accompaniment built from the bundle's pattern files.
#include "FuzzSupport.h"
#include "foundation/PropertyList.h"
#include "music_tools/KOVMusicToolsChordCalls.h"
#include "tuner/KOVMIDIGenerator.h"
#include "tuner/KOVTab.h"
#include "tuner/KOVTabChart.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::setUpProcess();
  KOVBindMusicToolsChordCalls();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const plat::Value chart = plat::propertyListFromBytes(fuzzsupport::bytesOf(data, size));
  if (!chart.isDictionary()) return 0;
  std::string reason;
  if (!KOVTab::loadTab(chart, &reason)) return 0;
  KOVTab& tab = *KOVTab::currentTab();
  (void)tab.getRelatedChords();
  (void)tab.getKey();
  for (const float beat : {-1.0f, 0.0f, 3.5f, 1e9f}) (void)tab.getChordByBeat(beat);
  const KOVTabChart& seen = KOVTabChart::shared();
  (void)seen.beatsPerBar();
  (void)seen.trackSoundbanks();
  KOVMIDIGenerator& generator = KOVMIDIGenerator::sharedKOVMIDIGenerator();
  (void)generator.generatePlayerWithCurrentTab();
  (void)seen.drumNoteUsed(36);
  generator.clean();
  KOVTab::setCurrentTab(nullptr);
  return 0;
}
