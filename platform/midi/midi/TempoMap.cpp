/*
 * Turns tempo events into segments of constant tempo, then converts either way by finding the
 * segment that holds a time and extrapolating from its start.
 */
#include "midi/TempoMap.h"

#include <algorithm>
#include <cmath>

namespace plat {

namespace {
constexpr double kDefaultBpm = 120.0;
}

TempoMap::TempoMap(const MusicTrack& tempoTrack) {
  entries_.push_back({0, 0, kDefaultBpm});
  for (const MusicEvent& e : tempoTrack.events()) {
    if (e.type != MusicEventType::ExtendedTempo || !(e.bpm > 0) || !std::isfinite(e.bpm) || !std::isfinite(e.time))
      continue;
    Entry& last = entries_.back();
    const double beat = std::max(0.0, e.time);
    // An event earlier than the last entry lands here too, so beats stay strictly rising for the
    // binary searches.
    if (beat <= last.beat) {
      last.bpm = e.bpm;  // the same beat: the later tempo holds
      continue;
    }
    // With 120 bpm from beat 0, an event at beat 4 starts at 0 + 4 * 60 / 120 = 2 seconds.
    entries_.push_back({beat, last.seconds + (beat - last.beat) * 60.0 / last.bpm, e.bpm});
  }
}

Float64 TempoMap::secondsFor(MusicTimeStamp beats) const {
  // The last entry at or before `beats`; the first for a time before it.
  auto at = std::upper_bound(entries_.begin(), entries_.end(), beats,
                             [](double b, const Entry& x) { return b < x.beat; });
  const Entry& e = at == entries_.begin() ? *at : *(at - 1);
  return e.seconds + (beats - e.beat) * 60.0 / e.bpm;
}

MusicTimeStamp TempoMap::beatsFor(Float64 seconds) const {
  auto at = std::upper_bound(entries_.begin(), entries_.end(), seconds,
                             [](double s, const Entry& x) { return s < x.seconds; });
  const Entry& e = at == entries_.begin() ? *at : *(at - 1);
  return e.beat + (seconds - e.seconds) * e.bpm / 60.0;
}

}  // namespace plat
