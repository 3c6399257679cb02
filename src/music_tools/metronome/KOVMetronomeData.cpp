/*
 * Holds a metronome's settings and derives from them the play string, a text with one character
 * per slot of a bar. Setters drop the cached texts that depend on what they change, and the
 * getters rebuild them on demand. Beat count and accent text are kept in step: setting either
 * adjusts the other. The rhythm mode picks the source of the slots: the subdivision, two voices
 * merged within a beat, or a voice spread over the bar. The class description exposes the same
 * fields by key.
 */
#include "music_tools/metronome/KOVMetronomeData.h"

#include <algorithm>
#include <utility>

namespace {

using Text = KOVMetronomeData::Text;

// The cast is unchecked, so accessors built on it must be used only with models of this class.
KOVMetronomeData& self(MDModel& m) { return static_cast<KOVMetronomeData&>(m); }
const KOVMetronomeData& self(const MDModel& m) { return static_cast<const KOVMetronomeData&>(m); }

MDValue textValue(const Text& text) { return text ? MDValue(*text) : MDValue(); }

// Nothing or null clears the text, a string is taken as it is, and any other value throws an
// exception naming the class and the key.
Text textFrom(const MDModel& model, std::string_view key, const MDValue& value) {
  if (value.isNothingOrNull()) return std::nullopt;
  if (!value.isString()) {
    throw plat::Exception(plat::kInvalidArgumentException, "[<" + model.objectClass().name() + "> setValue:forKey:]: a " +
                                                               value.className() + " cannot be the text " +
                                                               std::string(key) + ".");
  }
  return value.string();
}

int64_t numberFrom(const MDModel& model, std::string_view key, const MDValue& value) {
  // Unlike textFrom, this has no empty result, so null does not pass as a number.
  if (!value.isNumber()) MDProperties::throwForNumber(model, key, value);
  return value.plain().integerValue();
}

MDProperty text(std::string name, std::string attributes, Text (*get)(const KOVMetronomeData&),
                void (*set)(KOVMetronomeData&, Text)) {
  // Copied before name is moved into the property, because the setter needs the key later for its
  // error text.
  std::string key = name;
  return {std::move(name), std::move(attributes), [get](const MDModel& m) { return textValue(get(self(m))); },
          [set, key](MDModel& m, const MDValue& v) { set(self(m), textFrom(m, key, v)); }, nullptr};
}

MDProperty integer(std::string name, std::string attributes, int64_t (*get)(const KOVMetronomeData&),
                   void (*set)(KOVMetronomeData&, int64_t)) {
  std::string key = name;
  return {std::move(name), std::move(attributes), [get](const MDModel& m) { return MDValue(get(self(m))); },
          [set, key](MDModel& m, const MDValue& v) { set(self(m), numberFrom(m, key, v)); }, nullptr};
}

struct Tempo {
  int64_t below;
  const char* name;
};
// The bounds are exclusive and must stay in ascending order, since bpmName takes the first one
// above the tempo.
constexpr Tempo kTempoNames[] = {
    {20, "Larghissimo"}, {41, "Grave"},      {46, "Lento"},        {51, "Largo"},
    {56, "Larghetto"},   {66, "Adagio"},     {70, "Adagietto"},    {73, "Andante moderato"},
    {78, "Andante"},     {84, "Andantino"},  {86, "Marcia moderato"}, {98, "Moderato"},
    {110, "Allegretto"}, {133, "Allegro"},   {141, "Vivace"},      {151, "Vivacissimo"},
    {168, "Allegrissimo"}, {178, "Presto"},
};

}  // namespace

