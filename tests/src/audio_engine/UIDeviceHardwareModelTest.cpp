/*
 * Checks how a machine identifier becomes a model number and then a display name, and how long a
 * looked-up model is remembered. The first test goes through the mapping functions alone; the
 * second feeds identifiers in through ZELVO_MACHINE. A known model stays for the whole process, so
 * the second test needs to run before anything else has resolved one.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "audio_engine/UIDeviceHardwareModel.h"

TEST(UIDeviceHardwareModelTest, MapsIdentifiersToNumbersAndNames) {
  const struct {
    const char* identifier;
    uint32_t model;
    const char* name;
  } cases[] = {
      {"x86_64", 1, "Simulator"},
      {"i386", 1, "Simulator"},
      {"iPad1,1", 11, "iPad 1G"},
      {"iPad2,1", 12, "iPad 2 Wifi"},
      {"iPad2,4", 12, "iPad 2 Wifi"},
      {"iPhone4,1", 15, "iPhone 4s"},
      {"iPhone6,2", 31, "iPhone 5s Global"},
      // Later models, near misses and odd input are unknown.
      {"iPhone7,2", 0, "Unknown"},
      {"iPad2,8", 0, "Unknown"},
      {"iphone5,1", 0, "Unknown"},
      {"iPhone5,1 ", 0, "Unknown"},
      {"", 0, "Unknown"},
  };
  for (const auto& c : cases) {
    // Adds the identifier to a failure message, since the rows share the same two checks.
    SCOPED_TRACE(c.identifier);
    const uint32_t model = UIDeviceHardwareModel::hardwareModelForIdentifier(c.identifier);
    EXPECT_EQ(model, c.model);
    EXPECT_STREQ(UIDeviceHardwareModel::hardwareNameForModel(model), c.name);
  }
}

TEST(UIDeviceHardwareModelTest, RemembersOnlyAKnownModel) {
  const char* original = getenv("ZELVO_MACHINE");
  // Copied because the setenv calls below may invalidate the pointer that getenv returned.
  const std::string saved = original != nullptr ? original : "";

  // An unknown machine is looked up again on the next call...
  setenv("ZELVO_MACHINE", "aarch64", 1);
  EXPECT_EQ(UIDeviceHardwareModel::hardwareModel(), 0u);
  EXPECT_STREQ(UIDeviceHardwareModel::hardwareName(), "Unknown");
  setenv("ZELVO_MACHINE", "iPad2,4", 1);
  EXPECT_EQ(UIDeviceHardwareModel::hardwareModel(), 12u);
  // ...while a known one stays for the process.
  setenv("ZELVO_MACHINE", "x86_64", 1);
  EXPECT_EQ(UIDeviceHardwareModel::hardwareModel(), 12u);
  EXPECT_STREQ(UIDeviceHardwareModel::hardwareName(), "iPad 2 Wifi");

  setenv("ZELVO_MACHINE", saved.c_str(), 1);
}
