#pragma once
// A sequence's tempo map: where each tempo takes over, in beats and in
// seconds. Built from the tempo events of a tempo track in one pass, each
// entry's seconds from the one before it; a time is then found by binary
// search. 120 bpm holds until the first tempo event; an event before beat 0
// sets the tempo from beat 0, and one that is not a finite tempo above 0
// is ignored. Immutable once built, so any thread may read it.

#include <cstddef>
#include <vector>

#include "midi/MusicSequence.h"

namespace plat {

class TempoMap {
 public:
  explicit TempoMap(const MusicTrack& tempoTrack);

  Float64 secondsFor(MusicTimeStamp beats) const;
  MusicTimeStamp beatsFor(Float64 seconds) const;
  // Entries: one per tempo in force (later events at one beat replace the earlier).
  size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    double beat, seconds, bpm;
  };
  std::vector<Entry> entries_;  // never empty; beats rise strictly, seconds with them
};

}  // namespace plat
