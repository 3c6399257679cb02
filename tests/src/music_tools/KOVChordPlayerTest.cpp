/*
 * Drives the chord player and checks what reaches the instrument, and when. Most cases put a note
 * recorder in place of the sampler, play something, run the loop so that the timed notes fall due,
 * and compare the log with times counted from t0_. One case renders the real sampler and measures
 * pitch, onsets and loudness. The player type lives in the shared chord defaults, so cases that
 * depend on it set it first and the fixture puts the old value back.
 */
#include "music_tools/KOVChordPlayer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "audio_engine/AGAudioController.h"
#include "music_tools/KOVChordClass.h"
#include "music_tools/KOVChordDefaultArgs.h"
#include "tuner/KOVAudioInstrumentChannel.h"
#include "tuner/KOVSamplerPreset.h"
#include "foundation/RunLoop.h"
#include "midi/SamplerUnit.h"
#include "audio/AudioBackend.h"
#include "sys/HostTime.h"
#include "support/ChordTableBundle.h"
#include "support/ManualStereo.h"
#include "support/NoteRecorder.h"
#include "support/Tones.h"

namespace {

using tones::NoteRecorder;

// What a player sent, with times from the start of the case.
struct Sent {
  // Raw MIDI fields: status 144 is note on, 128 note off and 224 pitch bend. For a bend, note
  // holds the low data byte and value the high one, where 64 is the centre.
  UInt32 status, note, value;
  double at;
};

class KOVChordPlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    device_ = tones::selectManualStereoDevice();
    ASSERT_TRUE(device_);
    controller_ = std::make_unique<AGAudioController>(AGAudioController::nonInterleaved16BitStereoAudioDescription(), false);
    previousType_ = KOVChordDefaultArgs::sharedArgs().playerType();
  }
  void TearDown() override {
    KOVChordDefaultArgs::sharedArgs().setPlayerType(previousType_);
    // Looked up while the players still exist, since the check reads each one's channel. A channel
    // counts as registered when the registry returns that very object for its soundbank.
    bool registered = false;
    for (auto& player : players_) {
      if (KOVAudioInstrumentChannelManager::instrumentChannelWithID(player->guitarPlayer()->soundbank()).get() ==
          player->guitarPlayer())
        registered = true;
    }
    players_.clear();
    // The registry keeps a registered channel, and with it its controller, for the process.
    if (registered) (void)controller_.release();
    // Does nothing after the release above; otherwise the controller goes here, after the players
    // that were built on it.
    controller_.reset();
    // The sampled guitar case installs no recorder, so it relies on the sampler unit being
    // registered again after the cases that do.
    plat::registerSamplerUnitType();
    tones::deselectManualStereoDevice();
  }
  // The recorder goes in before the player is built, and the log is cleared afterwards so that
  // messages from construction don't count. The returned reference stays valid when players_
  // grows, because the vector holds pointers.
  KOVChordPlayer& recorded(const char* bank) {
    (void)KOVSamplerDescription();
    tones::installNoteRecorder(KOVSamplerDescription());
    players_.push_back(std::make_unique<KOVChordPlayer>(bank, *controller_));
    NoteRecorder::log().clear();
    t0_ = plat::hostTimeSeconds();
    return *players_.back();
  }
  std::vector<Sent> sent() const {
    std::vector<Sent> out;
    for (const auto& s : NoteRecorder::log()) out.push_back({s.status, s.data1, s.data2, s.at - t0_});
    return out;
  }
  static std::vector<Sent> ofStatus(const std::vector<Sent>& all, UInt32 status) {
    std::vector<Sent> out;
    for (const Sent& s : all)
      if (s.status == status) out.push_back(s);
    return out;
  }
  // Expects note k at start + gap * k; a gap of 0 means all together. The size assertion leaves
  // this helper before got is indexed out of range, but the calling test carries on.
  static void expectNotes(const std::vector<Sent>& got, const std::vector<UInt32>& notes, UInt32 velocity, double start,
                          double gap) {
    ASSERT_EQ(got.size(), notes.size());
    for (size_t k = 0; k < notes.size(); ++k) {
      EXPECT_EQ(got[k].note, notes[k]) << k;
      EXPECT_EQ(got[k].value, velocity) << k;
      EXPECT_NEAR(got[k].at, start + gap * static_cast<double>(k), 1e-6) << k;
    }
  }

  std::shared_ptr<plat::ManualAudioDevice> device_;
  std::unique_ptr<AGAudioController> controller_;
  std::vector<std::unique_ptr<KOVChordPlayer>> players_;
  // TearDown runs even when SetUp stops at its device assertion, and then writes back this 1.
  int64_t previousType_ = 1;
  double t0_ = 0;
};

