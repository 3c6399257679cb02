#include "tuner/KOVMIDIGenerator.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "foundation/Files.h"
#include "foundation/Home.h"
#include "foundation/SystemLog.h"
#include "midi/MusicPlayer.h"
#include "midi/MusicSequence.h"
#include "tuner/KOVChordCalls.h"
#include "tuner/KOVMIDIRespi.h"
#include "tuner/KOVSoundEngineChart.h"
#include "tuner/KOVTab.h"
#include "tuner/checkAudioStatus.h"

namespace {

constexpr int kGeneratedBeatsPerBar = 4;
constexpr int kProgressionPatternBars = 8;

// The chord sounding at `beat` of the current chart ("x" without one).
std::string chordAt(double beat) {
  const std::shared_ptr<KOVTab> tab = KOVTab::currentTab();
  return tab ? tab->getChordByBeat(static_cast<float>(beat)) : "x";
}

// Notes of the track, copied: adding to the track while walking it would
// move what is walked.
std::vector<plat::MusicEvent> notesOf(const plat::MusicTrack& track) {
  std::vector<plat::MusicEvent> notes;
  for (const plat::MusicEvent& e : track.events())
    if (e.type == plat::MusicEventType::MIDINoteMessage) notes.push_back(e);
  return notes;
}

// A note for `into`, dropped when it is no MIDI note. The generators collect
// their notes and add them with one merge: each note added alone to a long
// track would move every later event.
void addNote(std::vector<plat::MusicEvent>& into, double beat, uint8_t channel, int note, int velocity, int release,
             float duration) {
  if (note < 0 || note > 127) return;
  plat::MusicEvent e;
  e.time = beat;
  e.type = plat::MusicEventType::MIDINoteMessage;
  e.note = {channel, static_cast<uint8_t>(note), static_cast<uint8_t>(std::clamp(velocity, 0, 127)),
            static_cast<uint8_t>(std::clamp(release, 0, 127)), duration};
  into.push_back(e);
}

// The most strings a fingering has among the chords the accompaniment asks
// for at its beats: the chart's chords as written, or transposed as the
// chart reads them, or "x" for a chart without any.
size_t mostStrings(const KOVTab& tab, KOVChordCalls& calls) {
  if (tab.chordPoints().empty()) return calls.getNotesFormAChord("x").size();
  std::set<std::string> asked;
  for (const std::string& point : tab.chordPoints()) {
    const std::string& chord = tab.data()["chords"][point].stringValue();
    asked.insert(tab.transpose() != 0 ? calls.transpose(chord, tab.transpose()) : chord);
  }
  size_t most = 0;
  for (const std::string& chord : asked) most = std::max(most, calls.getNotesFormAChord(chord).size());
  return most;
}

}  // namespace

// The slices a chart's placements copy, by pattern and by the beat they
// start at; each pattern file read once, at the first placement that names
// it, for every placement that does.
class KOVPatternSlices {
 public:
  // One beat of a pattern's first track, as a placement copies it, and
  // what a track's method makes of its notes.
  struct Slice {
    std::vector<plat::MusicEvent> events;  // at their times in the pattern
    size_t count = 0;        // events copied
    size_t lowNotes = 0;     // notes 0 and 1
    size_t strumNotes = 0;   // notes 2 and 3
    size_t stringNotes = 0;  // notes 12 to 23
  };
  std::unordered_map<std::string, std::map<double, Slice>> byPattern;
  // Events held in all: a slice whose events would take it past
  // KOVTab::kMostPatternEvents is only counted, its chart refused by the
  // count (every slice is copied at least once).
  size_t kept = 0;
};

