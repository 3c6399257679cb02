/*
 * Drives the metronome through the audio engine on a test device and checks both ends: the samples
 * its channel renders, and the state and notices seen on the main thread. Clicks are placed by
 * counting frames, so their positions can be compared exactly, while notices arrive through the
 * run loop, which a test has to run before looking at them. The fixture supplies the metronome
 * with its data and settings and records notice names, beats and play changes. Further tests cover
 * tapping, sound sets, the looper lock and what a render may not do.
 */
#include "music_tools/metronome/KOVMetronomeUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "audio/AudioBackend.h"
#include "audio_engine/AGAudioController.h"
#include "audio_engine/AGAudioReceiver.h"
#include "foundation/RunLoop.h"
#include "foundation/SystemLog.h"
#include "music_tools/metronome/KOVMetronomeData.h"
#include "music_tools/metronome/KOVMetronomeSettings.h"
#include "music_tools/metronome/Looper.h"
#include "support/MetronomeFixture.h"
#include "sys/HostTime.h"
#include "testsupport/RealTimeGuard.h"

namespace {

// Notes the buffers the engine hands the channel's output receivers: the
// layout the channel rendered in.
class LayoutReceiver : public AGAudioReceiver {
 public:
  // The engine calls a plain function and passes the receiver back as its first argument, which is
  // what lets receive cast it to this class.
  AGAudioReceiverCallback receiverCallback() const override { return &receive; }
  // Written by the callback during a render and read by the test's thread, hence atomic.
  std::atomic<UInt32> buffers{0}, channelsPerBuffer{0}, bytesPerFrame{0};
  std::atomic<int32_t> firstSample{0};