// -1 marks a string that isn't played, so five notes sound. With player type 0 they are sent an
// octave higher: 48 goes out as 60.
const std::vector<int> kGuitarC = {-1, 48, 52, 55, 60, 64};

TEST_F(KOVChordPlayerTest, AStrumIsTimedAndReleased) {
  KOVChordPlayer& guitar = recorded(KOVChordPlayer::kGuitarBank);
  KOVChordDefaultArgs::sharedArgs().setPlayerType(0);
  // The returned time is notes times gap, 0.25 s, although the last note starts at 0.2 s.
  EXPECT_DOUBLE_EQ(guitar.playNotes(kGuitarC), 5 * 0.05);
  plat::RunLoop::current().runFor(4.0);
  const auto all = sent();
  // Velocity 25 is 127 / 5 cut to a whole number; the four ukulele notes further down get 127 / 4,
  // so 31.
  expectNotes(ofStatus(all, 144), {60, 64, 67, 72, 76}, 25, 0.0, 0.05);
  const auto offs = ofStatus(all, 128);
  expectNotes(offs, {60, 64, 67, 72, 76}, 0, 3.0, 0.05);
}

TEST_F(KOVChordPlayerTest, AnArpeggioEndsInAStrum) {
  KOVChordPlayer& guitar = recorded(KOVChordPlayer::kGuitarBank);
  KOVChordDefaultArgs::sharedArgs().setPlayerType(0);
  EXPECT_DOUBLE_EQ(guitar.playNotes(kGuitarC, true), 1.55);
  plat::RunLoop& loop = plat::RunLoop::current();
  EXPECT_TRUE(guitar.isPlaying());
  loop.runUntil(t0_ + 1.24);
  EXPECT_TRUE(guitar.isPlaying());
  // The closing strum begins at 5 * 0.25 = 1.25 s. isPlaying turns false there, while the strum's
  // later notes are still to come, up to 1.45 s.
  loop.runUntil(t0_ + 1.26);
  EXPECT_FALSE(guitar.isPlaying());
  loop.runFor(5.0);
  const auto ons = ofStatus(sent(), 144);
  ASSERT_EQ(ons.size(), 10u);
  expectNotes({ons.begin(), ons.begin() + 5}, {60, 64, 67, 72, 76}, 25, 0.0, 0.25);
  expectNotes({ons.begin() + 5, ons.end()}, {60, 64, 67, 72, 76}, 25, 1.25, 0.05);
}

TEST_F(KOVChordPlayerTest, TheOctaveFollowsThePlayerType) {
  KOVChordPlayer& ukulele = recorded(KOVChordPlayer::kUkuleleBank);
  const std::vector<int> c = {67, 60, 64, 69};
  struct Case {
    int64_t type;
    std::vector<UInt32> notes;
  };
  // The same input goes down an octave for type 1 and up an octave for type 0. The notes keep the
  // order given, not sorted by pitch.
  for (const Case& c1 : {Case{1, {55, 48, 52, 57}}, Case{0, {79, 72, 76, 81}}}) {
    KOVChordDefaultArgs::sharedArgs().setPlayerType(c1.type);
    NoteRecorder::log().clear();
    t0_ = plat::hostTimeSeconds();
    EXPECT_NEAR(ukulele.playNotesWithGap(c, 0.05f), 0.2, 1e-6);
    // Long enough for the last release at 3.15 s, so that no note-off lands in the next round's
    // log.
    plat::RunLoop::current().runFor(4.0);
    expectNotes(ofStatus(sent(), 144), c1.notes, 31, 0.0, 0.05);
  }
}

TEST_F(KOVChordPlayerTest, SingleNotesTakeBackTheBend) {
  KOVChordPlayer& guitar = recorded(KOVChordPlayer::kGuitarBank);
  guitar.playNote(60, 90.0f, 12.7f);
  EXPECT_TRUE(guitar.guitarPlayer()->isBent());
  guitar.playNote(60);
  plat::RunLoop::current().runFor(4.0);
  const auto all = sent();
  std::vector<std::vector<UInt32>> got;
  for (const Sent& s : all) got.push_back({s.status, s.note, s.value});
  // The bend 12.7 is cut to 12 and sent as 64 + 12 = 76, ahead of its note. The second call sends
  // the centre value 64 before its own note, and the two note-ons of 48 end in a single note-off.
  EXPECT_EQ(got, (std::vector<std::vector<UInt32>>{{224, 0, 76}, {144, 48, 90}, {224, 0, 64}, {144, 48, 64}, {128, 48, 0}}));
  EXPECT_NEAR(all.back().at, 3.0, 1e-6);
  EXPECT_FALSE(guitar.guitarPlayer()->isBent());
}

