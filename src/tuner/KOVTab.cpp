/*
 * Checks a chart's property list, derives from it what playback needs, and answers which chord
 * sounds at a beat. openTab reads a file and hands its dictionary to loadTab, which runs refusal
 * and, last in it, lengthsRefusal; only a chart that passes both replaces the current one. The
 * constructor checks nothing itself, so prePressData has to cope with arbitrary numbers. It leaves
 * chordPoints_ and chordBeats_ as parallel lists in one order, and the chord lookups depend on
 * that order. Transposition is applied when a name is read, never to the stored data.
 */
#include "tuner/KOVTab.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "foundation/PropertyList.h"
#include "tuner/KOVChordCalls.h"
#include "tuner/KOVMIDIRespi.h"

namespace {

std::shared_ptr<KOVTab> gCurrentTab;  // main thread

// A number as the chart writes it: a number, or text that begins with one
// (anything else is 0).
double numberOf(const plat::Value& v) {
  if (v.isNumber()) return v.realValue();
  // Text such as "96 bpm" reads as 96 and "fast" as 0. strtod also accepts "nan" and "inf", so a
  // caller that needs a finite value has to test for it.
  if (v.isString()) return std::strtod(v.stringValue().c_str(), nullptr);
  return 0;
}

// Takes the digits at the start and ignores the rest: "4 beats" gives 4, and text without a
// leading number gives 0.
int32_t leadingInteger(const std::string& text) {
  return static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10));
}

// The tempo a sequence plays at when the chart gives none.
constexpr double kSequenceDefaultBpm = 120;

std::string formatted(const char* format, double v) {
  char text[160];  // the longest message and a %g (at most 13 characters)
  std::snprintf(text, sizeof text, format, v);
  return text;
}

// How long `beats` last at `bpm`, or "" when within the longest piece.
std::string tooLong(double beats, double bpm) {
  // Needs a bpm above 0, which lengthsRefusal has established before it calls. At 120 bpm, 7200
  // beats last 3600 seconds and still pass; 7201 beats last 3600.5 and are refused.
  const double seconds = beats * 60 / bpm;
  if (seconds <= KOVTab::kLongestPieceSeconds) return "";
  return formatted("the piece would last %.3g hours at ", seconds / 3600) +
         formatted("%g bpm, and a piece lasts at most an hour", bpm);
}

// Without bound chord calls a name reads as written.
std::string transposed(const std::string& chord, int32_t semitones) {
  KOVChordCalls* calls = KOVChordCalls::shared();
  return calls ? calls->transpose(chord, semitones) : chord;
}

}  // namespace

std::string KOVTab::printable(const std::string& name) {
  std::string out;
  // The cast matters where char is signed: the bytes of non-ASCII UTF-8 text would be negative
  // there, and each would turn into '?'.
  for (const char c : name.substr(0, 40)) out += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c;
  return name.size() > 40 ? out + "..." : out;
}

// Hands out a shared owner, so a caller that holds the result keeps its chart alive even if
// another becomes current meanwhile.
std::shared_ptr<KOVTab> KOVTab::currentTab() { return gCurrentTab; }

void KOVTab::setCurrentTab(std::shared_ptr<KOVTab> tab) { gCurrentTab = std::move(tab); }

void KOVTab::emptyTab() { setCurrentTab(std::make_shared<KOVTab>()); }

bool KOVTab::loadTab(plat::Value data, std::string* reason) {
  // Runs before the data is moved into the new chart, so a refused chart leaves the current one
  // untouched. *reason is written on refusal only.
  std::string why = refusal(data);
  if (!why.empty()) {
    if (reason) *reason = std::move(why);
    return false;
  }
  setCurrentTab(std::make_shared<KOVTab>(std::move(data)));
  return true;
}

bool KOVTab::openTab(const std::string& path, std::string* reason) {
  plat::Value data = plat::readPropertyList(path, reason);  // the reason names the path
  if (data.isNull()) return false;
  // why serves both failures: the wrong type found here, or the text loadTab fills in. Either way
  // the path is put in front once, below.
  std::string why = data.isDictionary() ? "" : "not a dictionary";
  if (why.empty() && loadTab(std::move(data), &why)) return true;
  if (reason) *reason = path + ": " + why;
  return false;
}