 private:
  static void receive(AGAudioReceiver* self, AGAudioController*, void*, const AudioTimeStamp*, UInt32 frames,
                      AudioBufferList* audio) {
    auto* me = static_cast<LayoutReceiver*>(self);
    me->buffers = audio->mNumberBuffers;
    me->channelsPerBuffer = audio->mBuffers[0].mNumberChannels;
    // The byte size covers the whole buffer, so it is divided by the frames: 441 frames in 1764
    // bytes give 4. A cycle of zero frames would divide by zero.
    me->bytesPerFrame = audio->mBuffers[0].mDataByteSize / frames;
    me->firstSample = *static_cast<const int32_t*>(audio->mBuffers[0].mData);
  }
};

size_t count(const std::vector<std::string>& posted, const char* name) {
  return static_cast<size_t>(std::count(posted.begin(), posted.end(), name));
}

TEST_F(MetronomeFixture, PlaysThroughTheEngineWithOnePlayStopPerChange) {
  make(int64_t{0}, false);
  const AudioStreamBasicDescription format = metronome->audioDescription();
  EXPECT_EQ(format.mSampleRate, 44100.0);
  EXPECT_EQ(format.mChannelsPerFrame, 2u);
  EXPECT_EQ(format.mBitsPerChannel, 32u);
  // Four bytes although there are two channels: without interleaving each channel has its own
  // buffer, and a frame there is one 32-bit sample.
  EXPECT_EQ(format.mBytesPerFrame, 4u);
  EXPECT_EQ(format.mFormatFlags, 3116u);  // non-interleaved 8.24
  auto layout = std::make_shared<LayoutReceiver>();
  ASSERT_TRUE(controller->addOutputReceiver(layout, metronome.get()));
  ASSERT_TRUE(controller->start());

  metronome->setPlay(true);
  // The second call changes nothing, so it must not report a second play change.
  metronome->setPlay(true);
  ASSERT_EQ(playStops.size(), 1u);
  EXPECT_EQ(playStops[0], plat::Value(plat::Value::Dictionary{{"value", true}, {"name", "play"}}));
  EXPECT_TRUE(metronome->play());

  // At 120 beats a minute a beat is 22050 frames and a bar of four is 88200, so this renders two
  // bars. Cycles of 441 frames put each beat on a cycle's start (22050 / 441 = 50).
  const auto audio = render(2 * 88200, 441);
  EXPECT_EQ(audio.threadName, "Audio");
  std::vector<size_t> expected;
  for (size_t k = 0; k < 8; ++k) expected.push_back(k * 22050);
  EXPECT_EQ(onsets(audio.left), expected);
  EXPECT_EQ(onsets(audio.right), expected);
  EXPECT_FLOAT_EQ(audio.left[0], clickValue(0));   // the accent
  EXPECT_FLOAT_EQ(audio.left[22050], clickValue(2));  // a plain beat: the set's third clip
  EXPECT_EQ(layout->buffers.load(), 2u);
  EXPECT_EQ(layout->channelsPerBuffer.load(), 1u);
  EXPECT_EQ(layout->bytesPerFrame.load(), 4u);

  plat::RunLoop::current().runFor(0.02);  // the notices
  EXPECT_EQ(beats, (std::vector<int64_t>{0, 1, 2, 3, 0, 1, 2, 3}));
  EXPECT_EQ(count(posted, kChangeToNextBar), 2u);
  // The count begins at 1 and two bar starts were rendered, 1 + 2 = 3.
  EXPECT_EQ(data->barCount(), 3);

  metronome->setPlay(false);
  ASSERT_EQ(playStops.size(), 2u);
  EXPECT_EQ(playStops[1]["value"], plat::Value(false));
  EXPECT_TRUE(onsets(render(44100).left).empty());
}

// Bars are counted from 1 and raised at each bar start, so a limit of 4
// stops at the third bar start; increments land on the even bars.
TEST_F(MetronomeFixture, BarCountsStepTheTempoAndEndOrLoopTheRun) {
  struct Case {
    const char* name;
    int32_t barLimits;
    bool useLooping;
    int32_t incrementBars, increment;
    int bars;  // bar starts to play through
    bool playing;
    int64_t barCount, bpm;
  };
  // Second row: the starts count 2, 3, 4 and back to 1, then 2, 3. Third row: five starts reach 6
  // and pass the even bars 2, 4 and 6, so the tempo rises three times to 135. Fourth row: the
  // third start reaches 4, which is both the limit and an increment bar, and the step to 130 is
  // taken although the count returns to 1.
  const Case cases[] = {
      {"limit 4 stops at the third bar start", 4, false, 0, 0, 3, false, 1, 120},
      {"limit 4 with looping goes on from 1", 4, true, 0, 0, 5, true, 3, 120},
      {"every 2 bars 5 more", 0, false, 2, 5, 5, true, 6, 120 + 3 * 5},
      {"a tempo step on the limit's bar still counts", 4, true, 4, 10, 3, true, 1, 130},
  };
  make();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings->barLimits = c.barLimits;
    settings->useLooping = c.useLooping;
    settings->bpmIncrementBars = c.incrementBars;
    settings->bpmIncrement = c.increment;
    settings->useResetWhenStop = true;
    data->setBpm(120);
    // Stopping and starting brings the bar count back to 1 with useResetWhenStop set. Without it
    // the third row would go on from the 3 that the second one left.
    metronome->setPlay(false);
    metronome->setPlay(true);
    // Cleared only after the restart, so that the play changes made by the setup do not count
    // against the row.
    posted.clear();
    playStops.clear();
    playUntilBars(c.bars);
    EXPECT_EQ(metronome->play(), c.playing);
    EXPECT_EQ(data->barCount(), c.barCount);
    EXPECT_EQ(data->bpm(), c.bpm);
    EXPECT_EQ(playStops.size(), c.playing ? 0u : 1u);
    if (!c.playing) {
      EXPECT_TRUE(onsets(render(88200).left).empty());
    }
  }
}

