#pragma once
// A looper over fresh data and settings records, clips written as WAV
// files with a constant value each, and a recorder of the notices posted.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "foundation/NotificationCenter.h"
#include "music_tools/metronome/KOVMetronomeData.h"
#include "music_tools/metronome/KOVMetronomeSettings.h"
#include "music_tools/metronome/Looper.h"
#include "testsupport/TempDir.h"

// A mono (or stereo) 32-bit float WAV of `frames` frames holding `value`
// (the right channel -value); returns its path.
std::string writeConstantClip(const testsupport::TempDir& dir, const std::string& name, uint32_t frames, float value,
                              bool stereo = false);

// An unsigned 8-bit mono WAV of `frames` frames of silence at `rate` Hz,
// written byte by byte so that any rate can be claimed; returns its path.
std::string writeEightBitWav(const testsupport::TempDir& dir, const std::string& name, uint32_t rate,
                             uint32_t frames);

// value as 8.24.
inline int32_t fixed824(float value) { return static_cast<int32_t>(std::lround(static_cast<double>(value) * 16777216.0)); }

class LooperFixture : public testing::Test {
 protected:
  LooperFixture();
  ~LooperFixture() override;

  // Renders `total` frames in calls of `chunk` frames into left and right.
  void render(uint32_t total, uint32_t chunk);
  // Frames where a channel turns from silence to sound.
  static std::vector<size_t> onsets(const std::vector<int32_t>& channel);

  testsupport::TempDir dir;
  std::shared_ptr<KOVMetronomeData> data;
  std::shared_ptr<KOVMetronomeSettings> settings;
  std::unique_ptr<Looper> looper;
  std::vector<int32_t> left, right;
  // Names of the notices posted, and the beat numbers of "kBeatSync".
  std::vector<std::string> posted;
  std::vector<int64_t> beats;
};
