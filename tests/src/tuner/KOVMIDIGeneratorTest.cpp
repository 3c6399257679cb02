/*
 * Builds songs from chart values and small pattern files and checks the notes that come out.
 * Patterns are written as MIDI files into a temporary bundle, a chart is made the current tab, and
 * the generator copies pattern beats into a new sequence, whose events the tests compare as plain
 * notes. Guitar and bass tracks are expanded further, from low "instruction" notes and the chord
 * in force at their beat; a fake chord source fixes the chord notes so that results can be worked
 * out by hand. The current tab, the chord source, the bundle and the home directory are shared by
 * the process and must be set before generating.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "foundation/Bundle.h"
#include "foundation/Home.h"
#include "midi/MusicPlayer.h"
#include "midi/MusicSequence.h"
#include "testsupport/LogCapture.h"
#include "testsupport/TempDir.h"
#include "tuner/KOVChordCalls.h"
#include "tuner/KOVMIDIGenerator.h"
#include "tuner/KOVMIDIRespi.h"
#include "tuner/KOVTab.h"

namespace {

// Chords are letters; the notes a test needs are set per case.
class FakeChordCalls final : public KOVChordCalls {
 public:
  // One note per string, lowest index first; in the cases below both -1 and 0 mark a string that
  // does not sound.
  std::vector<int> strings{-1, 48, 52, 55, 59, 64};
  std::vector<int> tones{36, 40, 43};
  bool simple = false;
  // Puts the root in the octave from 60, so a progression's notes tell which chord was used: "D"
  // gives 62.
  uint8_t findNear(int, std::string_view chord) override { return static_cast<uint8_t>(60 + noteBaseToIndex(chord)); }
  std::vector<int> generateChord(std::string_view, int) override { return tones; }
  bool isSimpleChord(std::string_view) override { return simple; }
  // Semitones above C, from the first letter alone: "Am" gives 9. An empty or unknown name counts
  // as C.
  int noteBaseToIndex(std::string_view chord) override {
    static const std::map<char, int> roots{{'C', 0}, {'D', 2}, {'E', 4}, {'F', 5}, {'G', 7}, {'A', 9}, {'B', 11}};
    const auto it = chord.empty() ? roots.end() : roots.find(chord[0]);
    return it == roots.end() ? 0 : it->second;
  }
  bool isSimpleTuningMode() override { return true; }
  std::vector<int> getNotesFormAChord(std::string_view) override { return strings; }
  std::string transpose(std::string_view chord, int) override { return std::string(chord); }
};

// The parts of a note event that the tests compare; channel and duration are left out.
struct Note {
  double beat;
  int note, velocity;
  bool operator==(const Note&) const = default;
};

// Keeps the order of the track's events and skips those that are not notes, such as markers or
// tempo.
std::vector<Note> notesOf(const plat::MusicTrack& track) {
  std::vector<Note> notes;
  for (const plat::MusicEvent& e : track.events())
    if (e.type == plat::MusicEventType::MIDINoteMessage) notes.push_back({e.time, e.note.note, e.note.velocity});
  return notes;
}

// The generator is a member and so is constructed before SetUp() has set the paths and the chord
// source; it has to look them up when it is used.
class KOVMIDIGeneratorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::Bundle::setMainBundlePath(bundle_.path());
    plat::setHomeDirectory(home_.path());
    KOVChordCalls::setShared(&calls_);
  }
  void TearDown() override {
    // calls_ dies with the fixture, so the shared pointer to it is cleared first.
    KOVChordCalls::setShared(nullptr);
    KOVTab::setCurrentTab(nullptr);
    plat::setHomeDirectory("");
    plat::Bundle::setMainBundlePath("");
  }
  // A pattern file of the bundle.
  void writePattern(const std::string& name, const plat::MusicSequence& sequence) {
    // Written in binary mode, since a MIDI file may hold bytes that text mode would change on some
    // platforms.
    const std::vector<uint8_t> smf = sequence.toSMF();
    std::ofstream(bundle_ / (name + ".mid"), std::ios::binary).write(reinterpret_cast<const char*>(smf.data()),
                                                                       static_cast<std::streamsize>(smf.size()));
  }
  // One note a beat for `beats` beats, note 40 + beat.
  void writeCountingPattern(const std::string& name, int beats, int step = 1) {
    // The note number names the pattern beat it came from, which lets a test read off where a
    // copied note was taken: 45 is beat 5. A step of 4 leaves one note a bar.
    plat::MusicSequence pattern;
    plat::MusicTrack* track = pattern.newTrack();
    for (int b = 0; b < beats; b += step) track->newMIDINoteEvent(b, {0, uint8_t(40 + b), 100, 0, 0.5f});
    writePattern(name, pattern);
  }
  // A chart entry: from song beat `start`, copy `len` beats of the pattern beginning at its beat
  // `pstart`, and go back to `pstart` after `plen` beats. With "low", start 0, len 1 and pstart 1,
  // note 41 lands on beat 0. In the cases here a `plen` of 0 reads on without going back.
  static plat::Value placement(const char* pattern, double start, double len, double pstart, int plen) {
    return plat::Value(plat::Value::Dictionary{
        {"pattern", pattern}, {"start", start}, {"len", len}, {"pstart", pstart}, {"plen", plen}});
  }

  // Members are destroyed in reverse order, so the directories and the chord source outlive the
  // generator.
  testsupport::TempDir bundle_, home_;
  FakeChordCalls calls_;
  KOVMIDIGenerator generator_;
};

TEST_F(KOVMIDIGeneratorTest, PlacementsCopyPatternBeatsAndTheSequenceIsWritten) {
  writeCountingPattern("count", 8);
  // The second placement has a fractional length and no loop, the first a loop that is shorter
  // than its length.
  plat::Value::Array placements{placement("count", 8, 6, 4, 4), placement("count", 20, 2.5, 0, 0)};
  // A track without placements keeps its place: chart track i is sequence track i + 1.
  plat::Value::Array tracks{plat::Value(plat::Value::Dictionary{{"id", "none"}, {"method", "as is"}}),
                            plat::Value(plat::Value::Dictionary{{"id", "c"}, {"method", "as is"}})};
  KOVTab::loadTab(plat::Value(plat::Value::Dictionary{
      {"tempo", 90}, {"tracks", plat::Value(tracks)},
      {"patterns", plat::Value(plat::Value::Dictionary{{"c", plat::Value(placements)}})}}));

  const std::shared_ptr<plat::MusicPlayer> player = generator_.generatePlayerWithCurrentTab();
  ASSERT_NE(player, nullptr);
  plat::MusicSequence& sequence = *generator_.musicSequence();
  EXPECT_EQ(player->sequence(), &sequence);
  EXPECT_EQ(sequence.tempoTrack().events().front().bpm, 90.0);
  ASSERT_EQ(sequence.trackCount(), 3u);  // an empty one, then the chart's
  EXPECT_TRUE(sequence.track(1)->events().empty());
  // Pattern beats 4, 5, 6, 7, 4, 5 at song beats 8 to 13; a length of 2.5
  // takes three slices.
  EXPECT_EQ(notesOf(*sequence.track(2)), (std::vector<Note>{{8, 44, 100}, {9, 45, 100}, {10, 46, 100}, {11, 47, 100},
                                                            {12, 44, 100}, {13, 45, 100}, {20, 40, 100},
                                                            {21, 41, 100}, {22, 42, 100}}));

  // Without a SequenceCopy argument the build also writes the sequence below the home directory,
  // byte for byte what toSMF() gives.
  std::ifstream in(home_ / "Documents/test.mid", std::ios::binary);
  const std::vector<uint8_t> written{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_EQ(written, sequence.toSMF());
  OSStatus status = noErr;
  const auto back = plat::MusicSequence::fromSMF(written, false, &status);
  ASSERT_NE(back, nullptr);
  // The index matches after reading back only if the empty tracks went into the file as well.
  EXPECT_EQ(notesOf(*back->track(2)), notesOf(*sequence.track(2)));
  // Tempo and 4/4 at beat 0 (a file keeps the tempo to the microsecond a beat).
  const std::vector<plat::MusicEvent>& tempo = back->tempoTrack().events();
  ASSERT_EQ(tempo.size(), 2u);
  EXPECT_NEAR(tempo[0].bpm, 90.0, 1e-3);
  // Meta event 0x58 is a time signature whose second byte is a power of two: 4 over 2^2 is 4/4.
  EXPECT_EQ(tempo[1].meta, (plat::MIDIMetaEvent{0x58, {4, 2, 36, 8}}));
}

// Each pattern file a chart names is read once, however its placements
// alternate between patterns and tracks, and the build copies what that
// read kept. A caller that leaves the copy of the sequence finds none
// written until it writes one.
TEST_F(KOVMIDIGeneratorTest, EachPatternIsReadOnceAndTheCopyIsWrittenOnlyWhenAsked) {
  writeCountingPattern("low", 8);  // note 40 + beat
  plat::MusicSequence high;
  plat::MusicTrack* highNotes = high.newTrack();
  for (int b = 0; b < 8; ++b) highNotes->newMIDINoteEvent(b, {0, uint8_t(80 + b), 90, 0, 0.5f});
  writePattern("high", high);
  plat::Value::Array a{placement("low", 0, 1, 1, 0), placement("high", 1, 1, 2, 0), placement("low", 2, 1, 3, 0),
                       placement("high", 3, 2, 6, 1)};
  plat::Value::Array b{placement("high", 0, 1, 5, 0), placement("low", 1, 1, 5, 0)};
  plat::Value::Array tracks{plat::Value(plat::Value::Dictionary{{"id", "a"}, {"method", "-"}}),
                            plat::Value(plat::Value::Dictionary{{"id", "b"}, {"method", "-"}})};
  ASSERT_TRUE(KOVTab::loadTab(plat::Value(plat::Value::Dictionary{
      {"tracks", plat::Value(tracks)},
      {"patterns", plat::Value(plat::Value::Dictionary{{"a", plat::Value(a)}, {"b", plat::Value(b)}})}})));

  // The capture has to exist before the build, as it is the log line of each file read that is
  // counted.
  testsupport::LogCapture read("midiFileURL = ");
  ASSERT_NE(generator_.generatePlayerWithCurrentTab(nullptr, KOVMIDIGenerator::SequenceCopy::Leave), nullptr);
  const std::vector<std::string> lines = read.lines();
  // Six placements on two tracks lead to two reads, in the order in which the patterns are first
  // needed.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("/low.mid'"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("/high.mid'"), std::string::npos) << lines[1];
  const plat::MusicSequence& sequence = *generator_.musicSequence();
  ASSERT_EQ(sequence.trackCount(), 3u);
  // Placement 4 takes pattern beat 6 twice: a "plen" of 1 wraps at once.
  EXPECT_EQ(notesOf(*sequence.track(1)),
            (std::vector<Note>{{0, 41, 100}, {1, 82, 90}, {2, 43, 100}, {3, 86, 90}, {4, 86, 90}}));
  // Beat 5 of each pattern: 80 + 5 and 40 + 5. Mixed-up cached patterns would swap the two.
  EXPECT_EQ(notesOf(*sequence.track(2)), (std::vector<Note>{{0, 85, 90}, {1, 45, 100}}));

  const std::string copy = home_ / "Documents/test.mid";
  // With Leave, neither the file nor a path to it exists until writeSequenceCopy() is called.
  EXPECT_FALSE(std::filesystem::exists(copy));
  EXPECT_EQ(generator_.sequenceCopyPath(), "");
  const std::vector<uint8_t> smf = sequence.toSMF();
  generator_.writeSequenceCopy(smf);
  EXPECT_EQ(generator_.sequenceCopyPath(), copy);
  EXPECT_EQ(generator_.sequenceCopyFailure(), "");
  std::ifstream in(copy, std::ios::binary);
  EXPECT_EQ((std::vector<uint8_t>{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()}), smf);
}

// A chart made without loadTab, its lengths unchecked (a quadrillion beats
// would be copied one at a time), or one whose pattern does not load,
// builds nothing and says why.
TEST_F(KOVMIDIGeneratorTest, AChartOfRefusedLengthsOrAMissingPatternBuildsNothing) {
  writeCountingPattern("count", 4);
  struct Case {
    plat::Value placement;
    std::string said;
  };
  // The first case must be refused before copying starts; the second has valid lengths and fails
  // when its file is looked up. Placements are numbered from 1 in the message.
  const Case cases[] = {
      {placement("count", 0, 1e15, 0, 4), "Chart refused: \"len\" of placement 1 of track \"c\""},
      {placement("missing", 0, 4, 0, 4), "Chart refused: track \"c\": no pattern file missing.mid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    plat::Value::Array tracks{plat::Value(plat::Value::Dictionary{{"id", "c"}, {"method", "-"}})};
    // Set directly, because this route skips the checks of loadTab and leaves the refusal to the
    // generator.
    KOVTab::setCurrentTab(std::make_shared<KOVTab>(plat::Value(plat::Value::Dictionary{
        {"tracks", plat::Value(tracks)},
        {"patterns", plat::Value(plat::Value::Dictionary{{"c", plat::Value(plat::Value::Array{c.placement})}})}})));
    testsupport::LogCapture log("Chart refused");
    EXPECT_EQ(generator_.generatePlayerWithCurrentTab(), nullptr);
    // A refused chart leaves no partly built sequence behind.
    EXPECT_EQ(generator_.musicSequence(), nullptr);
    ASSERT_EQ(log.lines().size(), 1u);
    // rfind with position 0 tests for a prefix, so the message may go on with further detail.
    EXPECT_EQ(log.lines()[0].rfind(c.said, 0), 0u) << log.lines()[0];
  }
}

// Runs genChord() on a track with a single instruction note and compares the notes added beside
// it. From 12 on, an instruction picks string number instruction - 12 and sounds it an octave up:
// 14 picks string 2, note 52, and adds 64. A silent string sends the search upwards and, past the
// last one, back down: 17 starts at string 5 and ends at string 2.
TEST_F(KOVMIDIGeneratorTest, GuitarNotesFromInstructionNotes) {
  // Chords are keyed by their beat as text; the case at beat 4 therefore gets "Am" and the others
  // "C".
  KOVTab::loadTab(plat::Value(plat::Value::Dictionary{
      {"chords", plat::Value(plat::Value::Dictionary{{"0", "C"}, {"4", "Am"}})}}));
  struct Case {
    const char* what;
    int instruction;
    double beat;
    std::vector<int> strings;
    bool simple;
    std::vector<Note> added;
  };
  const std::vector<int> six{-1, 48, 52, 55, 59, 64};
  // In the strums the sounding strings come an octave up and 0.013 beats apart, from the lowest
  // string for instruction 2 and from the highest for 3. The simple minor case has root A, 9, and
  // gives 72 + 12 + 9 = 93.
  const Case cases[] = {
      {"low instruction", 1, 0, six, false, {{0, 25, 100}}},
      {"ideal string sounds", 14, 0, six, false, {{0, 64, 25}}},
      {"search up for a string", 12, 0, {-1, -1, 0, 55, 59, 64}, false, {{0, 67, 25}}},
      {"search turns at the top", 17, 0, {-1, 48, 52, -1, -1, -1}, false, {{0, 64, 25}}},
      {"no string sounds", 14, 0, {-1, 0, -1}, false, {}},
      {"simple root high", 2, 0, six, true, {{0, 96, 100}}},
      {"simple minor root", 3, 4, six, true, {{4, 72 + 12 + 9, 100}}},
      {"strum down",
       2,
       0,
       six,
       false,
       {{0, 24, 40}, {0, 36, 33}, {0.013f, 60, 33}, {0.026f, 64, 33}, {0.039f, 67, 33}, {0.052f, 71, 33},
        {0.065f, 76, 33}}},
      {"strum up", 3, 0, {48, 52, 55}, false, {{0, 25, 40}, {0, 67, 33}, {0.013f, 64, 33}, {0.026f, 60, 33}}},
      {"nothing for 4 to 11", 7, 0, six, false, {}},
  };
  for (const Case& c : cases) {
    calls_.strings = c.strings;
    calls_.simple = c.simple;
    plat::MusicTrack track;
    track.newMIDINoteEvent(c.beat, {0, uint8_t(c.instruction), 100, 80, 1.0f});
    generator_.genChord(track);
    // The instruction note stays; what was added follows it.
    std::vector<Note> expected{{c.beat, c.instruction, 100}};
    expected.insert(expected.end(), c.added.begin(), c.added.end());
    // Notes added on the same beat have no order that matters here, so both lists are sorted by
    // beat and then by note before comparing.
    const auto order = [](const Note& a, const Note& b) { return a.beat < b.beat || (a.beat == b.beat && a.note < b.note); };
    std::vector<Note> notes = notesOf(track);
    std::sort(notes.begin(), notes.end(), order);
    std::sort(expected.begin(), expected.end(), order);
    EXPECT_EQ(notes, expected) << c.what;
  }
  // With no strings at all the search must end and report -1, even for a wanted index beyond the
  // list.
  EXPECT_EQ(KOVMIDIGenerator::findUseableString({}, 3), -1);
}

TEST_F(KOVMIDIGeneratorTest, BassNotesAndDrumNotes) {
  KOVTab::loadTab(plat::Value(plat::Value::Dictionary{{"chords", plat::Value(plat::Value::Dictionary{{"0", "C"}})}}));
  const struct {
    std::vector<int> tones;
    // Instruction 12 takes the first chord tone and 13 the second. For 17 both sets give 43: the
    // last tone as it is in the first set, and 31 raised by an octave in the second.
    int instruction, note;
  } cases[] = {{{36, 40, 43}, 17, 43}, {{24, 28, 31}, 17, 43}, {{24, 28, 31}, 12, 24}, {{24, 28, 31}, 13, 28}};
  for (const auto& c : cases) {
    calls_.tones = c.tones;
    plat::MusicTrack track;
    track.newMIDINoteEvent(1, {0, uint8_t(c.instruction), 90, 0, 1.0f});
    track.newMIDINoteEvent(2, {0, 30, 90, 0, 1.0f});  // no instruction
    generator_.genBassChord(track);
    // Not sorted, so the order counts too: the instruction stays, its bass note follows on the
    // same beat, and note 30 gets no companion.
    EXPECT_EQ(notesOf(track), (std::vector<Note>{{1, c.instruction, 90}, {1, c.note, 90}, {2, 30, 90}}))
        << c.instruction;
  }

  plat::MusicTrack drums;
  drums.newMIDINoteEvent(0, {9, 36, 100, 0, 0.5f});
  drums.newMIDINoteEvent(1, {9, 42, 100, 0, 0.5f});
  generator_.checkDrumUsedNote(drums);
  EXPECT_TRUE(generator_.drumNoteUsed(36));
  EXPECT_TRUE(generator_.drumNoteUsed(42));
  EXPECT_FALSE(generator_.drumNoteUsed(38));
  // 200 lies above the highest MIDI note, 127; the query answers false for it.
  EXPECT_FALSE(generator_.drumNoteUsed(200));
}

TEST_F(KOVMIDIGeneratorTest, AProgressionOverItsPattern) {
  // Its notes fall on beats 0, 4, up to 28, so ten chords need more bars than the pattern has and
  // it must start over after bar 8.
  writeCountingPattern("progression", 32, 4);  // one note a bar for 8 bars
  generator_.loadResp("progression");
  ASSERT_NE(generator_.musicPattenSequence(), nullptr);
  const std::vector<std::string> chords{"C", "D", "E", "F", "G", "A", "B", "C", "D", "E"};
  ASSERT_NE(generator_.generatePlayerWithProgressing(chords), nullptr);
  const plat::MusicSequence& sequence = *generator_.musicSequence();
  ASSERT_EQ(sequence.trackCount(), 3u);
  std::vector<Note> expected;
  // The pattern gives the time and the velocity, the chord gives the note: bar 1 is "D", so 62 at
  // beat 4.
  for (int bar = 0; bar < 10; ++bar) expected.push_back({4.0 * bar, 60 + calls_.noteBaseToIndex(chords[bar]), 100});
  EXPECT_EQ(notesOf(*sequence.track(1)), expected);
  const std::vector<Note> drums = notesOf(*sequence.track(2));
  // Two drum notes a beat over ten bars of four beats make 80.
  EXPECT_EQ(drums.size(), 80u);
  EXPECT_EQ(drums[0], (Note{0, 36, 127}));
  EXPECT_EQ(drums[1], (Note{0.5, 38, 127}));
}

TEST_F(KOVMIDIGeneratorTest, PatternLibrariesAreCutAtTheirMarkers) {
  plat::MusicSequence library;
  library.newTrack()->newMIDINoteEvent(0, {9, 36, 100, 0, 1});
  plat::MusicTrack* markers = library.newTrack();
  // A marker, meta event type 6, opens a pattern that lasts until the next one: "rock" runs from
  // beat 4 to 12 and is 8 long. The last marker just closes the one before it, so three markers
  // give two patterns.
  for (const auto& [beat, text] : std::vector<std::pair<double, std::string>>{{0, "intro"}, {4, "rock"}, {12, "end"}})
    markers->newMetaEvent(beat, {6, std::vector<uint8_t>(text.begin(), text.end())});
  writePattern("drumset", library);
  KOVMIDIRespi respi;
  respi.loadAllRespi();
  const std::vector<plat::Value>& patterns = respi.getRespi("drumset");
  ASSERT_EQ(patterns.size(), 2u);
  EXPECT_EQ(patterns[0]["name"].stringValue(), "intro");
  EXPECT_EQ(patterns[0]["pstart"].integerValue(), 0);
  EXPECT_EQ(patterns[0]["plen"].integerValue(), 4);
  EXPECT_EQ(patterns[1]["name"].stringValue(), "rock");
  EXPECT_EQ(patterns[1]["pattern"].stringValue(), "drumset");
  EXPECT_EQ(patterns[1]["pstart"].integerValue(), 4);
  EXPECT_EQ(patterns[1]["plen"].integerValue(), 8);
  // An unknown library gives an empty list, not an error.
  EXPECT_TRUE(respi.getRespi("missing").empty());
}

}  // namespace