TEST_F(MetronomeFixture, TapsSetTheTempoFromFourIntervals) {
  make();
  struct Case {
    const char* name;
    double interval;
    uint64_t measure;
    bool forceQuarter;
    int64_t note;
    std::vector<int64_t> bpmAfterEachTap;
  };
  // Five taps make four intervals, so the tempo stays at 100 until the fifth. Taps 0.5 s apart
  // give 60 / 0.5 = 120; 0.12 s gives 500, which is refused; 0.13 s gives 461.5, rounded to 462.
  // With bpmMeasure 1 and eighth notes 120 becomes 120 * 4 / 8 = 60, unless taps are forced to be
  // quarters.
  const Case cases[] = {
      {"half a second", 0.5, 0, false, 4, {100, 100, 100, 100, 120, 120}},
      {"500 is not below maxBpm", 0.12, 0, false, 4, {100, 100, 100, 100, 100}},
      {"0.13 s rounds to 462", 0.13, 0, false, 4, {100, 100, 100, 100, 462}},
      {"quarter-note tempo of eighth-note taps", 0.5, 1, false, 8, {100, 100, 100, 100, 60}},
      {"taps forced to be quarters", 0.5, 1, true, 8, {100, 100, 100, 100, 120}},
  };
  plat::RunLoop& loop = plat::RunLoop::current();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings->bpmMeasure = c.measure;
    metronome->setForceTapNoteQuarter(c.forceQuarter);
    data->setNote(c.note);
    data->setBpm(100);
    posted.clear();
    for (size_t k = 0; k < c.bpmAfterEachTap.size(); ++k) {
      if (k > 0) loop.runFor(c.interval);
      metronome->tap();
      EXPECT_EQ(data->bpm(), c.bpmAfterEachTap[k]) << "tap " << k + 1;
    }
    // The notice belongs to the first tap of a run, not to each tap; the single tap after the
    // pause below raises the count to 2.
    EXPECT_EQ(count(posted, kMetroShowKeepTapping), 1u);
    // Three seconds without a tap end the run: the next tap starts one.
    loop.runFor(3.1);
    EXPECT_EQ(metronome->tapCount(), 0);
    EXPECT_EQ(metronome->calCurrentTapSpeed(), 0);
    metronome->tap();
    EXPECT_EQ(count(posted, kMetroShowKeepTapping), 2u);
    // Lets the run of that single tap end, or the next row would begin with one tap already
    // counted.
    loop.runFor(3.1);
  }
}

TEST_F(MetronomeFixture, TheToneChoosesTheSoundSet) {
  struct Case {
    const char* name;
    plat::Value stored;
    bool loaded, spoken, muted;
    int32_t tone;
  };
  const Case cases[] = {
      {"no default: the clicks", plat::Value(), true, false, false, 0},
      {"three names", int64_t{0}, true, false, false, 0},
      {"seventeen names count aloud", int64_t{1}, true, true, false, 1},
      {"past the end loads nothing", int64_t{7}, false, false, false, 7},
      {"a negative index loads nothing", int64_t{-1}, false, false, false, 0},
      {"999 mutes", int64_t{999}, false, false, true, 999},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    controller->stop();
    // The channel of the previous row has to leave the controller before make replaces the
    // metronome; in the first row there is none yet.
    if (metronome) controller->removeChannels({metronome.get()});
    make(c.stored);
    EXPECT_EQ(settings->tone(), c.tone);
    EXPECT_EQ(metronome->mute(), c.muted);
    Looper& looper = metronome->looper();
    // A set of three clips fills the slots 0 to 2 and one of seventeen the slots 0 to 16, so slots
    // 3 and 16 tell the spoken set from the clicks.
    EXPECT_EQ(looper.hasClip(0), c.loaded);
    EXPECT_EQ(looper.hasClip(2), c.loaded);
    EXPECT_EQ(looper.hasClip(3), c.spoken);
    EXPECT_EQ(looper.hasClip(16), c.spoken);
    metronome->setPlay(true);
    const auto audio = render(44100);
    metronome->setPlay(false);
    if (!c.loaded || c.muted) {
      EXPECT_TRUE(onsets(audio.left).empty());
    } else {
      // The second beat: the set's third clip, or the spoken "two".
      EXPECT_FLOAT_EQ(audio.left[22050], c.spoken ? countValue(1) : clickValue(2));
    }
  }
  // 999 keeps the clips; another tone unmutes and loads its set.
  settings->setTone(999);
  metronome->reload();
  EXPECT_TRUE(metronome->mute());
  settings->setTone(0);
  metronome->reload();
  EXPECT_FALSE(metronome->mute());
  EXPECT_TRUE(metronome->looper().hasClip(2));
  EXPECT_FALSE(metronome->looper().hasClip(3));
  settings->setTone(999);
  metronome->reload();
  EXPECT_TRUE(metronome->looper().hasClip(2));
}