const MDClass& KOVMetronomeData::staticClass() {
  static const MDClass& cls = MDClass::add([] {
    MDClass c("KOVMetronomeData", &MDModel::staticClass(), [] { return std::make_shared<KOVMetronomeData>(); });
    using D = KOVMetronomeData;
    // Setting beat, acc or a poly voice by key runs the ordinary setter, so its clamping and cache
    // resets apply here too. The entry for bpmName has no setter because the name is computed from
    // bpm.
    c.properties = {
        {"delegate", "T@,W,N,V_delegate", [](const MDModel& m) { return MDValue(self(m).delegate.lock()); },
         [](MDModel& m, const MDValue& v) { self(m).delegate = v.model(); }, nullptr},
        MDProperties::object("dataOwner", "T@\"String\",&,N,V_dataOwner", &D::dataOwner),
        integer("bpm", "Tq,N,V_bpm", [](const D& d) { return d.bpm(); }, [](D& d, int64_t v) { d.setBpm(v); }),
        integer("note", "Tq,N,V_note", [](const D& d) { return d.note(); }, [](D& d, int64_t v) { d.setNote(v); }),
        integer("beat", "Tq,N,V_beat", [](const D& d) { return d.beat(); }, [](D& d, int64_t v) { d.setBeat(v); }),
        text("subdivision", "T@\"String\",C,N,V_subdivision", [](const D& d) { return d.subdivision(); },
             [](D& d, Text v) { d.setSubdivision(std::move(v)); }),
        text("subdivisionPoly", "T@\"String\",R,N,V_subdivisionPoly",
             [](const D& d) { return Text(d.subdivisionPoly()); },
             [](D& d, Text v) { d.subdivisionPoly_ = std::move(v); }),
        text("acc", "T@\"String\",C,N,V_acc", [](const D& d) { return d.acc(); },
             [](D& d, Text v) { d.setAcc(std::move(v)); }),
        text("playString", "T@\"String\",C,N,V_playString", [](const D& d) { return Text(d.playString()); },
             [](D& d, Text v) { d.setPlayString(std::move(v)); }),
        {"bpmName", "T@\"String\",R,N", [](const MDModel& m) { return MDValue(self(m).bpmName()); }, nullptr, nullptr},
        text("polyRhythmBeatBased1", "T@\"String\",C,N,V_polyRhythmBeatBased1",
             [](const D& d) { return Text(d.polyRhythmBeatBased1()); },
             [](D& d, Text v) { d.setPolyRhythmBeatBased1(std::move(v)); }),
        text("polyRhythmBeatBased2", "T@\"String\",C,N,V_polyRhythmBeatBased2",
             [](const D& d) { return Text(d.polyRhythmBeatBased2()); },
             [](D& d, Text v) { d.setPolyRhythmBeatBased2(std::move(v)); }),
        text("polyRhythmBarBased", "T@\"String\",C,N,V_polyRhythmBarBased",
             [](const D& d) { return Text(d.polyRhythmBarBased()); },
             [](D& d, Text v) { d.setPolyRhythmBarBased(std::move(v)); }),
        integer("rhythmMode", "Ti,N,V_rhythmMode", [](const D& d) -> int64_t { return d.rhythmMode(); },
                [](D& d, int64_t v) { d.setRhythmMode(static_cast<int32_t>(v)); }),
        integer("barCount", "Tq,N,V_barCount", [](const D& d) { return d.barCount(); },
                [](D& d, int64_t v) { d.setBarCount(static_cast<int32_t>(v)); }),
    };
    return c;
  }());
  return cls;
}
MD_REGISTER_MODEL_CLASS(KOVMetronomeData)

KOVMetronomeData& KOVMetronomeData::sharedMetronomeData() {
  static const std::shared_ptr<MDModel> shared = staticClass().make();  // lives until the process ends
  return static_cast<KOVMetronomeData&>(*shared);
}

void KOVMetronomeData::setNote(int64_t note) { note_ = std::clamp<int64_t>(note, 1, 32); }

void KOVMetronomeData::setBeat(int64_t beat) {
  // The new count must be stored first, as calAccString reads it. Going from 3 to 4 beats turns
  // the accents "210" into "2100"; going to 2 gives "21".
  beat_.set(std::clamp<int64_t>(beat, 1, 16));
  setAcc(calAccString());
}

void KOVMetronomeData::setSubdivision(Text subdivision) {
  if (subdivision == subdivision_) return;
  subdivision_ = std::move(subdivision);
  playString_.reset();
}