std::string KOVTab::refusal(const plat::Value& data) {
  const plat::Value::Array& tracks = data["tracks"].arrayValue();
  if (tracks.size() > kMostTracks)
    return "\"tracks\" has " + std::to_string(tracks.size()) + " tracks; a chart has at most " +
           std::to_string(kMostTracks);
  const plat::Value& patterns = data["patterns"];
  for (const plat::Value& track : tracks) {
    const std::string& id = track["id"].stringValue();
    const plat::Value* placements = patterns.find(id);
    if (!placements) continue;
    size_t n = 0;
    for (const plat::Value& p : placements->arrayValue()) {
      // Counted from 1 for the message, so the first placement of a track is named placement 1.
      ++n;
      if (const std::string why = KOVResourceNameRefusal(p["pattern"].stringValue()); !why.empty())
        return "\"pattern\" of placement " + std::to_string(n) + " of track \"" + printable(id) + "\" " + why +
               "; a pattern is named by a file name of the bundle";
    }
  }
  const std::string most = std::to_string(kLongestChordText);
  for (const auto& [beat, chord] : data["chords"].dictionaryValue()) {
    if (beat.size() > kLongestChordText)
      return "the beat \"" + printable(beat) + "\" of \"chords\" is " + std::to_string(beat.size()) +
             " bytes long; a beat is a number of at most " + most + " bytes";
    if (const size_t size = chord.stringValue().size(); size > kLongestChordText)
      return "the chord at beat \"" + printable(beat) + "\" is " + std::to_string(size) +
             " bytes long; a chord name has at most " + most + " bytes";
  }
  return lengthsRefusal(data);
}

std::string KOVTab::lengthsRefusal(const plat::Value& data) {
  // Read as prePressData and the accompaniment read them.
  double bpm = kSequenceDefaultBpm;
  if (const plat::Value* tempo = data.find("tempo")) {
    bpm = numberOf(*tempo);
    // Written as a negated range so that nan, for which every comparison is false, is refused too.
    // The upper limit is FLT_MAX because the chart keeps its tempo as a float.
    if (!(bpm > 0 && bpm <= FLT_MAX))
      return formatted("\"tempo\" is %g; a tempo is a finite number of beats per minute above 0", bpm);
  }
  if (const plat::Value* blen = data.find("blen")) {
    const double beats = numberOf(*blen);
    if (!(beats > 0 && std::isfinite(beats)))
      return formatted("\"blen\" is %g; a length is a finite number of beats above 0", beats);
    if (std::string why = tooLong(beats, bpm); !why.empty()) return formatted("\"blen\" is %g beats: ", beats) + why;
  }
  const plat::Value& patterns = data["patterns"];
  double copied = 0;  // pattern beats: one per turn of the accompaniment's loop
  for (const plat::Value& track : data["tracks"].arrayValue()) {
    const std::string& id = track["id"].stringValue();
    const plat::Value* placements = patterns.find(id);
    if (!placements) continue;
    size_t n = 0;
    for (const plat::Value& p : placements->arrayValue()) {
      const std::string where = " of placement " + std::to_string(++n) + " of track \"" + printable(id) + "\"";
      const double len = p["len"].realValue(), start = p["start"].realValue();
      if (!(len > 0 && std::isfinite(len)))
        return "\"len\"" + where + formatted(" is %g; a length is a finite number of beats above 0", len);
      if (const plat::Value* plen = p.find("plen")) {
        // Read only when the key is present; unlike "len" it may be 0.
        const double beats = plen->realValue();
        if (!(beats >= 0 && std::isfinite(beats)))
          return "\"plen\"" + where +
                 formatted(" is %g; a pattern length is a finite number of beats, 0 for no wrapping", beats);
      }
      if (!std::isfinite(start)) return "\"start\"" + where + formatted(" is %g; a start is a finite beat", start);
      // The end of the placement counts, not its length alone: at 120 bpm a "len" of 20 from beat
      // 7190 ends at beat 7210, which is 3605 seconds, and is refused.
      if (std::string why = tooLong(start + len, bpm); !why.empty())
        return "\"len\"" + where + formatted(" is %g beats", len) + formatted(" from beat %g: ", start) + why;
      // Rounded up for each placement, so a "len" of 0.25 costs a whole pattern beat and many tiny
      // placements still add up. The limit works out at 28800 beats; a total of exactly that
      // passes.
      copied += std::ceil(len);
      if (copied > kMostPatternBeats)
        return "\"len\"" + where + formatted(" brings the pattern beats to copy past %.0f", kMostPatternBeats);
    }
  }
  return "";
}

// data_ has to be filled before prePressData runs, since everything derived is read from it.
KOVTab::KOVTab(plat::Value data) : data_(std::move(data)) { prePressData(); }