namespace {

// The beat a placement's i-th slice starts at in its pattern.
double sliceStart(const plat::Value& placement, int64_t i) {
  const int64_t plen = placement["plen"].integerValue();
  return placement["pstart"].realValue() + static_cast<double>(plen > 0 ? i % plen : i);
}

// Reads the pattern `name` and keeps in `slices` the slices that
// `placements` (all those naming it) copy; false, with the reason, when its
// file does not load. A slice that does not start at a finite beat copies
// nothing, and is left out.
bool readSlices(const std::string& name, const std::vector<const plat::Value*>& placements, KOVPatternSlices& slices,
                std::string* why) {
  const std::unique_ptr<plat::MusicSequence> pattern = KOVLoadBundleMIDIFile(name, true, why);
  if (!pattern) return false;
  std::map<double, KOVPatternSlices::Slice>& of = slices.byPattern[name];
  const plat::MusicTrack* source = pattern->track(0);
  if (!source) return true;  // a pattern file of no track adds nothing
  const std::vector<plat::MusicEvent>& events = source->events();
  const auto before = [](const plat::MusicEvent& e, double t) { return e.time < t; };
  for (const plat::Value* p : placements) {
    const double len = (*p)["len"].realValue();
    for (int64_t i = 0; i < len; ++i) {
      const double from = sliceStart(*p, i);
      if (!std::isfinite(from) || of.count(from)) continue;
      // The events MusicTrack::copyEvents takes for [from, from + 1).
      const auto first = std::lower_bound(events.begin(), events.end(), from, before);
      const auto last = std::lower_bound(first, events.end(), from + 1, before);
      KOVPatternSlices::Slice slice;
      slice.count = static_cast<size_t>(last - first);
      for (auto e = first; e != last; ++e) {
        if (e->type != plat::MusicEventType::MIDINoteMessage) continue;
        const int n = e->note.note;
        slice.lowNotes += n <= 1;
        slice.strumNotes += n == 2 || n == 3;
        slice.stringNotes += n >= 12 && n <= 23;
      }
      if (slices.kept + slice.count <= KOVTab::kMostPatternEvents) {
        slice.events.assign(first, last);
        slices.kept += slice.count;
      }
      of.emplace(from, std::move(slice));
    }
  }
  return true;
}

}  // namespace

KOVMIDIGenerator& KOVMIDIGenerator::sharedKOVMIDIGenerator() {
  static KOVMIDIGenerator* const shared = new KOVMIDIGenerator;  // lives until the process ends
  return *shared;
}

KOVMIDIGenerator::KOVMIDIGenerator() = default;

KOVMIDIGenerator::~KOVMIDIGenerator() {
  if (player_) player_->setSequence(nullptr);
}

bool KOVMIDIGenerator::drumNoteUsed(int32_t note) const {
  return note >= 0 && note < 128 && drumNotes_[static_cast<size_t>(note)] != 0;
}

void KOVMIDIGenerator::clean() {
  player_.reset();
  sequence_.reset();
}

void KOVMIDIGenerator::cleanIfNeed() {
  if (player_) clean();
}

void KOVMIDIGenerator::initPlayer() {
  if (player_) player_->setSequence(nullptr);
  sequence_ = std::make_shared<plat::MusicSequence>();
  player_ = std::make_shared<plat::MusicPlayer>();
  checkAudioStatus(player_->setSequence(sequence_.get()), "MusicPlayerSetSequence @ G");
  plat::MusicTrack& tempo = sequence_->tempoTrack();
  tempo.newExtendedTempoEvent(0, currentTempo_);
  // 4/4, 36 clocks a click, 8 thirty-seconds a quarter.
  tempo.newMetaEvent(0, {0x58, {4, 2, 36, 8}});
  sequence_->newTrack();
}

std::shared_ptr<plat::MusicPlayer> KOVMIDIGenerator::generatePlayerWithCurrentTab(std::string* reason,
                                                                                    SequenceCopy copy) {
  const std::shared_ptr<KOVTab> tab = KOVTab::currentTab();
  if (!tab) return nullptr;
  cleanIfNeed();
  // The drum notes are the new chart's alone, gathered over all its tracks
  // (none for a chart refused).
  drumNotes_.fill(0);
  copyPath_.clear();
  copyFailure_.clear();
  const auto refused = [&](std::string why) -> std::shared_ptr<plat::MusicPlayer> {
    if (reason) *reason = std::move(why);
    else plat::systemLogf("Chart refused: %s", why.c_str());
    return nullptr;
  };
  // A chart made without loadTab is checked here, before its first event:
  // one pattern beat is copied per beat of a placement's length.
  if (std::string refusal = KOVTab::refusal(tab->data()); !refusal.empty()) return refused(std::move(refusal));
  // The count reads the patterns; the build copies from what it kept, and
  // the slices go with the build.
  slices_ = std::make_unique<KOVPatternSlices>();
  if (std::string refusal = madeEventsRefusal(*tab, slices_.get()); !refusal.empty()) {
    slices_.reset();
    return refused(std::move(refusal));
  }
  currentTempo_ = tab->bpm();
  initPlayer();
  processCurrentTab();
  slices_.reset();
  if (copy == SequenceCopy::Write) writeSequenceCopy(sequence_->toSMF());
  return player_;
}

