#pragma once
// What the sound engine reads from the current chord chart and from the
// accompaniment made of it. The shared engine reads KOVTabChart (the current
// KOVTab); an engine made on its own controller reads none until it is
// given one (KOVSoundEngine::setChartSource), as tests and the renderer do.
// Main thread.

#include <cstdint>
#include <string>
#include <vector>

// The drum bank: its sampler keeps only the samples of the notes that the
// chart's tracks on it play (every such track, whatever its method).
inline constexpr const char kKOVDrumSoundbank[] = "KOVDrumLite";

class KOVSoundEngineChart {
 public:
  virtual ~KOVSoundEngineChart() = default;

  // False while no chart is loaded: the engine then neither reloads its
  // sampler set nor ticks.
  virtual bool hasCurrentChart() const = 0;
  // Beats per bar of the current chart; 0 when its time signature could not
  // be read (the engine counts that as 4).
  virtual int32_t beatsPerBar() const = 0;
  // The sound bank ("soundbank") of each accompaniment track, in track order.
  virtual std::vector<std::string> trackSoundbanks() const = 0;
  // The id of each track, in the same order, for messages; empty when the
  // chart names none.
  virtual std::vector<std::string> trackIds() const { return {}; }
  // Whether a track of the accompaniment on the drum bank plays `note`; the
  // engine loads only those drum samples (the whole bank when the tracks
  // play none of them).
  virtual bool drumNoteUsed(int32_t note) const = 0;
};
