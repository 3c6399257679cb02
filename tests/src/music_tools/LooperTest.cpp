/*
 * Renders frames from a looper and compares them, or the places where sound sets in, with
 * positions worked out from tempo, accents and sub-division. A test loads clips, turns play on,
 * changes data or settings and calls publish(), then renders in chunks. Notices that come up while
 * rendering wait in the looper until postPendingNotices() delivers them, so tests call it before
 * they look at posted and beats, and clear both lists to start a new count.
 */
#include "music_tools/metronome/Looper.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/SystemLog.h"

#include "support/LooperFixture.h"
#include "testsupport/RealTimeGuard.h"

namespace {

constexpr uint32_t kBar120 = 88200;  // 4 beats at 120 bpm, 44100 Hz

// None of the chunk sizes divides 22050 (512 * 43 is 22016, 34 frames short), so beats start
// inside buffers and the looper must carry its position from one call to the next.
TEST_F(LooperFixture, BeatsStartEvery22050FramesWhateverTheBufferSize) {
  looper->loadSounds({std::nullopt, std::nullopt, std::nullopt});  // the 100-frame fallback pulse
  looper->setPlay(true);
  for (uint32_t chunk : {17u, 512u, 4099u}) {
    looper->resetToStartPoint();
    posted.clear();
    beats.clear();
    render(2 * kBar120, chunk);
    looper->postPendingNotices();
    std::vector<size_t> expected;
    for (size_t k = 0; k < 8; ++k) expected.push_back(k * 22050);
    EXPECT_EQ(onsets(left), expected) << chunk;
    EXPECT_EQ(onsets(right), expected) << chunk;
    // 99 frames of the clip, then silence to the slot's end.
    EXPECT_NE(left[98], 0) << chunk;
    EXPECT_EQ(left[99], 0) << chunk;
    EXPECT_EQ(beats, (std::vector<int64_t>{0, 1, 2, 3, 0, 1, 2, 3})) << chunk;
    EXPECT_EQ(std::count(posted.begin(), posted.end(), kChangeToNextBar), 2) << chunk;
    EXPECT_EQ(std::count(posted.begin(), posted.end(), kAccBeatSync), 2) << chunk;
  }
  EXPECT_EQ(data->barCount(), looper->barCount());
}

TEST_F(LooperFixture, AMissingFileGivesTheFallbackPulseWithItsBytesKept) {
  looper->loadSound(dir / "missing.wav", 0);
  EXPECT_EQ(looper->clipFrameCount(0), 100u);
  looper->setPlay(true);
  render(200, 200);
  int32_t expected;
  const unsigned char bytes[4] = {0xFF, 0x3F, 0xFF, 0x3F};
  // Copying the bytes keeps their order in memory, so the check is on the bytes of the first frame
  // and not on a sample value.
  std::memcpy(&expected, bytes, 4);
  EXPECT_EQ(left[0], expected);
  EXPECT_EQ(right[0], expected);
}

// At 130 bpm a slot is 81415 / 4 = 20353 frames, shorter than the 30000-frame clip, so the clip is
// cut. Four slots cover 81412 frames, which leaves frames 81412 to 81414 silent before the next
// bar at 81415.
TEST_F(LooperFixture, LongClipsStopAtTheSlotEndAndRemainderFramesAreSilent) {
  const std::string longClip = writeConstantClip(dir, "long", 30000, 0.25f);
  looper->loadSounds({longClip, longClip, longClip});
  EXPECT_EQ(looper->clipFrameCount(0), 30000u);
  data->setBpm(130);
  looper->publish();
  looper->setPlay(true);
  const uint32_t bar = 81415;  // 60 / 130 * 4 * 44100, truncated
  const uint32_t slot = bar / 4;
  render(bar + 10, 512);
  for (uint32_t s = 0; s < 4; ++s) {
    EXPECT_EQ(left[s * slot], fixed824(0.25f)) << s;          // each slot starts the clip again
    EXPECT_EQ(left[(s + 1) * slot - 1], fixed824(0.25f)) << s;  // and cuts it at the slot's end
  }
  for (uint32_t f = 4 * slot; f < bar; ++f) EXPECT_EQ(left[f], 0) << f;  // the remainder
  EXPECT_EQ(left[bar], fixed824(0.25f));  // the next bar
}

// The clips differ in level, and the third has the opposite sign on its right channel, so a sample
// tells which clip and channel it came from. Twelve codes in 88200 frames make slots of 7350: the
// first 5 sounds at 22050, the first 4 at 29400.
TEST_F(LooperFixture, CodesFourAndFiveSoundOneChannel) {
  const std::string a = writeConstantClip(dir, "a", 200, 0.5f);
  const std::string b = writeConstantClip(dir, "b", 200, 0.25f);
  const std::string c = writeConstantClip(dir, "c", 200, 0.125f, true);
  looper->loadSounds({a, b, c});
  data->setPolyRhythmBarBased(std::string("000"));
  data->setRhythmMode(2);  // 2 3 3 5 4 3 5 3 4 5 3 3
  looper->publish();
  looper->setPlay(true);
  render(kBar120, 4099);
  const uint32_t slot = kBar120 / 12;
  EXPECT_EQ(left[0], fixed824(0.5f));
  EXPECT_EQ(right[0], fixed824(0.5f));
  EXPECT_EQ(left[3 * slot], 0);  // "5": the third clip's right channel only
  EXPECT_EQ(right[3 * slot], fixed824(-0.125f));
  EXPECT_EQ(left[4 * slot], fixed824(0.25f));  // "4": the second clip on the left only
  EXPECT_EQ(right[4 * slot], 0);
  EXPECT_EQ(left[slot], 0);  // "3"
  EXPECT_EQ(right[slot], 0);
}

TEST_F(LooperFixture, SpokenNumbersPlayEachBeatsNumberAndSlot16Between) {
  std::vector<std::optional<std::string>> paths(17);
  for (int n = 0; n < 4; ++n) paths[n] = writeConstantClip(dir, "n" + std::to_string(n), 100, 0.0625f * (n + 1));
  paths[16] = writeConstantClip(dir, "tick", 100, 0.03125f);
  looper->loadSounds(paths);
  looper->setUseNumbers(true);
  data->setSubdivision(std::string("00"));
  looper->publish();
  looper->setPlay(true);
  render(kBar120, 512);
  for (int n = 0; n < 4; ++n) {
    EXPECT_EQ(left[n * 22050], fixed824(0.0625f * (n + 1))) << n;
    EXPECT_EQ(left[n * 22050 + 11025], fixed824(0.03125f)) << n;
  }
  // A 17th beat has no number: its first slot is silent, the rest ticks on.
  data->setAcc(std::string("2") + std::string(16, '0'));
  looper->publish();
  looper->resetToStartPoint();
  render(17 * 22050, 4099);
  // Index 16 is also the tick's place in the clip list, so silence here shows that the 17th beat
  // doesn't take the tick for its number.
  EXPECT_EQ(left[16 * 22050], 0);
  EXPECT_EQ(left[16 * 22050 + 11025], fixed824(0.03125f));
}

// A muted bar still yields its four beats. In training the muted second bar does so only with
// visual feedback on, which makes 8 beats or 4, while the accent notice comes for both bars either
// way.
TEST_F(LooperFixture, MuteAndTrainingSilenceBarsButKeepNotices) {
  looper->loadSounds({std::nullopt, std::nullopt, std::nullopt});
  looper->setPlay(true);
  looper->setMute(true);
  render(kBar120, 512);
  looper->postPendingNotices();
  EXPECT_TRUE(onsets(left).empty());
  EXPECT_EQ(beats.size(), 4u);
  looper->setMute(false);

  for (bool feedback : {true, false}) {
    settings->useTraining = true;
    settings->useVisualFeedbackWhenTraining = feedback;
    looper->publish();
    looper->resetToStartPoint();
    posted.clear();
    beats.clear();
    render(2 * kBar120, 512);
    looper->postPendingNotices();
    EXPECT_EQ(onsets(left).size(), 4u) << feedback;  // the first bar plays, the second is muted
    EXPECT_EQ(beats.size(), feedback ? 8u : 4u) << feedback;
    EXPECT_EQ(std::count(posted.begin(), posted.end(), kAccBeatSync), 2) << feedback;
  }
}

TEST_F(LooperFixture, DegenerateBarsRenderSilenceAndQueueNothing) {
  looper->loadSounds({std::nullopt, std::nullopt, std::nullopt});
  looper->setPlay(true);
  struct Case {
    const char* name;
    void (*apply)(KOVMetronomeData&, KOVMetronomeSettings&);
  };
  const Case cases[] = {
      {"tempo 0", [](KOVMetronomeData& d, KOVMetronomeSettings&) { d.setBpm(0); }},
      {"negative tempo", [](KOVMetronomeData& d, KOVMetronomeSettings&) { d.setBpm(-60); }},
      {"no beats", [](KOVMetronomeData& d, KOVMetronomeSettings&) { d.setAcc(std::string()); }},
      {"no sub-division", [](KOVMetronomeData& d, KOVMetronomeSettings&) { d.setSubdivision(std::string()); }},
      {"a bar shorter than its slots",
       [](KOVMetronomeData& d, KOVMetronomeSettings&) { d.setBpm(1000000000); }},
      {"a trainer cycle of no bars",
       [](KOVMetronomeData&, KOVMetronomeSettings& s) {
         s.useTraining = true;
         s.playBars = 0;
         s.muteBars = 0;
       }},
  };
  for (const Case& c : cases) {
    // Data and settings are made anew and changed before the looper is built on them, so no case
    // sees another's values and no publish() is needed. Declared first, they also outlive the
    // looper.
    auto d = std::static_pointer_cast<KOVMetronomeData>(KOVMetronomeData::staticClass().make());
    auto s = std::static_pointer_cast<KOVMetronomeSettings>(KOVMetronomeSettings::staticClass().make());
    c.apply(*d, *s);
    Looper degenerate(*d, *s);
    degenerate.loadSounds({std::nullopt, std::nullopt, std::nullopt});
    degenerate.setPlay(true);
    // The buffers start at -1, so silence has to be written as zeros: a frame left untouched fails
    // too. Play is on, so the silence comes from the bar and not from a stopped looper.
    std::vector<int32_t> l(5000, -1), r(5000, -1);
    degenerate.fillLeftBuffer(l.data(), r.data(), 5000);
    EXPECT_TRUE(std::all_of(l.begin(), l.end(), [](int32_t v) { return v == 0; })) << c.name;
    EXPECT_EQ(degenerate.postPendingNotices(), 0u) << c.name;
  }
}

// Slot 2 is not loaded, so cleaning ends there and slot 3 keeps its clip. The later load into slot
// 0 cleans as well, but slot 0 is empty by then and the cleaning ends at once.
TEST_F(LooperFixture, CleaningAllStopsAtTheFirstEmptySlot) {
  looper->loadSound(std::nullopt, 0);
  looper->loadSound(std::nullopt, 1);
  looper->loadSound(std::nullopt, 3);
  looper->cleanAllSamples();
  EXPECT_FALSE(looper->hasClip(0));
  EXPECT_FALSE(looper->hasClip(1));
  EXPECT_TRUE(looper->hasClip(3));
  looper->loadSound(std::nullopt, 0);  // slot 0 cleans the earlier set first
  EXPECT_TRUE(looper->hasClip(3));
}

// The first frame at or after `from` that is silent: where a constant clip
// ends, so it tells the position in the clip the render started from.
size_t firstSilence(const std::vector<int32_t>& channel, size_t from = 0) {
  for (size_t i = from; i < channel.size(); ++i)
    if (channel[i] == 0) return i;
  return channel.size();
}

// Collects system log lines while it lives, then puts the earlier handler back. The installed
// handler holds this object's address, so the object must not be copied or moved. The destructor
// restores the old handler before the members are destroyed, so no line reaches a dead list.
class LogLines {
 public:
  LogLines() {
    previous_ = plat::setSystemLogHandler([this](std::string_view line) { lines.emplace_back(line); });
  }
  ~LogLines() { plat::setSystemLogHandler(std::move(previous_)); }
  bool has(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
  std::vector<std::string> lines;

 private:
  plat::SystemLogHandler previous_;
};

TEST_F(LooperFixture, AResetToTheBufferSizeStartsTheBar2048FramesInAndAnnouncesBeatZero) {
  const std::string clip = writeConstantClip(dir, "clip", 3000, 0.5f);
  looper->loadSounds({clip, clip, clip});
  looper->setPlay(true);
  render(5000, 512);
  looper->postPendingNotices();
  posted.clear();
  beats.clear();
  LogLines log;
  looper->resetToStartPointWithBufferSize();
  EXPECT_TRUE(log.has("current point reset to 2048"));
  render(kBar120, 512);
  // The clip goes on from its frame 2048 (3000 - 2048 - 1 frames are left of
  // it), no bar starts, and the next beat comes 2048 frames early.
  EXPECT_EQ(firstSilence(left), 951u);
  EXPECT_EQ(onsets(left), (std::vector<size_t>{0, 22050 - 2048, 44100 - 2048, 66150 - 2048, 88200 - 2048}));
  looper->postPendingNotices();
  // Beat 0 is announced by the reset itself, before what the render queued.
  ASSERT_GE(posted.size(), 2u);
  EXPECT_EQ(posted[0], kAccBeatSync);
  EXPECT_EQ(posted[1], kBeatSync);
  // The first 0 comes from the reset, the last from the bar that starts at 86152, within the 88200
  // frames rendered.
  EXPECT_EQ(beats, (std::vector<int64_t>{0, 1, 2, 3, 0}));
  EXPECT_EQ(std::count(posted.begin(), posted.end(), kChangeToNextBar), 1);  // at 86152 only
}

// The position moves by seconds * 44100 frames and the log shows the opposite sign: 0.01 takes it
// from 1000 to 1441. The clip sounds for 2999 of its 3000 frames, so silence begins 1558 frames
// later. The 5000 frames rendered are far less than a bar, so a bar start among them can come only
// from the wrap.
TEST_F(LooperFixture, SlowingDownShiftsThePositionAndWrapsBeforeTheBarsStart) {
  const std::string clip = writeConstantClip(dir, "clip", 3000, 0.5f);
  looper->loadSounds({clip, clip, clip});
  looper->setPlay(true);
  struct Case {
    double seconds;
    const char* logged;
    size_t silenceAt;  // 3000 - 1 - the position the render goes on from
    int barsStarted;
  };
  const Case cases[] = {
      {0.01, "Fixed: -441 Samples", 2999 - 1441, 0},
      {-0.01, "Fixed: 441 Samples", 2999 - 559, 0},
      {0.0, "Fixed: 0 Samples", 2999 - 1000, 0},
      // 1000 - 4410 is before the bar: 88200 + 3410 lies past its end, so
      // the bar starts again at once.
      {-0.1, "Fixed: 4410 Samples", 2999, 1},
  };
  for (const Case& c : cases) {
    looper->resetToStartPoint();
    render(1000, 1000);
    // The render from the bar's start queued a bar-change notice of its own. It is drained and
    // cleared so that barsStarted counts only what follows slowDown().
    looper->postPendingNotices();
    posted.clear();
    LogLines log;
    looper->slowDown(c.seconds);
    EXPECT_TRUE(log.has(c.logged)) << c.seconds;
    render(5000, 512);
    looper->postPendingNotices();
    EXPECT_EQ(firstSilence(left), c.silenceAt) << c.seconds;
    EXPECT_EQ(std::count(posted.begin(), posted.end(), kChangeToNextBar), c.barsStarted) << c.seconds;
  }
}

TEST_F(LooperFixture, TheSingleFrameFillWritesTheCurrentFrameWithoutMovingOn) {
  const std::string a = writeConstantClip(dir, "a", 3000, 0.5f);
  const std::string b = writeConstantClip(dir, "b", 3000, 0.25f);
  looper->loadSounds({a, b, b});
  data->setAcc(std::string("0000"));
  data->setSubdivision(std::string("4"));  // every beat: the second clip, left only
  looper->publish();
  looper->setPlay(true);
  // The -1 marks entries the call must leave alone: the third argument picks the one index it
  // writes.
  std::vector<int32_t> l(4, -1), r(4, -1);
  EXPECT_EQ(looper->getCurrentIndexSampleBuffer(l.data(), r.data(), 2), 1u);
  EXPECT_EQ(l, (std::vector<int32_t>{-1, -1, fixed824(0.25f), -1}));
  EXPECT_EQ(r, (std::vector<int32_t>{-1, -1, 0, -1}));
  EXPECT_EQ(looper->getCurrentIndexSampleBuffer(l.data(), r.data(), 3), 1u);
  EXPECT_EQ(l[3], fixed824(0.25f));
  render(10, 10);  // still from frame 0 of the bar
  EXPECT_EQ(onsets(left), std::vector<size_t>{0});

  // In the frames after the last whole slot of a bar (130 bpm: 81415 frames,
  // slots of 20353) the frame is silence.
  data->setSubdivision(std::string("0"));
  data->setBpm(130);
  looper->publish();
  looper->resetToStartPoint();
  // Ends at position 81413, within the three left-over frames 81412 to 81414.
  render(4 * 20353 + 1, 4099);
  l.assign(4, -1);
  r.assign(4, -1);
  looper->getCurrentIndexSampleBuffer(l.data(), r.data(), 0);
  EXPECT_EQ(l[0], 0);
  EXPECT_EQ(r[0], 0);
}

// 400 buffers of 512 are 204800 frames, more than two bars of 88200, so beat and bar starts fall
// within the guarded stretch. The buffers are made before the guard, and it is disarmed before the
// checks because googletest may allocate.
TEST_F(LooperFixture, RenderingAllocatesFreesAndLocksNothing) {
  looper->loadSounds({std::nullopt, std::nullopt, std::nullopt});
  looper->setPlay(true);
  std::vector<int32_t> l(512), r(512);
  looper->fillLeftBuffer(l.data(), r.data(), 512);  // first call outside the guard
  testsupport::RealTimeGuard guard;
  for (int i = 0; i < 400; ++i) looper->fillLeftBuffer(l.data(), r.data(), 512);
  guard.disarm();
  EXPECT_EQ(guard.counts().allocations, 0u);
  EXPECT_EQ(guard.counts().frees, 0u);
  EXPECT_EQ(guard.counts().locks, 0u);
}

}  // namespace