void KOVMetronomeData::setAcc(Text acc) {
  if (acc == acc_) return;
  acc_ = std::move(acc);
  const int64_t length = acc_ ? static_cast<int64_t>(acc_->size()) : 0;
  // The beat count follows the accent text's length, and an absent text counts as 0. It is set
  // directly, since calling setBeat would come back here.
  if (length != beat_.get()) beat_.set(length);
  playString_.reset();
}

void KOVMetronomeData::setPolyRhythmBeatBased1(Text voice) {
  if (voice == poly1_) return;
  poly1_ = std::move(voice);
  // The merged pattern is built from both voices and the play string from the merged pattern, so
  // both caches must go.
  subdivisionPoly_.reset();
  playString_.reset();
}

void KOVMetronomeData::setPolyRhythmBeatBased2(Text voice) {
  if (voice == poly2_) return;
  poly2_ = std::move(voice);
  subdivisionPoly_.reset();
  playString_.reset();
}

void KOVMetronomeData::setPolyRhythmBarBased(Text voice) {
  if (voice == polyBar_) return;
  polyBar_ = std::move(voice);
  // The merged beat pattern does not use this voice, so only the play string is dropped.
  playString_.reset();
}

void KOVMetronomeData::setRhythmMode(int32_t mode) {
  rhythmMode_ = mode;
  if (mode == 1) subdivisionPoly_.reset();
  // Dropped even when the mode is unchanged, so setting the same mode again forces a rebuild.
  playString_.reset();
}

void KOVMetronomeData::setBarCount(int32_t count) {
  // The play string does not depend on the bar count, so no cache is reset.
  if (count != barCount_) barCount_ = count;
}

std::string KOVMetronomeData::subdivisionPoly() const {
  // Built on the first read after a reset and then kept, which is why a const getter writes the
  // field.
  if (!subdivisionPoly_) {
    subdivisionPoly_ = calPolyRhythmWithPattern1(polyRhythmBeatBased1(), polyRhythmBeatBased2()).value_or("0");
  }
  return *subdivisionPoly_;
}

std::string KOVMetronomeData::playString() const {
  if (!playString_) playString_ = calPlayingString();
  return *playString_;
}

std::string KOVMetronomeData::bpmName() const {
  // At 120 bpm the first bound above is 133, giving "Allegro"; 20 bpm already counts as "Grave",
  // and 178 or more falls through to the last name.
  for (const Tempo& t : kTempoNames) {
    if (bpm_ < t.below) return t.name;
  }
  return "Prestissimo";
}

std::string KOVMetronomeData::calAccString() const {
  std::string acc = acc_.value_or("");
  // Cuts surplus accents from the end or pads with '0', so accents of the remaining beats survive.
  acc.resize(static_cast<size_t>(std::max<int64_t>(beat(), 0)), '0');
  return acc;
}

std::string KOVMetronomeData::calPlayingString() const {
  switch (rhythmMode_) {
    case 0:
      return calPlayingStringForSubdiv(subdivision_);
    case 1:
      return calPlayingStringForSubdiv(subdivisionPoly());
    default:
      return calPlayingStringForBarBasedPoly();
  }
}

// Repeats the pattern once per beat and lets the beat's accent override its first slot. With 2
// beats, accents "13" and pattern "04", the first beat gives "14" and the muted second beat "33",
// so the result is "1433".
std::string KOVMetronomeData::calPlayingStringForSubdiv(const Text& pattern) const {
  const int64_t beats = std::max<int64_t>(beat(), 0);
  std::string result;
  // Without a pattern the loop below adds nothing, leaving one '0' per beat.
  if (!acc_ || !pattern) result.assign(static_cast<size_t>(beats), '0');
  const std::string p = pattern.value_or("");
  const std::string acc = acc_.value_or("");
  for (int64_t b = 0; b < beats; ++b) {
    bool mute = false;
    for (size_t i = 0; i < p.size(); ++i) {
      if (i == 0 && static_cast<size_t>(b) < acc.size()) {
        const char a = acc[static_cast<size_t>(b)];
        if (a == '1' || a == '2') {
          result += a;
          continue;
        }
        if (a == '3') {
          result += '3';
          // Accent '3' silences the rest of the beat as well, whatever the pattern holds.
          mute = true;
          continue;
        }
      }
      if (mute) {
        result += '3';
      } else {
        // Pattern characters outside '1' to '5' become '0', so each one still takes up its slot.
        result += (p[i] >= '1' && p[i] <= '5') ? p[i] : '0';
      }
    }
  }
  return result;
}

