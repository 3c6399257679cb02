/*
 * Checks a gate that mutes or lowers 16-bit audio under a threshold. Two tests call the filter's
 * callback directly through runBlock with blocks of one constant value, so output divided by input
 * is the gain at a frame; they cover ramps, presets, level arithmetic and calibration. The last
 * test puts the filter on a channel and renders whole cycles through the controller, counting
 * allocations as well. The gate's state carries over from block to block, so the blocks of a case
 * have to run in order on one filter.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "audio_engine/AGExpanderFilter.h"
#include "support/ControllerSupport.h"
#include "sys/HostTime.h"
#include "testsupport/RealTimeGuard.h"

namespace {

using test::ControllerTest;

// Runs the filter's callback as the graph would, on a stereo block whose
// two channels both hold `input`; returns the left channel afterwards.
std::vector<int16_t> runBlock(AGExpanderFilter& filter, AGAudioController& c, const std::vector<int16_t>& input) {
  // The producer becomes a plain function pointer and can capture nothing, so the input reaches it
  // through this token.
  struct Source {
    const std::vector<int16_t>* samples;
  } source{&input};
  const AudioStreamBasicDescription format = c.audioDescription();
  AudioBufferList* audio = AGAudioBufferListCreate(&format, int(input.size()));
  auto producer = [](void* token, AudioBufferList* list, UInt32* frames) -> OSStatus {
    const auto* src = static_cast<Source*>(token)->samples;
    // Reads *frames samples from the input without a bounds check: the filter may ask for no more
    // than the input.size() frames it was called with.
    for (UInt32 b = 0; b < list->mNumberBuffers; ++b) {
      std::copy_n(src->data(), *frames, static_cast<int16_t*>(list->mBuffers[b].mData));
    }
    return noErr;
  };
  AudioTimeStamp stamp{};
  EXPECT_EQ(filter.filterCallback()(&filter, &c, producer, &source, &stamp, UInt32(input.size()), audio), noErr);
  const auto* left = static_cast<const int16_t*>(audio->mBuffers[0].mData);
  const auto* right = static_cast<const int16_t*>(audio->mBuffers[1].mData);
  // Copied out because left and right point into buffers that are disposed of before the return.
  std::vector<int16_t> out(left, left + input.size());
  EXPECT_TRUE(std::equal(out.begin(), out.end(), right));
  AGAudioBufferListDispose(audio);
  return out;
}

std::vector<int16_t> constant(int16_t value, size_t frames) { return std::vector<int16_t>(frames, value); }

TEST_F(ControllerTest, ExpanderGatesByThresholdWithRamps) {
  // 44.1 frames rounded down; the decay is 7717.5 rounded up.
  constexpr int kAttack = 44;   // 1 ms at 44100 Hz
  constexpr int kDecay = 7718;  // 175 ms
  struct Step {
    int16_t value;
    size_t frames;
  };
  struct Case {
    const char* name;
    std::function<void(AGExpanderFilter&)> configure;
    std::vector<Step> blocks;
    // (frame, expected sample) of the last block.
    std::vector<std::pair<size_t, int>> expect;
  };
  // Unless a case sets it otherwise, the gate opens above 1642 and, once setThreshold(-13.0) has
  // run, closes below 519. Ramps are linear: 22 of 44 attack frames turn 1643 into about 821, and
  // a quarter of the 7718 decay frames turns 500 into 375. A ramp cut short goes on from the gain
  // it reached, so the partial close starts its last block at 250.
  const std::vector<Case> cases = {
      {"at the threshold stays silent", {}, {{1642, 512}}, {{0, 0}, {511, 0}}},
      {"just above it opens within 1 ms",
       {},
       {{1643, 512}},
       {{0, 0}, {kAttack / 2, 1643 / 2}, {kAttack, 1643}, {511, 1643}}},
      {"falling below the release threshold closes over 175 ms",
       [](AGExpanderFilter& f) { f.setThreshold(-13.0); },
       {{5000, 512}, {500, size_t(kDecay / 2)}},
       {{0, 500}, {size_t(kDecay / 4), 375}, {size_t(kDecay / 2) - 1, 250}}},
      {"and is shut once the decay is over",
       [](AGExpanderFilter& f) { f.setThreshold(-13.0); },
       {{5000, 512}, {500, size_t(kDecay)}, {500, 512}},
       {{0, 0}, {511, 0}}},
      {"a partial close leaves no frame at full gain",
       [](AGExpanderFilter& f) { f.setThreshold(-13.0); },
       {{5000, 512}, {500, size_t(kDecay / 2)}, {500, size_t(kDecay)}},
       {{0, 250}, {size_t(kDecay / 2) + 10, 0}, {size_t(kDecay) - 1, 0}}},
      {"between the thresholds an open gate stays open",
       [](AGExpanderFilter& f) { f.setThreshold(-13.0); },
       {{5000, 512}, {1000, 512}},
       {{0, 1000}, {511, 1000}}},
      {"preset 1 keeps an eighth while closed", [](AGExpanderFilter& f) { f.assignPreset(1); }, {{800, 64}},
       {{0, 100}}},
      {"preset 0 opens at a tenth of the level",
       [](AGExpanderFilter& f) { f.assignPreset(0); },
       {{165, 4096}},
       {{4095, 165}}},
      // The gate must also come back from such a ramp: its next ramp starts
      // from a sound gain.
      {"an attack shorter than a frame opens at once",
       [](AGExpanderFilter& f) {
         // 1e-6 s is 0.04 of a frame at 44100 Hz, so the ramp has no whole frame to run over.
         f.setAttack(1e-6);
         f.setThreshold(-13.0);
       },
       {{3000, 64}, {500, size_t(kDecay / 2)}},
       {{0, 500}, {size_t(kDecay / 4), 375}}},
      {"a decay shorter than a frame closes at once",
       [](AGExpanderFilter& f) {
         // The block of 100 shuts the gate at once, so the last block starts at gain 0 and is
         // halfway, at 1500, after 22 of its 44 attack frames.
         f.setDecay(0.0);
         f.setThreshold(-13.0);
       },
       {{3000, 64}, {100, 64}, {3000, 64}},
       {{0, 0}, {kAttack / 2, 1500}, {kAttack, 3000}}},
  };
  AGAudioController& c = controller();
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    AGExpanderFilter filter(&c);
    // Cases with {} hold an empty std::function, which would throw if called.
    if (tc.configure) tc.configure(filter);
    std::vector<int16_t> out;
    // Each block overwrites out, so the earlier ones only bring the gate into the state that the
    // last one is judged from.
    for (const Step& s : tc.blocks) out = runBlock(filter, c, constant(s.value, s.frames));
    for (auto [frame, value] : tc.expect) EXPECT_NEAR(out.at(frame), value, 2) << "frame " << frame;
  }
}

TEST_F(ControllerTest, ExpanderThresholdsPresetsAndCalibration) {
  AGAudioController& c = controller();
  AGExpanderFilter filter(&c);
  // 32768 * 10^(-13/10) is 1642.3, kept as a whole number.
  EXPECT_EQ(filter.thresholdLevel(), 1642);
  EXPECT_EQ(filter.offThresholdLevel(), 1642);  // the hysteresis follows at the next setting
  filter.setThreshold(-13.0);
  // 5 below the threshold on the same scale: 1642 * 10^(-5/10) is 519.
  EXPECT_EQ(filter.offThresholdLevel(), 519);
  EXPECT_NEAR(filter.threshold(), -13.0, 0.01);

  // Levels beyond the 16-bit field saturate instead of wrapping.
  filter.setThreshold(5.0);
  // 32768 * 10^(5/10) is about 103621, more than 16 bits can hold.
  EXPECT_EQ(filter.thresholdLevel(), 65535);
  filter.setHysteresis(3.0);
  EXPECT_EQ(filter.preset(), -1);
  // Taken from the saturated level, not from the 5.0 asked for: 65535 * 10^(-3/10) is 32845.
  EXPECT_EQ(filter.offThresholdLevel(), 32845);

  filter.setThreshold(-20.0);
  filter.assignPreset(0);
  EXPECT_NEAR(filter.threshold(), -10.0, 0.01);
  filter.setThreshold(-13.0);
  filter.assignPreset(0);
  EXPECT_DOUBLE_EQ(filter.threshold(), -5.0);
  EXPECT_FLOAT_EQ(filter.ratio(), 1.0f / 3.0f);

  struct Calibration {
    int preset;
    int16_t noise;
    int threshold;
  };
  // Preset 0 ends at ten times the level of preset 2: 5 becomes 50, and 10361 would become 103610,
  // which saturates at 65535. Silence still gives a threshold above zero.
  const Calibration calibrations[] = {{2, 0, 5}, {2, 100, 103}, {2, 32767, 10361}, {0, 0, 50}, {0, 32767, 65535}};
  for (const Calibration& cal : calibrations) {
    SCOPED_TRACE(testing::Message() << "preset " << cal.preset << " noise " << cal.noise);
    AGExpanderFilter f(&c);
    f.assignPreset(cal.preset);
    int completions = 0;
    f.startCalibratingWithCompletionBlock([&] { ++completions; });
    const auto noise = constant(cal.noise, 512);
    // At most 200 blocks, about 2.3 s of audio, so a calibration that never completes fails the
    // count below instead of hanging the test.
    for (int i = 0; i < 200 && completions == 0; ++i) {
      // The block that ends the calibration passes unchanged.
      const auto out = runBlock(f, c, noise);
      // The clock moves by the length of the block, 11.6 ms, to keep time in step with the audio.
      plat::Clock::advanceBy(512 / 44100.0);
      c.pollForMessageResponses();
      if (completions) {
        EXPECT_EQ(out[0], cal.noise);
      }
    }
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(f.thresholdLevel(), cal.threshold);
  }
}

TEST_F(ControllerTest, ExpanderSilencesTheNoiseFloorBetweenNotes) {
  // Noise of at most 300 between two notes of amplitude 8000, 0.5 s each.
  constexpr size_t kSegment = 22050;
  std::vector<int16_t> recording;
  // A fixed seed gives the same noise on every run with the same library.
  std::srand(7);
  for (int segment = 0; segment < 5; ++segment) {
    for (size_t i = 0; i < kSegment; ++i) {
      const bool note = segment == 1 || segment == 3;
      recording.push_back(note ? int16_t(8000 * std::sin(2 * M_PI * 440.0 * double(i) / 44100.0))
                               : int16_t(std::rand() % 601 - 300));
    }
  }
  AGAudioController& c = controller();
  std::atomic<size_t> played{0};
  auto channel = test::recordingChannel(recording, played);
  auto expander = std::make_shared<AGExpanderFilter>(&c);
  expander->setThreshold(-13.0);
  c.addChannels({channel});
  ASSERT_TRUE(c.addFilter(expander, channel.get()));
  ASSERT_TRUE(c.start());

  std::vector<int> output;
  for (size_t cycle = 0; cycle * 512 < recording.size(); ++cycle) {
    // One guard per cycle, disarmed before the checks and push_back, whose own allocations must
    // not be counted.
    testsupport::RealTimeGuard cycleGuard;
    renderCycle(512);
    cycleGuard.disarm();
    // The first cycle sizes the device's own buffers.
    if (cycle > 0) {
      ASSERT_EQ(cycleGuard.counts().allocations, 0u);
      ASSERT_EQ(cycleGuard.counts().frees, 0u);
    }
    for (float s : output_[0]) output.push_back(int(std::lround(s * 32768.0f)));
  }
  // The gate judges whole cycles: it closes 175 ms after the first cycle
  // without the note and opens in the cycle where the next note begins.
  const size_t settle = 7718 + 512;
  for (int segment : {0, 2, 4}) {
    // Example: the first note ends at 44100, inside the cycle that starts at 44032. The first
    // cycle without it starts at 44544 and the gate is shut by 52262, just before from, which is
    // 52330.
    const size_t from = segment * kSegment + (segment ? settle : 0);
    // Rounded down to a cycle's start, since the cycle in which the next note begins already lets
    // noise through: the first segment is checked up to 22016, not 22050.
    const size_t to = (segment + 1) * kSegment / 512 * 512;
    for (size_t i = from; i < to; ++i) ASSERT_EQ(output[i], 0) << "frame " << i;
  }
  // The note's first cycle opens over 1 ms; after that the note is untouched.
  for (int segment : {1, 3}) {
    // Equality with the recording also proves that the gate stays open where the sine passes
    // through zero.
    for (size_t i = segment * kSegment + 512; i < (segment + 1) * kSegment; ++i) {
      ASSERT_EQ(output[i], recording[i]) << "frame " << i;
    }
  }
  c.stop();
}

}  // namespace