void KOVMIDIGenerator::writeSequenceCopy(const std::vector<uint8_t>& smf) {
  // Only a copy to look at: a failed write changes nothing here, and is
  // kept for whoever names the copy.
  copyPath_ = plat::documentsDirectory() + "/test.mid";
  copyFailure_.clear();
  if (!plat::writeFileAtomically(copyPath_, std::string_view(reinterpret_cast<const char*>(smf.data()), smf.size()),
                                 plat::WriteDurability::Unsynced, 0644, &copyFailure_))
    plat::systemLogf("Could not write %s: %s", copyPath_.c_str(), copyFailure_.c_str());
}

std::string KOVMIDIGenerator::madeEventsRefusal(const KOVTab& tab, KOVPatternSlices* keep) {
  KOVPatternSlices local;
  KOVPatternSlices& slices = keep ? *keep : local;
  const plat::Value& tracks = tab.data()["tracks"];
  const plat::Value& patterns = tab.data()["patterns"];
  // The placements naming each pattern, over the tracks (an id that tracks
  // share once), so that its file is read once for all of them.
  std::unordered_map<std::string, std::vector<const plat::Value*>> naming;
  std::unordered_set<std::string> ids;
  for (const plat::Value& track : tracks.arrayValue()) {
    const std::string& id = track["id"].stringValue();
    const plat::Value* placements = patterns.find(id);
    if (!placements || !ids.insert(id).second) continue;
    for (const plat::Value& p : placements->arrayValue()) naming[p["pattern"].stringValue()].push_back(&p);
  }
  KOVChordCalls* calls = KOVChordCalls::shared();
  std::optional<size_t> strings;  // mostStrings, found when first needed
  size_t made = 0;
  for (const plat::Value& track : tracks.arrayValue()) {
    const std::string& id = track["id"].stringValue();
    const plat::Value* placements = patterns.find(id);
    if (!placements) continue;
    // What the method adds for a slice's notes (nothing without the chord
    // calls, as the methods add nothing then).
    const std::string& method = track["method"].stringValue();
    const auto added = [&](const KOVPatternSlices::Slice& slice) -> size_t {
      if (!calls) return 0;
      if (method == "gennote") return slice.stringNotes;
      if (method != "gen") return 0;
      // A strum on a chord that is not simple plays every string and one
      // note more; a simple one plays one.
      if (slice.strumNotes > 0 && !strings) strings = mostStrings(tab, *calls);
      return slice.lowNotes + slice.stringNotes + (slice.strumNotes > 0 ? slice.strumNotes * (*strings + 1) : 0);
    };
    for (const plat::Value& p : placements->arrayValue()) {
      const std::string& name = p["pattern"].stringValue();
      auto read = slices.byPattern.find(name);
      if (read == slices.byPattern.end()) {
        std::string why;
        if (!readSlices(name, naming[name], slices, &why)) return "track \"" + KOVTab::printable(id) + "\": " + why;
        read = slices.byPattern.find(name);
      }
      const double len = p["len"].realValue();
      for (int64_t i = 0; i < len; ++i) {
        const auto slice = read->second.find(sliceStart(p, i));
        if (slice == read->second.end()) continue;
        made += slice->second.count + added(slice->second);
        if (made > KOVTab::kMostPatternEvents)
          return "track \"" + KOVTab::printable(id) + "\": its patterns bring the events to make past " +
                 std::to_string(KOVTab::kMostPatternEvents) +
                 " (the notes copied and those its method makes of them, and the controllers, pitch bends and "
                 "pressure beside them)";
      }
    }
  }
  return "";
}

