/*
 * Turns a list of frets into the facts the search and display need. Setting a fingering runs the
 * analysis in a fixed order: lowest and highest fret first, then the barre, which depends on the
 * lowest fret, then playability, which depends on the barre, and last the weighted centre and
 * pitches. Playability starts as true and later tests can only withdraw it.
 */
#include "music_tools/KOVSolution_StringInstrumentFingering.h"

#include <algorithm>

KOVSolution_StringInstrumentFingering::KOVSolution_StringInstrumentFingering(
    const KOVConfig_StringInstrumentFingering& config)
    : KOVConfig_StringInstrumentFingering(config), whichFinger_(config.stringPitch().size(), -1) {}

void KOVSolution_StringInstrumentFingering::setFingering(std::vector<int> fingering) {
  // The analysis runs only from here, so the derived fields reflect the capo, range and tuning as
  // they stood at this call.
  fingering_ = std::move(fingering);
  analyse();
}

std::vector<int> KOVSolution_StringInstrumentFingering::getArray(const std::vector<int>& list) const {
  // Only reading reverses. A list read while needReverse is set and passed back to a setter would
  // be stored in the wrong string order.
  if (!needReverse_) return list;
  return {list.rbegin(), list.rend()};
}

void KOVSolution_StringInstrumentFingering::analyse() {
  const int n = numOfString();
  const int capo = capoPos();
  const KOVRange range = fretRange();
  const std::vector<int>& f = fingering_;
  barChord_ = false;
  barRange_ = {};
  // The loops below index the fingering by string and the centre divides by n, so both conditions
  // must hold before going on.
  if (n == 0 || static_cast<int>(f.size()) != n) {
    playable_ = false;
    firstFret_ = lastFret_ = -1;
    weightedFretCenter_ = 0.0f;
    pitch_.assign(f.size(), -1);
    return;
  }

  // One past the last playable fret until a pressed string lowers it.
  const auto pastLastFret = static_cast<int32_t>(range.location + range.length);
  firstFret_ = pastLastFret;
  lastFret_ = -1;
  bool anyOpen = false;
  int spanFirst = -1, spanLast = -1;
  for (int i = 0; i < n; ++i) {
    if (f[i] != capo && f[i] >= 0 && f[i] < firstFret_) firstFret_ = f[i];
    lastFret_ = std::max(lastFret_, f[i]);
    if (f[i] == capo) {
      anyOpen = true;
    } else if (f[i] != -1) {
      if (spanFirst < 0) spanFirst = i;
      spanLast = i;
    }
  }
  // An untouched mark means no pressed string lies below it; lastFret_ then tells open strings,
  // which raised it to the capo fret, from all muted.
  if (firstFret_ == pastLastFret) firstFret_ = lastFret_ >= 0 ? capo : -1;

  auto isPressed = [&](int v) { return v != capo && v != -1; };
  playable_ = true;
  if (!anyOpen && spanFirst >= 0) {
    int atFirst = 0, higher = 0;
    for (int i = spanFirst; i <= spanLast; ++i) {
      if (f[i] == firstFret_) {
        ++atFirst;
      } else if (isPressed(f[i])) {
        ++higher;
      }
    }
    // With capo 0, the fingering 1 3 3 2 1 1 has three strings at fret 1 and three higher, so it
    // is a barre over strings 0 to 5. A fourth higher string would rule the barre out.
    barChord_ = atFirst > 1 && higher <= 3;
  }
  if (!barChord_ && spanFirst >= 0) {
    const auto pressed = std::count_if(f.begin() + spanFirst, f.begin() + spanLast + 1, isPressed);
    if (pressed >= 5) playable_ = false;  // more fingers than a hand has, without a barre
  }
  if (barChord_) {
    int first = spanLast, last = spanFirst;
    for (int i = spanFirst; i <= spanLast; ++i) {
      if (f[i] != firstFret_) continue;
      first = std::min(first, i);
      last = std::max(last, i);
    }
    barRange_ = {static_cast<uint64_t>(first), static_cast<uint64_t>(last - first + 1)};
  }

  // Strings below the lowest fret (muted, or open beside pressed ones) count
  // at it. The sum and division stay in single precision and the tie-break
  // in double, as the order of solutions depends on the exact float.
  float sum = 0.0f;
  int atFirstFret = 0;
  for (int v : f) {
    if (v < firstFret_) {
      sum += static_cast<float>(firstFret_);
      ++atFirstFret;
    } else {
      sum += static_cast<float>(v);
    }
  }
  const float mean = sum / static_cast<float>(n);
  // For 3 2 0 0 0 3 with capo 0 the lowest fret is 2, so the sum is 3+2+2+2+2+3 = 14 and the mean
  // 2.333. Three strings lie below fret 2, which takes off 3/42 and gives about 2.262. The
  // deduction stays under 1/n, so it only separates shapes with close means.
  weightedFretCenter_ =
      static_cast<float>(static_cast<double>(mean) - static_cast<double>(atFirstFret) / (n * (n + 1.0)));

  // Compared as unsigned after sign extension: an all-muted -1 fails too.
  const auto asUnsigned = [](int32_t v) { return static_cast<uint64_t>(static_cast<int64_t>(v)); };
  if (asUnsigned(firstFret_) < range.location || asUnsigned(lastFret_) > range.location + range.length - 1) {
    playable_ = false;
  }
  // With a reach of 4, frets 2 to 5 fit one hand and 2 to 6 do not.
  if (lastFret_ - firstFret_ >= maxFretInHand()) playable_ = false;
  if (std::count_if(f.begin(), f.end(), [](int v) { return v < 0; }) > maxAllowedOmittedString()) playable_ = false;

  pitch_.resize(n);
  // Fingering values count from fret 0, not from the capo, so an open string under capo 2 sounds
  // its string pitch plus 2.
  for (int i = 0; i < n; ++i) pitch_[i] = f[i] >= 0 ? stringPitch()[i] + f[i] : -1;
}

bool KOVSolution_StringInstrumentFingering::isEqual(const KOVConfig_StringInstrumentFingering& other) const {
  const auto* solution = dynamic_cast<const KOVSolution_StringInstrumentFingering*>(&other);
  // The lists are compared as handed out, so needReverse counts: 0 2 with the flag set matches 2 0
  // without it.
  return solution && KOVConfig_StringInstrumentFingering::isEqual(other) && fingering() == solution->fingering();
}

std::partial_ordering KOVSolution_StringInstrumentFingering::compare(
    const KOVSolution_StringInstrumentFingering& other) const {
  return weightedFretCenter_ <=> other.weightedFretCenter_;
}