TEST_F(MetronomeFixture, TablesAreReadAndMissingOnesLogged) {
  make();
  EXPECT_EQ(metronome->listSound().arrayValue().size(), 2u);
  EXPECT_EQ(metronome->listBarPattern(), plat::Value(plat::Value::Array{"one"}));
  EXPECT_TRUE(metronome->listStrumming().isNull());
  struct Case {
    const char* pattern;
    int32_t note;
    int32_t index;
  };
  // Pattern and note must both match: 0 is found with note 8 but not with 16. An unknown pair
  // gives -1.
  for (const Case& c : {Case{"01", 4, 1}, Case{"0", 8, 0}, Case{"011", 4, 2}, Case{"0111", 4, -1},
                        Case{"0", 16, -1}}) {
    EXPECT_EQ(metronome->findCurrentSubdivIdxBySubdivision(c.pattern, c.note), c.index) << c.pattern << " " << c.note;
  }
  std::vector<std::string> logged;
  auto previous = plat::setSystemLogHandler([&](std::string_view line) { logged.emplace_back(line); });
  EXPECT_TRUE(KOVMetronomeUtils::loadDictPlistInBundle("Missing", *bundle).isNull());
  // The handler writes to the local logged, so it must be gone before this test returns.
  plat::setSystemLogHandler(std::move(previous));
  ASSERT_EQ(logged.size(), 1u);
  // rfind with position 0 tests for a prefix; the error text after it is left open.
  EXPECT_EQ(logged[0].rfind("Failed to read artical data stuct. Error: ", 0), 0u) << logged[0];
}

// While the main thread holds the lock, every render is silent (the engine
// zeroed the buffer) and counted; the render never takes the lock back.
TEST_F(MetronomeFixture, AHeldLockSilencesRendersUntilItIsLetGo) {
  make();
  metronome->setPlay(true);
  metronome->lockLooper();
  // 400 cycles of 256 frames, and each render that misses the lock raises the count by one.
  const auto held = render(400 * 256, 256);
  EXPECT_EQ(metronome->watchDogCount(), 400);
  EXPECT_TRUE(std::all_of(held.left.begin(), held.left.end(), [](float v) { return v == 0; }));
  EXPECT_TRUE(onsets(render(256, 256).left).empty());  // the 401st: still held
  EXPECT_EQ(metronome->watchDogCount(), 401);
  metronome->unlockLooper();
  const auto resumed = render(512);
  // The first render that gets the lock sets the count back to 0, so it measures misses in a row,
  // not a total.
  EXPECT_EQ(metronome->watchDogCount(), 0);
  EXPECT_EQ(onsets(resumed.left), std::vector<size_t>{0});  // the bar starts at the first render it gets
}

TEST_F(MetronomeFixture, TheRenderPathAllocatesLocksAndCallsNothing) {
  make();
  metronome->setPlay(true);
  testsupport::RealTimeCounts counts;
  std::thread([&] {
    std::vector<std::vector<float>> out;
    // The first cycle may allocate, so it runs before the guard is armed; out is kept and reused
    // for the same reason.
    device->renderCycle(512, {}, &out);  // names the thread, sizes the device's buffers
    testsupport::RealTimeGuard guard;
    // 200 cycles of 512 frames are 102400 frames, more than a bar at 120, so beats and a bar start
    // fall inside the measured stretch.
    for (int i = 0; i < 200; ++i) device->renderCycle(512, {}, &out);
    // Disarmed before the counts are copied out and the thread winds down, so that neither is
    // measured.
    guard.disarm();
    counts = guard.counts();
  }).join();
  EXPECT_EQ(counts.allocations, 0u);
  EXPECT_EQ(counts.frees, 0u);
  EXPECT_EQ(counts.locks, 0u);
  EXPECT_EQ(counts.systemCalls, 0u);
  plat::RunLoop::current().runFor(0.02);
  // Proves that beats were really played and reported under the guard; a silent metronome would
  // also have given zero counts.
  EXPECT_GT(count(posted, kBeatSync), 0u);
}

}  // namespace