void KOVMIDIGenerator::processCurrentTab() {
  const std::shared_ptr<KOVTab> tab = KOVTab::currentTab();
  if (!tab) return;
  for (const plat::Value& track : tab->data()["tracks"].arrayValue()) {
    const plat::MusicTrack* built = precessOneTrack(track["id"].stringValue(), track["method"].stringValue());
    // One sampler plays every track on the drum bank: it must keep the
    // notes of each of them, whatever their method.
    if (built && track["soundbank"].stringValue() == kKOVDrumSoundbank) checkDrumUsedNote(*built);
  }
}

const plat::MusicTrack* KOVMIDIGenerator::precessOneTrack(const std::string& id, const std::string& method) {
  const std::shared_ptr<KOVTab> tab = KOVTab::currentTab();
  if (!tab || !sequence_) return nullptr;
  // A track without placements still takes its place: chart track i plays
  // sequence track i + 1, on its own bank's sampler.
  plat::MusicTrack& track = *sequence_->newTrack();
  const plat::Value* placements = tab->data()["patterns"].find(id);
  if (!placements || !slices_) return &track;
  // Added with one merge: placements may overlap, and a slice inserted in
  // the middle of a long track moves all that follows it.
  std::vector<plat::MusicEvent> copied;
  for (const plat::Value& p : placements->arrayValue()) {
    const auto read = slices_->byPattern.find(p["pattern"].stringValue());
    if (read == slices_->byPattern.end()) continue;
    const double start = p["start"].realValue(), len = p["len"].realValue();
    for (int64_t i = 0; i < len; ++i) {
      const double from = sliceStart(p, i);
      const auto slice = read->second.find(from);
      if (slice == read->second.end()) continue;
      // As MusicTrack::copyEvents places them, which copies nothing to
      // before the song's start.
      const double to = start + static_cast<double>(i);
      if (to < 0) continue;
      for (const plat::MusicEvent& e : slice->second.events) {
        copied.push_back(e);
        copied.back().time = to + (e.time - from);
      }
    }
  }
  track.addEvents(std::move(copied));
  // "-" (drums) leaves the track as copied: the drum bank's notes are those
  // of every track on it (processCurrentTab), not of the "-" tracks.
  if (method == "apply") applyChord(track);
  else if (method == "gen") genChord(track);
  else if (method == "gennote") genBassChord(track);
  return &track;
}

void KOVMIDIGenerator::applyChord(plat::MusicTrack& track) {
  KOVChordCalls* calls = KOVChordCalls::shared();
  if (!calls) return;
  for (plat::MusicEvent& e : track.mutableEvents()) {
    if (e.type != plat::MusicEventType::MIDINoteMessage) continue;
    const std::string chord = chordAt(e.time);
    plat::systemLogf("Beat: %f Chord: %s", e.time, chord.c_str());
    e.note.note = std::min<uint8_t>(127, calls->findNear(e.note.note, chord));
  }
}

int KOVMIDIGenerator::findUseableString(const std::vector<int>& strings, int ideal) {
  const int count = static_cast<int>(strings.size());
  if (std::none_of(strings.begin(), strings.end(), [](int s) { return s >= 1; })) return -1;
  int i = std::clamp(ideal, 0, count - 1);
  int step = 1;
  while (strings[static_cast<size_t>(i)] < 1) {
    if (i + step >= count || i + step < 0) step = -step;  // turn at either end
    if (count > 1) i += step;
  }
  return strings[static_cast<size_t>(i)];
}

void KOVMIDIGenerator::genChord(plat::MusicTrack& track) {
  KOVChordCalls* calls = KOVChordCalls::shared();
  if (!calls) return;
  std::vector<plat::MusicEvent> added;
  for (const plat::MusicEvent& e : notesOf(track)) {
    const plat::MIDINoteMessage& m = e.note;
    const int n = m.note, v = m.velocity, r = m.releaseVelocity;
    const auto t = static_cast<double>(static_cast<float>(e.time));
    const std::string chord = chordAt(e.time);
    const bool simple = calls->isSimpleChord(chord) && calls->isSimpleTuningMode();
    const std::vector<int> strings = calls->getNotesFormAChord(chord);
    if (n <= 1) {
      addNote(added, t, m.channel, n + 24, v, r, m.duration);
    } else if (n <= 3 && simple) {
      const int base = (n == 2 ? 96 : 72) + (!chord.empty() && chord.back() == 'm' ? 12 : 0);
      addNote(added, t, m.channel, base + calls->noteBaseToIndex(chord), v, r, m.duration);
    } else if (n <= 3) {
      const size_t count = strings.size();
      for (size_t k = 0; k < count; ++k) {
        const int s = strings[n == 2 ? k : count - 1 - k];
        addNote(added, static_cast<float>(e.time + 0.013 * static_cast<double>(k)), m.channel, s < 0 ? 36 : s + 12,
                v / 3, static_cast<int>(r * 0.25), m.duration);
      }
      addNote(added, t, m.channel, n + 22, 40, r, m.duration);
    } else if (n >= 12 && n <= 23) {
      const int string = findUseableString(strings, n - 12);
      if (string >= 1) addNote(added, e.time, m.channel, string + 12, static_cast<int>(v * 0.25), r, m.duration);
    }
  }
  track.addEvents(std::move(added));
}

