#include "tuner/KOVSamplerPreset.h"

#include <gtest/gtest.h>

#include <set>

#include "midi/SamplerUnit.h"

namespace {

// A bank thinned to the keys a song plays keeps every sample a kept zone
// needs, and one that no key of the song would keep loads whole rather
// than leave the sampler nothing to play (which it refuses).
TEST(KOVSamplerPresetTest, ThinningKeepsWhatKeptZonesPlayAndNeverLeavesNothing) {
  const auto zone = [](int key, int waveform) {
    return plat::Value::Dictionary{{"min key", key}, {"max key", key}, {"root key", key}, {"waveform", waveform}};
  };
  // Keys 36 and 37 play one sample (the kick), 38 another (the snare).
  const plat::Value preset = plat::Value::Dictionary{
      {"Instrument",
       plat::Value::Dictionary{{"Layers", plat::Value::Array{plat::Value::Dictionary{
                                              {"Zones", plat::Value::Array{zone(36, 1), zone(37, 1), zone(38, 2)}}}}}}},
      {"file-references",
       plat::Value::Dictionary{{"Sample:1", "KOVDrumLite/kick.flac"}, {"Sample:2", "KOVDrumLite/snare.flac"}}}};
  const std::string path = std::string(ZELVO_RESOURCES_DIR) + "/soundbanks/Thinned.aupreset";  // its samples lie beside it
  struct Case {
    std::set<int64_t> played;
    size_t samples;
    std::set<int> sounding;
  };
  const Case cases[] = {
      {{37}, 1, {36, 37}},       // the kick stays for 37, though 36 goes
      {{36, 38}, 2, {36, 37, 38}},
      {{}, 2, {36, 37, 38}},     // nothing played: the whole bank
      {{60}, 2, {36, 37, 38}},   // nothing the bank holds: the same
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.played));
    plat::SamplerUnit unit(KOVSamplerDescription());
    const OSStatus status =
        KOVSetSamplerPreset(&unit, preset, path, [&](int64_t maxKey) { return c.played.count(maxKey) != 0; });
    ASSERT_EQ(status, noErr) << unit.loadError();
    EXPECT_EQ(unit.loadedSampleCount(), c.samples);
    std::set<int> sounding;
    for (int key = 0; key < 128; ++key)
      if (unit.coversKey(key)) sounding.insert(key);
    EXPECT_EQ(sounding, c.sounding);
  }
}

}  // namespace