TEST_F(KOVChordPlayerTest, NothingToSoundOrOutOfRangeSendsNothing) {
  KOVChordPlayer& guitar = recorded(KOVChordPlayer::kGuitarBank);
  KOVChordDefaultArgs::sharedArgs().setPlayerType(0);
  struct Case {
    const char* what;
    std::function<double()> play;
    std::vector<std::vector<UInt32>> sends;
    double time = 0;
  };
  const Case cases[] = {
      {"empty strum", [&] { return guitar.playNotes({}); }, {}},
      {"muted only, arpeggio", [&] { return guitar.playNotes({-1, -1, -1}, true); }, {}},
      {"negative gain", [&] { return guitar.playNote(60, -5.0f), 0.0; }, {{144, 48, 0}, {128, 48, 0}}},
      {"gain above 127", [&] { return guitar.playNote(60, 300.0f), 0.0; }, {{144, 48, 127}, {128, 48, 0}}},
      {"note below 12", [&] { return guitar.playNote(5), 0.0; }, {}},
      {"bend beyond the range",
       [&] { return guitar.playNote(60, 64.0f, 200.0f), 0.0; },
       {{224, 0, 127}, {144, 48, 64}, {128, 48, 0}}},
      {"chord note beyond 127", [&] { return guitar.playNotes({120}); }, {}, 0.05},
  };
  // One guitar serves all cases, so a bend carries over: a playNote case placed after the bend
  // case would first log a return to the centre. Out-of-range gains and bends are clamped, whereas
  // notes are dropped: 5 - 12 and 120 + 12 both leave 0 to 127. The dropped chord note still
  // counts 0.05 s in the returned time.
  for (const Case& c : cases) {
    NoteRecorder::log().clear();
    const double time = c.play();
    EXPECT_FALSE(guitar.isPlaying()) << c.what;
    plat::RunLoop::current().runFor(5.0);
    std::vector<std::vector<UInt32>> got;
    for (const Sent& s : sent()) got.push_back({s.status, s.note, s.value});
    EXPECT_EQ(got, c.sends) << c.what;
    EXPECT_NEAR(time, c.time, 1e-9) << c.what;
  }
}

TEST_F(KOVChordPlayerTest, CancellingMidArpeggioReleasesEverythingAtOnce) {
  KOVChordPlayer& guitar = recorded(KOVChordPlayer::kGuitarBank);
  KOVChordDefaultArgs::sharedArgs().setPlayerType(0);
  guitar.playNotes(kGuitarC, true);
  plat::RunLoop& loop = plat::RunLoop::current();
  loop.runUntil(t0_ + 0.6);  // three notes sound
  guitar.cancelPlaying();
  EXPECT_FALSE(guitar.isPlaying());
  // Runs past 1.25 s and 3 s to show that neither the remaining notes, the closing strum nor a
  // second set of releases arrives after the cancel.
  loop.runFor(6.0);
  const auto all = sent();
  ASSERT_EQ(all.size(), 6u);
  expectNotes(ofStatus(all, 144), {60, 64, 67}, 25, 0.0, 0.25);
  expectNotes(ofStatus(all, 128), {60, 64, 67}, 0, 0.6, 0.0);
}

