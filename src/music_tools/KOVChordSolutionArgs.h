#pragma once
// A request for one fingering of a chord: the chord name, the tuning's
// open-string pitches, capo, left-handed display, which solution (0 = the
// lowest weighted fret centre) and the instrument (0 guitar, else ukulele).
// The arguments keep their own copy of the chord name.

#include <cstdint>
#include <string>
#include <vector>

class KOVChordSolutionArgs {
 public:
  explicit KOVChordSolutionArgs(std::string chordName) : chordName_(std::move(chordName)) {}

  bool useLeftHand() const { return useLeftHand_; }
  void setUseLeftHand(bool left) { useLeftHand_ = left; }
  int32_t capo() const { return capo_; }
  void setCapo(int32_t capo) { capo_ = capo; }
  int32_t solutionIndex() const { return solutionIndex_; }
  void setSolutionIndex(int32_t index) { solutionIndex_ = index; }
  const std::string& chordName() const { return chordName_; }
  void setChordName(std::string name) { chordName_ = std::move(name); }
  const std::vector<int>& arrNoteIdxOfTuningMode() const { return arrNoteIdxOfTuningMode_; }
  void setArrNoteIdxOfTuningMode(std::vector<int> pitches) { arrNoteIdxOfTuningMode_ = std::move(pitches); }
  int64_t chordType() const { return chordType_; }
  void setChordType(int64_t type) { chordType_ = type; }

 private:
  bool useLeftHand_ = false;
  int32_t capo_ = 0;
  int32_t solutionIndex_ = 0;
  std::string chordName_;
  std::vector<int> arrNoteIdxOfTuningMode_;
  int64_t chordType_ = 0;
};
