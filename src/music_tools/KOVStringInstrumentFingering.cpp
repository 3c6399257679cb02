/*
 * Lays the neck out as two flat tables, pitch and pitch class, and runs a depth-first search over
 * them. A query tries the bass at its possible positions, and from there Search::step decides one
 * string at a time whether to mute it, leave it open or press a fret, handing complete paths to
 * record for merging. The merged lists become solutions, whose own analysis settles playability
 * and sort order. The tables always belong to the current configuration, so a new configuration
 * has to go through setConfig.
 */
#include "music_tools/KOVStringInstrumentFingering.h"

#include <algorithm>

#include "music_tools/KOVChordClass.h"
#include "music_tools/KOVChordKnowledge.h"

KOVStringInstrumentFingering::KOVStringInstrumentFingering(const KOVConfig_StringInstrumentFingering& config) {
  setConfig(config);
}

void KOVStringInstrumentFingering::setConfig(const KOVConfig_StringInstrumentFingering& config) {
  config_ = config;
  const KOVRange range = config_.fretRange();
  const int capo = config_.capoPos();
  const int n = config_.numOfString();
  // Columns start at fret 0 even when the range does not, so a fret number is also its column. A
  // range at 1 of length 12 gives 13 columns; with capo 3, frets 0 to 2 stay -1.
  frets_ = static_cast<int>(range.location + range.length);
  // The first usable fret: the range's start or the capo, whichever is higher.
  const int firstUsable = std::max(static_cast<int>(range.location), capo);
  fretMap_.assign(static_cast<size_t>(n) * frets_, -1);
  fretMapPitchClass_.assign(fretMap_.size(), -1);
  for (int s = 0; s < n; ++s) {
    for (int c = 0; c < frets_; ++c) {
      const size_t at = static_cast<size_t>(s) * frets_ + c;
      // The capo fret always sounds, even below the range.
      if (c == capo || c >= firstUsable) fretMap_[at] = config_.stringPitch()[s] + c;
      // In C++ -1 % 12 is -1, so an unusable fret stays recognisable in this table too.
      fretMapPitchClass_[at] = fretMap_[at] % 12;
    }
  }
}

std::vector<KOVSolution_StringInstrumentFingering> KOVStringInstrumentFingering::getFingeringSolutionsForChordString(
    std::string_view chordString) {
  // Goes through the virtual chord query, so a derived class that overrides it is served here as
  // well.
  return getFingeringSolutionsForKOVChord(KOVChordClass(chordString));
}

std::vector<KOVSolution_StringInstrumentFingering> KOVStringInstrumentFingering::searchReducedSets(
    KOVChordClass& chord) const {
  const uint64_t map = chord.map();
  std::vector<KOVSolution_StringInstrumentFingering> found;
  for (int32_t reduced : KOVChordKnowledge::indexToAlternitiveMap(chord.type())) {
    chord.setMap(static_cast<uint32_t>(reduced));
    found = getFingeringSolutionsForKOVChord(chord);
    // Leaves by break and not by return, so that the caller's chord gets its own map back below.
    if (!found.empty()) break;
  }
  chord.setMap(map);
  return found;
}

std::vector<KOVSolution_StringInstrumentFingering> KOVStringInstrumentFingering::searchUnder(
    const KOVConfig_StringInstrumentFingering& config, KOVChordClass& chord) {
  // The tables must be rebuilt before searching. A caller that wants its earlier configuration
  // back has to set it again afterwards.
  setConfig(config);
  std::vector<KOVSolution_StringInstrumentFingering> found = getFingeringSolutionsForKOVChord(chord);
  return found.empty() ? searchReducedSets(chord) : found;
}

void KOVStringInstrumentFingering::insertTableSolution(std::vector<KOVSolution_StringInstrumentFingering>& solutions,
                                                       KOVSolution_StringInstrumentFingering solution, size_t at) {
  // A position past the end becomes an append: at 2 in a list of one, the solution lands at index
  // 1.
  at = std::min(at, solutions.size());
  solutions.insert(solutions.begin() + static_cast<std::ptrdiff_t>(at), std::move(solution));
  // Taken after the insert, which may reallocate the list. The removal below moves only later
  // elements, so the reference stays valid while it is compared against.
  const KOVSolution_StringInstrumentFingering& inserted = solutions[at];
  solutions.erase(std::remove_if(solutions.begin() + static_cast<std::ptrdiff_t>(at) + 1, solutions.end(),
                                 [&](const auto& s) { return s.isEqual(inserted); }),
                  solutions.end());
}

// One query: the depth-first walk over the strings above a bass position.
// Path and notes still to place are undone on the way back, which gives each
// branch the same view as a copy of its own would.
struct KOVStringInstrumentFingering::Search {
  Search(const KOVStringInstrumentFingering& solver, const std::vector<int>& notes)
      : solver(solver),
        n(solver.config_.numOfString()),
        frets(solver.frets_),
        capo(solver.config_.capoPos()),
        reach(solver.config_.maxFretInHand()),
        maxOmitted(solver.config_.maxAllowedOmittedString()),
        fingering(n, -1) {
    for (int note : notes) pitchClasses.push_back(note % 12);
  }

  const KOVStringInstrumentFingering& solver;
  const int n, frets, capo, reach, maxOmitted;
  std::vector<int> pitchClasses;  // the chord's notes, the bass first
  // The frets that may be tried around the current bass position, both ends included; set anew for
  // each position.
  int windowLow = 0, windowHigh = 0;
  // Pitch classes the current path has yet to sound; step takes one out on the way down and puts
  // it back on the way up.
  std::vector<int> remaining;
  std::vector<int> fingering;  // the path, -1 on every string off it
  std::vector<std::vector<int>> results;

