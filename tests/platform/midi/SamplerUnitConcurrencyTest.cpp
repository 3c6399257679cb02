/*
 * Renders blocks of 512 frames on one thread while the test thread sends notes, tuning and presets
 * to the same sampler. An atomic flag ends the rendering, and the join comes before the last
 * check.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "midi/SamplerUnit.h"
#include "support/MidiTestSupport.h"
#include "testsupport/TempDir.h"

namespace plat::test {
namespace {

// Notes, tuning and new presets from one thread while another renders.
TEST(SamplerUnitConcurrencyTest, ConfiguringWhileRendering) {
  testsupport::TempDir dir;
  writeSineWav(dir / "a.wav", 440.0, 0.2);
  writeSineWav(dir / "b.wav", 330.0, 0.2);
  auto unit = makeSampler(makePreset({{1, 69, 0, 127}}, {{1, "a.wav"}}), dir.path());
  std::atomic<bool> done{false};
  std::thread audio([&] {
    while (!done.load(std::memory_order_acquire)) renderFrames(*unit, 512);
  });
  for (int k = 0; k < 40; ++k) {
    unit->midiEvent(0x90, 60 + k % 12, 100, k);
    unit->setParameter(kAUSamplerParam_FineTuning, Scope::Global, 0, float(k));
    if (k % 10 == 0) {
      // k = 0 and 20 give waveform 2 a zone, 10 and 30 waveform 1. Both files are named, but one
      // has a zone, hence the final count of 1.
      const Value preset = makePreset({{k % 20 ? 1 : 2, 69, 0, 127}}, {{1, "a.wav"}, {2, "b.wav"}});
      EXPECT_EQ(unit->setClassInfo(preset, dir.path()), noErr);
    }
    unit->midiEvent(0x80, 60 + k % 12, 0, 0);
  }
  done.store(true, std::memory_order_release);
  audio.join();
  EXPECT_EQ(unit->loadedSampleCount(), 1u);
}

}  // namespace
}  // namespace plat::test
