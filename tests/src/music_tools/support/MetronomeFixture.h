#pragma once
// A metronome controller on fresh records, as a channel of a controller of
// its own on the manual back end (virtual clock), with a bundle of its own:
// sound sets of constant clips and the sub-division table. Render cycles
// run on a thread of their own (the audio thread); the main thread runs
// its run loop between them, as the two alternate in a program.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "audio/Types.h"
#include "foundation/Value.h"
#include "testsupport/TempDir.h"

class AGAudioController;
class KOVMetronomeData;
class KOVMetronomeSettings;
class KOVMetronomeUtils;
namespace plat {
class Bundle;
class ManualAudioDevice;
}  // namespace plat

class MetronomeFixture : public testing::Test {
 protected:
  // Clip values: set 0 is three clips (accent 0.5, sub-division 0.25, beat
  // 0.125); set 1 is seventeen, clip k holding (k + 1) / 64.
  static float clickValue(int slot) { return slot == 0 ? 0.5f : slot == 1 ? 0.25f : 0.125f; }
  static float countValue(int slot) { return static_cast<float>(slot + 1) / 64.0f; }

  MetronomeFixture();
  ~MetronomeFixture() override;

  // Makes the controller with the user default "tone" set to `tone` (none
  // stored when null), adds it to the engine and (unless told not to)
  // starts the engine. While it is stopped, wiring changes need no audio
  // thread.
  void make(const plat::Value& tone = plat::Value(int64_t{0}), bool start = true);

  struct Audio {
    std::vector<float> left, right;
    std::string threadName;  // of the thread that rendered
  };
  // `frames` frames in cycles of `block`, on a new audio thread.
  Audio render(size_t frames, UInt32 block = 512);
  // Renders 0.1 s, then runs the main run loop 0.1 s, until `bars` more bar
  // notices were posted (at most `seconds` of audio); the audio rendered.
  Audio playUntilBars(int bars, double seconds = 60);
  static std::vector<size_t> onsets(const std::vector<float>& channel);

  testsupport::TempDir dir;
  std::unique_ptr<plat::Bundle> bundle;
  std::shared_ptr<plat::ManualAudioDevice> device;
  std::unique_ptr<AGAudioController> controller;
  std::shared_ptr<KOVMetronomeData> data;
  std::shared_ptr<KOVMetronomeSettings> settings;
  std::shared_ptr<KOVMetronomeUtils> metronome;
  // What was posted: names, and the objects and user information.
  std::vector<std::string> posted;
  std::vector<plat::Value> playStops;
  std::vector<int64_t> beats;
};