  int pitchClassAt(int s, int c) const { return solver.fretMapPitchClass_[static_cast<size_t>(s) * frets + c]; }

  bool inChord(int pitchClass) const {
    return std::find(pitchClasses.begin(), pitchClasses.end(), pitchClass) != pitchClasses.end();
  }

  void record() {
    if (std::count(fingering.begin(), fingering.end(), -1) > maxOmitted) return;
    for (std::vector<int>& result : results) {
      bool agrees = true;
      for (int s = 0; s < n && agrees; ++s) {
        // Two lists agree when no string has two different frets: 0 2 2 -1 and 0 2 -1 1 agree and
        // merge to 0 2 2 1. Such a merged list was never walked as one path, so its reach is
        // judged again when it becomes a solution.
        agrees = result[s] == -1 || fingering[s] == -1 || result[s] == fingering[s];
      }
      if (!agrees) continue;
      // A muted string in one takes the other's fret.
      for (int s = 0; s < n; ++s) result[s] = std::max(result[s], fingering[s]);
      // Only the first agreeing result takes the path in, so the order of the walk shapes the
      // results.
      return;
    }
    results.push_back(fingering);
  }

  void step(int s, int f, int low, int high) {
    if (f != -1) {
      if (f != capo) low = std::min(low, f);  // an open string never lowers the hand
      high = std::max(high, f);
    }
    // Nothing has been changed yet, so this return needs no undoing. With a reach of 4, low 3 and
    // high 6 pass, and high 7 ends the branch.
    if (high - low > reach - 1) return;
    // Only the first occurrence leaves the notes still to place; a doubled
    // note removes nothing.
    int removedAt = -1;
    int removedPitchClass = 0;
    if (f != -1) {
      const auto it = std::find(remaining.begin(), remaining.end(), pitchClassAt(s, f));
      if (it != remaining.end()) {
        removedAt = static_cast<int>(it - remaining.begin());
        removedPitchClass = *it;
        remaining.erase(it);
      }
    }
    // Gives up when the strings left cannot hold the notes left: on string 3 of 6, two strings
    // follow, so at most two notes may be outstanding.
    if (static_cast<int>(remaining.size()) <= n - s - 1) {
      fingering[s] = f;
      if (remaining.empty()) record();  // further strings may still add doubled notes
      if (s + 1 < n) {
        const int next = s + 1;
        step(next, -1, low, high);
        if (inChord(pitchClassAt(next, capo))) step(next, capo, low, high);
        // If the window includes the capo fret, the open string is walked a second time here, and
        // a pitch class the chord lists twice is also walked twice. Neither adds a result, as
        // record merges the repeat into one that already contains it.
        for (int c = windowLow; c <= windowHigh; ++c) {
          const int pitchClass = pitchClassAt(next, c);
          if (pitchClass < 0) continue;  // below the capo or the range
          for (int p : pitchClasses) {
            if (p == pitchClass) step(next, c, low, high);
          }
        }
      }
      // Back to muted, since record reads the whole list and would otherwise see a fret from an
      // abandoned branch.
      fingering[s] = -1;
    }
    // Goes back to the same position, which is still right because the deeper calls have restored
    // the list exactly. It also runs when the branch was given up above.
    if (removedAt >= 0) remaining.insert(remaining.begin() + removedAt, removedPitchClass);
  }
};

std::vector<KOVSolution_StringInstrumentFingering> KOVStringInstrumentFingering::getFingeringSolutionsForKOVChord(
    const KOVChordClass& chord) const {
  const int n = config_.numOfString();
  const int capo = config_.capoPos();
  const int m = static_cast<int>(chord.displayedNotes().size());
  // A capo outside the maps has no open string to offer.
  if (m == 0 || m > n || capo < 0 || capo >= frets_) return {};

  Search search(*this, chord.displayedNotes());
  const int bass = search.pitchClasses.front();

  // The bass string and those after it must be enough for m notes: with 6 strings and 4 notes it
  // can be string 0, 1 or 2. Strings before it stay muted.
  for (int s0 = 0; s0 <= n - m; ++s0) {
    for (int f0 = 0; f0 < frets_; ++f0) {
      if (bass < 0 || search.pitchClassAt(s0, f0) != bass) continue;
      // With the bass at fret 5 and a reach of 4 the window is 2 to 8; step then narrows it to
      // four neighbouring frets as strings are pressed.
      search.windowLow = std::max(0, f0 - search.reach + 1);
      search.windowHigh = std::min(f0 + search.reach - 1, frets_ - 1);
      search.remaining = search.pitchClasses;
      // The bass fret seeds both ends of the span, even when it is the open string.
      search.step(s0, f0, f0, f0);
    }
  }

  std::vector<KOVSolution_StringInstrumentFingering> all, playable;
  all.reserve(search.results.size());
  for (std::vector<int>& result : search.results) {
    all.emplace_back(config_);
    all.back().setFingering(std::move(result));
    if (all.back().playable()) playable.push_back(all.back());
  }
  std::vector<KOVSolution_StringInstrumentFingering>& kept = playable.empty() ? all : playable;
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.compare(b) < 0; });
  // The name is a reference to one of two local lists, so without the move the return would copy
  // it.
  return std::move(kept);
}

std::vector<int> KOVStringInstrumentFingering::shiftFingering(const std::vector<int>& fingering, int offset) {
  std::vector<int> shifted(fingering);
  for (int& v : shifted) {
    // An offset of -2 turns 3 1 -1 into 1 -1 -1. Muted strings are tested first, or an upward
    // shift would turn them into frets.
    if (v != -1) v = v + offset < 0 ? -1 : v + offset;
  }
  return shifted;
}
