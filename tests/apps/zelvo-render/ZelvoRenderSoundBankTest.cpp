#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "ZelvoRenderProgram.h"
#include "foundation/PropertyList.h"
#include "foundation/Value.h"
#include "testsupport/AllocationCeiling.h"
#include "testsupport/Reproducers.h"
#include "testsupport/ScopedPaths.h"
#include "testsupport/TempDir.h"

namespace {

// A bundle whose one sound bank, "Bank", plays `sample` on every key.
void writeBank(const testsupport::TempDir& bundle, const std::string& sample) {
  const std::filesystem::path banks = std::filesystem::path(bundle.path()) / "soundbanks";
  std::filesystem::create_directories(banks / "Bank");
  const std::string name = std::filesystem::path(sample).filename().string();
  std::filesystem::copy_file(sample, banks / "Bank" / name);
  const plat::Value zone = plat::Value::Dictionary{
      {"waveform", 1}, {"root key", 69}, {"min key", 0}, {"max key", 127}, {"loop enabled", true}};
  const plat::Value layer = plat::Value::Dictionary{{"Zones", plat::Value::Array{zone}}, {"release", 0.1}};
  const plat::Value preset = plat::Value::Dictionary{
      {"Instrument", plat::Value::Dictionary{{"Layers", plat::Value::Array{layer}}}},
      {"file-references", plat::Value::Dictionary{{"Sample:1", "Bank/" + name}}}};
  ASSERT_TRUE(plat::writePropertyList((banks / "Bank.aupreset").string(), preset));
}

// A bank's sample is loaded for what it really holds, never for what its
// header claims; one sampled outside the load limits fails the render.
TEST(ZelvoRenderProgramTest, SoundBankSamplesLoadWhatIsReallyThere) {
  struct Case {
    const char* sample;
    int status;
  };
  for (const Case& c : {Case{"claims-2e31-frames.flac", 0}, Case{"rate-1hz.wav", 1}}) {
    SCOPED_TRACE(c.sample);
    testsupport::TempDir bundle, dir;
    writeBank(bundle, testsupport::reproducer("sound_bank", c.sample));
    testsupport::ScopedMainBundle inBundle(bundle.path());
    std::ostringstream out, err;
    testsupport::AllocationCeiling ceiling(64 << 20);
    EXPECT_EQ(runZelvoRender({"--bank", "Bank", "--notes", "69", "--seconds", "0.2", "-o", dir / "a.wav"}, out, err),
              c.status)
        << err.str();
    EXPECT_LE(ceiling.largestRequest(), std::size_t{64 << 20});
    if (c.status != 0) {
      EXPECT_NE(err.str().find("Bank"), std::string::npos) << err.str();
    }
  }
}

}  // namespace
