#pragma once
// One way to play a chord: per string the fret pressed, the capo fret for an
// open string, or -1 for a muted one, with a copy of the configuration it was
// solved under. Setting the fingering analyses it: lowest and highest fret,
// barre, playability, the weighted fret centre solutions are ordered by, and
// the sounding pitch of every string.
//
// With needReverse the per-string lists are handed out in reverse string order
// (left-handed display); the derived fields keep string order.

#include <compare>
#include <vector>

#include "music_tools/KOVConfig_StringInstrumentFingering.h"

class KOVSolution_StringInstrumentFingering : public KOVConfig_StringInstrumentFingering {
 public:
  // Copies the configuration's fields; no fingering yet, no finger on any string.
  explicit KOVSolution_StringInstrumentFingering(const KOVConfig_StringInstrumentFingering& config);

  // Stores the fingering (one value per string) and analyses it. A fingering
  // whose length is not the string count is kept but unplayable, with no
  // frets, no barre and every pitch -1.
  void setFingering(std::vector<int> fingering);
  std::vector<int> fingering() const { return getArray(fingering_); }
  std::vector<int> pitch() const { return getArray(pitch_); }
  void setPitch(std::vector<int> pitch) { pitch_ = std::move(pitch); }
  // The finger per string as a fingering table gives it; -1 until set.
  std::vector<int> whichFinger() const { return getArray(whichFinger_); }
  void setWhichFinger(std::vector<int> fingers) { whichFinger_ = std::move(fingers); }
  // The list as handed out: reversed while needReverse is set.
  std::vector<int> getArray(const std::vector<int>& list) const;

  bool playable() const { return playable_; }
  bool barChord() const { return barChord_; }
  bool needReverse() const { return needReverse_; }
  void setNeedReverse(bool reverse) { needReverse_ = reverse; }
  // Lowest pressed fret; the capo fret when only open strings sound, -1 when
  // every string is muted.
  int32_t firstFret() const { return firstFret_; }
  // Largest value of the fingering; -1 when every string is muted.
  int32_t lastFret() const { return lastFret_; }
  float weightedFretCenter() const { return weightedFretCenter_; }
  // The strings the barre covers; (0, 0) without a barre.
  KOVRange barRange() const { return barRange_; }

  // Equal configurations (isEqual of the configuration) and equal fingerings.
  // A plain configuration is never equal to a solution.
  bool isEqual(const KOVConfig_StringInstrumentFingering& other) const override;
  // By weighted fret centre alone; less sorts first.
  std::partial_ordering compare(const KOVSolution_StringInstrumentFingering& other) const;

 private:
  void analyse();

  bool playable_ = false;
  bool barChord_ = false;
  bool needReverse_ = false;
  int32_t firstFret_ = 0;
  int32_t lastFret_ = 0;
  float weightedFretCenter_ = 0.0f;
  std::vector<int> fingering_;
  std::vector<int> whichFinger_;
  std::vector<int> pitch_;
  KOVRange barRange_;
};