void KOVMIDIGenerator::genBassChord(plat::MusicTrack& track) {
  KOVChordCalls* calls = KOVChordCalls::shared();
  if (!calls) return;
  std::vector<plat::MusicEvent> added;
  for (const plat::MusicEvent& e : notesOf(track)) {
    const plat::MIDINoteMessage& m = e.note;
    if (m.note < 12 || m.note > 23) continue;
    const std::vector<int> tones = calls->generateChord(chordAt(e.time), -1);
    if (tones.empty()) continue;
    const int k = m.note - 12, c = static_cast<int>(tones.size());
    int note = tones[static_cast<size_t>(k % c)] + 12 * (k / c);
    if (note - 12 >= 40) note -= 12;
    addNote(added, e.time, m.channel, note, m.velocity, m.releaseVelocity, m.duration);
  }
  track.addEvents(std::move(added));
}

void KOVMIDIGenerator::checkDrumUsedNote(const plat::MusicTrack& track) {
  for (const plat::MusicEvent& e : track.events())
    if (e.type == plat::MusicEventType::MIDINoteMessage) drumNotes_[e.note.note & 0x7F] = 1;
}

void KOVMIDIGenerator::loadResp(const std::string& name) { patternSequence_ = KOVLoadBundleMIDIFile(name, true); }

std::shared_ptr<plat::MusicPlayer> KOVMIDIGenerator::generatePlayerWithProgressing(
    const std::vector<std::string>& chords) {
  cleanIfNeed();
  initPlayer();
  addProgressiong(chords);
  return player_;
}

void KOVMIDIGenerator::addProgressiong(const std::vector<std::string>& chords) {
  if (!sequence_ || chords.empty()) return;
  plat::MusicTrack& track = *sequence_->newTrack();
  const int c = static_cast<int>(chords.size());
  if (const plat::MusicTrack* source = patternSequence_ ? patternSequence_->track(0) : nullptr) {
    const int patternBeats = kProgressionPatternBars * kGeneratedBeatsPerBar;
    for (int j = 0; j < c / kProgressionPatternBars; ++j) track.copyInsert(*source, 0, patternBeats, patternBeats * j);
    track.copyInsert(*source, 0, kGeneratedBeatsPerBar * (c % kProgressionPatternBars),
                     patternBeats * (c / kProgressionPatternBars));
    if (KOVChordCalls* calls = KOVChordCalls::shared()) {
      for (plat::MusicEvent& e : track.mutableEvents()) {
        if (e.type != plat::MusicEventType::MIDINoteMessage) continue;
        const int bar = std::min(static_cast<int>(std::floor(e.time / kGeneratedBeatsPerBar)), c - 1);
        plat::systemLogf("BAR %d andTime %f", bar, e.time);
        e.note.note = std::min<uint8_t>(127, calls->findNear(e.note.note, chords[static_cast<size_t>(bar)]));
      }
    }
  } else {
    plat::systemLog("Error: no progression pattern loaded");
  }
  plat::MusicTrack& drums = *sequence_->newTrack();
  for (int b = 0; b < c; ++b)
    for (int k = 0; k < kGeneratedBeatsPerBar; ++k) {
      drums.newMIDINoteEvent(kGeneratedBeatsPerBar * b + k, {3, 36, 127, 127, 1.0f});
      drums.newMIDINoteEvent(kGeneratedBeatsPerBar * b + k + 0.5, {3, 38, 127, 127, 1.0f});
    }
}