// Rebuilds each derived property from data_, clearing the lists first, so a repeated call gives
// the same result. The transposition is left alone.
void KOVTab::prePressData() {
  chordPoints_.clear();
  for (const auto& [beat, chord] : data_["chords"].dictionaryValue()) chordPoints_.push_back(beat);
  const auto beatOf = [](const std::string& point) { return std::strtof(point.c_str(), nullptr); };
  // A point that reads as no number ("nan") sorts last, so that the order
  // is one and the numbered points can be searched.
  std::stable_sort(chordPoints_.begin(), chordPoints_.end(), [&](const std::string& a, const std::string& b) {
    const float x = beatOf(a), y = beatOf(b);
    // Without the nan test a nan point would compare as equal to every number, which breaks the
    // strict ordering the sort requires. Points are ordered by value, so "10" follows "9.5", and
    // the stable sort keeps points of equal value, such as "4" and "4.0", in the dictionary's
    // order.
    return std::isnan(y) ? !std::isnan(x) : x < y;
  });
  chordBeats_.clear();
  for (const std::string& point : chordPoints_) chordBeats_.push_back(beatOf(point));
  // The index of the first nan is also the count of the numbered points before it; the lookup
  // searches only that part.
  numberedPoints_ =
      static_cast<size_t>(std::find_if(chordBeats_.begin(), chordBeats_.end(), [](float b) { return std::isnan(b); }) -
                          chordBeats_.begin());

  tsBeat_ = tsNote_ = 0;
  const std::string& ts = data_["ts"].stringValue();
  const size_t slash = ts.find('/');
  // Exactly one slash is accepted: "3/4" gives 3 and 4, while "3" and "3/4/4" leave both values at
  // 0.
  if (slash != std::string::npos && ts.find('/', slash + 1) == std::string::npos) {
    tsBeat_ = leadingInteger(ts.substr(0, slash));
    tsNote_ = leadingInteger(ts.substr(slash + 1));
  }
  // In double and saturated: a chart read without its lengths checked may
  // hold any number.
  const double blen = std::trunc(numberOf(data_["blen"]));
  // A "blen" of 15.9 was cut to 15 above; with 4 beats per bar that is 3.75, hence 3 bars. The
  // finite test comes first because clamp lets nan through, and converting nan to an integer is
  // undefined.
  bars_ = tsBeat_ != 0 && std::isfinite(blen)
              ? static_cast<int32_t>(std::clamp(std::trunc(blen / tsBeat_), double{INT32_MIN}, double{INT32_MAX}))
              : 0;
  // Clamped while still a double, as converting a value beyond float's range is undefined.
  bpm_ = static_cast<float>(std::clamp(numberOf(data_["tempo"]), double{-FLT_MAX}, double{FLT_MAX}));
  title_ = data_["displayname"].stringValue();
}

// With points at 0, 4 and 8, beat 5 finds index 2 and steps back to the chord at 4, beat 8 matches
// index 2 exactly, and beat 9 runs past the end and takes the last chord. The name is then fetched
// by the point's original text, which is the dictionary's key.
std::string KOVTab::getChordByBeatWithoutTranspose(float beat) const {
  if (chordPoints_.empty()) return "x";
  const plat::Value& chords = data_["chords"];
  // The first point at or after the beat (a beat of "nan" stops at the
  // first point, a point of "nan" stops every later beat); searched, as every
  // note of a long accompaniment asks.
  const auto first = chordBeats_.begin();
  const size_t i =
      static_cast<size_t>(std::lower_bound(first, first + static_cast<std::ptrdiff_t>(numberedPoints_), beat) - first);
  // Reached only when no point is nan. Otherwise the search ends at the first nan point, which
  // equals no beat, and the step back below picks the last numbered one.
  if (i == chordPoints_.size()) return chords[chordPoints_.back()].stringValue();
  // A beat before the first change takes the first chord.
  const size_t from = chordBeats_[i] == beat || i == 0 ? i : i - 1;
  return chords[chordPoints_[from]].stringValue();
}

std::string KOVTab::getChordByBeat(float beat) const {
  const std::string chord = getChordByBeatWithoutTranspose(beat);
  return transpose_ != 0 ? transposed(chord, transpose_) : chord;
}

std::vector<std::string> KOVTab::getRelatedChords() const {
  std::vector<std::string> related;
  const plat::Value& chords = data_["chords"];
  for (const std::string& point : chordPoints_) {
    std::string chord = transposed(chords[point].stringValue(), transpose_);
    // Compared after transposition, so two spellings that transpose to the same name are listed
    // once.
    if (std::find(related.begin(), related.end(), chord) == related.end()) related.push_back(std::move(chord));
  }
  return related;
}

std::string KOVTab::getKey() const { return transposed(data_["key"].stringValue(), transpose_); }