// Merges two voices into one beat. Only the length and first character of each voice count: the
// length is its number of evenly spaced hits. "444" and "5555" need 12 slots, with hits every 4
// and every 3, giving "433543534533".
KOVMetronomeData::Text KOVMetronomeData::calPolyRhythmWithPattern1(const Text& pattern1, const Text& pattern2) {
  if (!pattern1 || !pattern2) return std::string("0");
  if (pattern1->empty() || pattern2->empty()) return std::string();
  const size_t m = pattern1->size();
  const size_t k = pattern2->size();
  // Searches upwards for the smallest count both lengths divide; m * k always qualifies, so the
  // search ends there at the latest.
  size_t slots = std::max(m, k);
  while (slots < m * k && (slots % m != 0 || slots % k != 0)) ++slots;
  std::string result;
  for (size_t i = 0; i < slots; ++i) {
    // Tested first, so the first voice wins a slot where both would hit, as slot 0 always is.
    if (i % (slots / m) == 0) {
      result += pattern1->front();
    } else if (i % (slots / k) == 0) {
      result += pattern2->front();
    } else {
      result += '3';
    }
  }
  return result;
}

std::string KOVMetronomeData::calPlayingStringForBarBasedPoly() const {
  const size_t beats = static_cast<size_t>(std::max<int64_t>(beat(), 0));
  const size_t pulses = polyRhythmBarBased().size();
  if (beats == 0 || pulses == 0) return {};
  std::string result;
  // With 2 beats and 3 pulses there are 6 slots: the voice hits 0, 2 and 4, the beats 0 and 3,
  // giving "234543".
  for (size_t i = 0; i < beats * pulses; ++i) {
    const bool onBeat = i % beats == 0;  // the poly voice: pulses per bar
    const bool onPulse = i % pulses == 0;  // the beats
    result += onBeat && onPulse ? '2' : onBeat ? '4' : onPulse ? '5' : '3';
  }
  const std::string acc = acc_.value_or("");
  for (size_t b = 0; b < acc.size(); ++b) {
    // Beat b starts at slot b * pulses, and only that slot is silenced; the voice's other hits go
    // on. Accents "03" turn "234543" into "234343". The bound skips accents beyond the last beat.
    if (acc[b] == '3' && b * pulses < result.size()) result[b * pulses] = '3';
  }
  return result;
}

bool KOVMetronomeData::beatIsMuted(int32_t beat) const {
  if (beat < 0) return false;
  const size_t b = static_cast<size_t>(beat);
  // In this mode the accent alone decides, because the voice may still sound within a muted beat.
  // An absent text has size 0, so it is not dereferenced.
  if (rhythmMode_ == 2) return b < acc_.value_or("").size() && (*acc_)[b] == '3';
  const size_t n = rhythmMode_ == 0 ? subdivision_.value_or("").size() : subdivisionPoly().size();
  // A pattern without slots has nothing to play, which counts as muted.
  if (n == 0) return true;
  const std::string play = playString();
  if ((b + 1) * n > play.size()) return false;  // past the last beat
  // A beat is muted when all its n slots are '3'. In "1433" with n = 2, beat 0 is "14" and sounds,
  // while beat 1 is "33" and is muted.
  return std::all_of(play.begin() + static_cast<std::ptrdiff_t>(b * n),
                     play.begin() + static_cast<std::ptrdiff_t>((b + 1) * n), [](char c) { return c == '3'; });
}