// The real sampler: the chord player's bank sounds chords at written pitch.
TEST_F(KOVChordPlayerTest, TheSampledGuitarSoundsAtWrittenPitch) {
  players_.push_back(std::make_unique<KOVChordPlayer>(KOVChordPlayer::kGuitarBank, *controller_));
  KOVChordPlayer& guitar = *players_.back();
  ASSERT_TRUE(controller_->start());
  KOVChordDefaultArgs::sharedArgs().setPlayerType(0);
  plat::RunLoop& loop = plat::RunLoop::current();
  // The loop and the audio take turns, one block each, as a paced device does.
  const auto render = [&](size_t frames) {
    std::vector<float> out;
    // Whole blocks are rendered, so the result can be longer than asked: 44100 frames become 173
    // blocks, or 44288.
    for (size_t done = 0; done < frames; done += 256) {
      loop.runFor(256 / 44100.0);
      const std::vector<float> block = tones::renderLeft(*device_, 256, 256);
      out.insert(out.end(), block.begin(), block.end());
    }
    return out;
  };

  guitar.playNotes({-1, 48, -1, -1, -1, -1});  // sent as 60
  const std::vector<float> c3 = render(44100);
  // 130.81 Hz is note 48, so the bank sounds an octave below the 60 it is sent. The first 0.1 s is
  // skipped to keep the attack out of the measurement.
  EXPECT_NEAR(tones::centsBetween(tones::detectedFrequency(c3, 4410, 4410 + 16384), 130.81), 0.0, 5.0);
  guitar.cancelPlaying();
  render(22050);

  // A strum: each string starts 0.05 s after the one before.
  guitar.playNotes({40, 52, 64, 76});
  std::vector<float> strum(3 * 441, 0.0f);  // some silence to compare the first string with
  const std::vector<float> played = render(44100);
  strum.insert(strum.end(), played.begin(), played.end());
  const auto energy = [&](size_t from, size_t n) {
    double e = 0;
    for (size_t i = from; i < from + n; ++i) e += double(strum[i]) * strum[i];
    return e;
  };
  EXPECT_GT(energy(0, 44100 / 2), 1.0);  // not silent
  // Each string adds a clear step in energy. Out of silence the first is
  // seen a little early; the others alike, so their gaps hold within 5 ms.
  std::vector<double> onsets;
  const size_t window = 441, hop = 110;  // 10 ms, looked at every 2.5 ms
  // Starting at 3 * window gives the first look 30 ms of silence behind it and keeps i - 3 *
  // window from going below zero.
  for (size_t i = 3 * window; i + window < strum.size() / 2; i += hop) {
    const double before = energy(i - 3 * window, 3 * window) / 3;
    // The fixed floor rejects near silence, where a ratio means little. The 0.03 s pause keeps one
    // attack from counting twice and is still shorter than the 0.05 s between strings.
    if (energy(i, window) > 1e-3 && energy(i, window) > 1.4 * before &&
        (onsets.empty() || double(i) / 44100 - onsets.back() > 0.03))
      onsets.push_back(double(i) / 44100);
  }
  ASSERT_EQ(onsets.size(), 4u) << "onsets found: " << ::testing::PrintToString(onsets);
  EXPECT_NEAR(onsets[1] - onsets[0], 0.05, 0.01);
  EXPECT_NEAR(onsets[2] - onsets[1], 0.05, 0.005);
  EXPECT_NEAR(onsets[3] - onsets[2], 0.05, 0.005);
  // A chord shares one full note's loudness among its notes: a strum is
  // about as loud as a single note at full velocity, and that one is not
  // clipped.
  guitar.cancelPlaying();
  render(22050);
  const auto peak = [](const std::vector<float>& s) {
    float p = 0;
    for (float x : s) p = std::max(p, std::fabs(x));
    return p;
  };
  guitar.playNote(72, 127.0f);  // sounds 60, as the strum's lowest note does
  const float full = peak(render(44100));
  guitar.cancelPlaying();
  render(22050);
  guitar.playNotes(kGuitarC);
  const float chord = peak(render(44100));
  EXPECT_LT(full, 0.95f);
  // Five notes at velocity 25 add up to 125, close to one note at 127. Their peaks seldom
  // coincide, hence the wide lower bound.
  EXPECT_GT(chord, 0.4f * full);
  EXPECT_LT(chord, 1.05f * full);
  controller_->stop();
}

// The bundle's "KSChords" loads with the player, as the notes it plays; a
// bundle without it leaves the table null.
TEST_F(KOVChordPlayerTest, TheChordTableLoadsFromTheBundle) {
  const plat::Value& chords = recorded(KOVChordPlayer::kGuitarBank).data()["chords"];
  ASSERT_TRUE(chords.isDictionary());
  EXPECT_EQ(chords["C"]["guitar"], musictest::numbers(kGuitarC));
  EXPECT_EQ(chords["C"]["ukulele"], musictest::numbers({67, 60, 64, 72}));  // 0 0 0 3
  for (const auto& [name, entry] : chords.dictionaryValue()) {
    EXPECT_TRUE(KOVChordPlayer::isFreeChord(KOVChordClass::splitChordString(name).typeName)) << name;
    EXPECT_EQ(entry["guitar"].size(), 6u) << name;
  }

  // Comes before the second player because the table is read when a player is built.
  musictest::ChordTableBundle empty;
  EXPECT_TRUE(recorded(KOVChordPlayer::kUkuleleBank).data().isNull());
}

TEST(KOVChordPlayer, FreeChords) {
  for (const char* free : {"", "m", "7"}) EXPECT_TRUE(KOVChordPlayer::isFreeChord(free)) << free;
  // "m7" is refused although "m" and "7" are both free: the whole type name has to match.
  for (const char* other : {"maj7", "m7", "sus4"}) EXPECT_FALSE(KOVChordPlayer::isFreeChord(other)) << other;
}

}  // namespace
