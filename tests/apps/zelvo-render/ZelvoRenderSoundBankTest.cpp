/*
 * Builds small sound banks in a temporary directory, makes that directory the main bundle, and
 * calls runZelvoRender in-process with the bank named on its argument list. Each case writes its
 * preset first, then enters the bundle, then renders note 69 for 0.2 seconds into a second
 * temporary directory. What is checked is the returned status, the text sent to the error stream
 * and, in one test, the largest memory request made during the run.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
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
  // Only the file name is kept, because the preset refers to the sample relative to soundbanks, as
  // "Bank/" plus that name.
  const std::string name = std::filesystem::path(sample).filename().string();
  std::filesystem::copy_file(sample, banks / "Bank" / name);
  // Waveform 1 pairs with the "Sample:1" reference below. The tests play note 69, which is the
  // root key and lies within 0 to 127, so this zone covers it.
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
    // Declared after the bundle directory, so it is destroyed before it at the end of each pass.
    testsupport::ScopedMainBundle inBundle(bundle.path());
    std::ostringstream out, err;
    // Set up once the bank is written, just before the render. The limit is 64 * 1048576 =
    // 67108864 bytes, while a buffer for 2^31 frames would need 2 GiB even at one byte a frame.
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

// A bank that does not load fails the render in one line that says why:
// an unreadable sample, a preset file that is not
// one, and a preset whose zones name no sample (it would render silence).
TEST(ZelvoRenderProgramTest, ABankThatDoesNotLoadSaysWhyInOneLine) {
  const std::string rate1 = testsupport::reproducer("sound_bank", "rate-1hz.wav");
  // A well-formed preset with one layer and an empty zone list, so it gets past parsing and has to
  // be refused for its content.
  const plat::Value noZone = plat::Value::Dictionary{
      {"Instrument", plat::Value::Dictionary{{"Layers", plat::Value::Array{plat::Value::Dictionary{
                                                            {"Zones", plat::Value::Array{}}}}}}},
      {"file-references", plat::Value::Dictionary{}}};
  struct Case {
    const char* name;
    // Must leave the preset at soundbanks/Bank.aupreset in the given bundle, since every case
    // renders with "--bank Bank".
    std::function<void(const testsupport::TempDir&)> write;
    std::string why;  // after "did not load: "; <bank> stands for the bank's directory
  };
  // Keys far outside the MIDI range, which a cut to int would read as 0.
  const plat::Value farKeys = plat::Value::Dictionary{
      {"Instrument",
       plat::Value::Dictionary{{"Layers", plat::Value::Array{plat::Value::Dictionary{
                                              {"Zones", plat::Value::Array{plat::Value::Dictionary{
                                                            {"waveform", 1},
                                                            {"root key", 69},
                                                            {"min key", -(int64_t{1} << 40)},
                                                            {"max key", int64_t{1} << 40}}}}}}}}},
      {"file-references", plat::Value::Dictionary{{"Sample:1", std::string(ZELVO_RESOURCES_DIR) + "/soundbanks/sinwave/A4.flac"}}}};
  // The capturing lambdas hold rate1, farKeys and noZone by reference, so those must stay declared
  // before this array and outlive the loop.
  const Case cases[] = {
      {"keys of 2^40",
       [&](const testsupport::TempDir& b) {
         std::filesystem::create_directories(b / "soundbanks");
         // Both key bounds are out of range, but the expected message names only the minimum, with
         // its full 64-bit value.
         ASSERT_TRUE(plat::writePropertyList(b / "soundbanks/Bank.aupreset", farKeys));
       },
       "zone 1 of layer 1 has \"min key\" -1099511627776; a key is 0 to 127"},
      {"a sample at 1 Hz", [&](const testsupport::TempDir& b) { writeBank(b, rate1); },
       "\"<bank>/Bank/rate-1hz.wav\" is sampled at 1 Hz; audio is loaded at 8000 to 384000 Hz"},
      {"not a preset file",
       [](const testsupport::TempDir& b) {
         std::filesystem::create_directories(b / "soundbanks");
         testsupport::writeFile(b / "soundbanks/Bank.aupreset", "not a property list");
       },
       "<bank>/Bank.aupreset: not a valid property list"},
      {"no zone",
       [&](const testsupport::TempDir& b) {
         std::filesystem::create_directories(b / "soundbanks");
         ASSERT_TRUE(plat::writePropertyList(b / "soundbanks/Bank.aupreset", noZone));
       },
       "the preset has no zone with a sample to play"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir bundle, dir;
    // An ASSERT inside a writer returns from the writer alone. This wrapper ends the test as well,
    // so no render runs on a half-written bundle.
    ASSERT_NO_FATAL_FAILURE(c.write(bundle));
    testsupport::ScopedMainBundle inBundle(bundle.path());
    std::string why = c.why;
    // The temporary path is known only at run time. The 6 is the length of "<bank>", so
    // "<bank>/Bank.aupreset" becomes the bundle's soundbanks/Bank.aupreset; a reason without the
    // mark stays as it is.
    if (const size_t at = why.find("<bank>"); at != std::string::npos) why.replace(at, 6, bundle / "soundbanks");
    std::ostringstream out, err;
    EXPECT_EQ(runZelvoRender({"--bank", "Bank", "--notes", "69", "--seconds", "0.2", "-o", dir / "a.wav"}, out, err), 1);
    // Compared whole rather than searched, so an extra line or a missing final newline fails too.
    EXPECT_EQ(err.str(), "zelvo-render: the sound bank Bank did not load: " + why + "\n");
    EXPECT_EQ(out.str(), "");
  }
}

}  // namespace
