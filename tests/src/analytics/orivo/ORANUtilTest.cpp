/*
 * Checks the helpers behind the analytics records: cutting and encoding text, zlib compression,
 * dates, session ids, and facts about the locale, screen, app bundle and network. Tests that
 * depend on the clock, environment or facade use a fixture that puts the shared state back
 * afterwards, and the others call the functions directly. Results are compared with fixed text,
 * and compressed data is checked by inflating it again.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <stdlib.h>
#include <zlib.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "foundation/Bundle.h"
#include "foundation/PropertyList.h"
#include "analytics/orivo/ORANFacade.h"
#include "analytics/orivo/ORANUtil.h"
#include "support/OrivoTestSupport.h"
#include "sys/HostTime.h"
#include "ui/UIScreen.h"
#include "testsupport/ScopedEnvironment.h"
#include "testsupport/TempDir.h"

namespace {

using Data = plat::Value::Data;

using oriotest::repeat;

// Gives nothing when zlib rejects the stream or the result does not fit. The spare byte lets a
// result one byte too long show up as a different size, and keeps the buffer from being empty when
// nothing is expected.
std::optional<Data> inflate(const Data& stream, size_t expectedSize) {
  Data out(expectedSize + 1);
  uLongf length = static_cast<uLongf>(out.size());
  if (uncompress(out.data(), &length, stream.data(), static_cast<uLong>(stream.size())) != Z_OK) return std::nullopt;
  out.resize(length);
  return out;
}

using oriotest::FakeFacade;

// Time zones and locales come from the environment; each test's changes
// are undone when it ends.
class ORANUtilEnv : public ::testing::Test {
 protected:
  void TearDown() override {
    // The tests install a facade that lives on their own stack, so the global pointer has to be
    // cleared before the next test.
    ORANFacade::install(nullptr);
    // The resolution test counts on this 320 by 480 screen at scale 2 as its starting state.
    plat::UIScreen::mainScreen().configure({320, 480}, 2);
    plat::Clock::useRealTime();
  }

  testsupport::ScopedEnvironment tz_{"TZ", std::nullopt};
  testsupport::ScopedEnvironment language_{"LANGUAGE", std::nullopt};
  testsupport::ScopedEnvironment lcAll_{"LC_ALL", std::nullopt};
  testsupport::ScopedEnvironment lcMessages_{"LC_MESSAGES", std::nullopt};
  testsupport::ScopedEnvironment lang_{"LANG", std::nullopt};
};

TEST(ORANUtil, TextUtilities) {
  const std::string euros = repeat("\u20ac", 100);  // 300 bytes
  // A cut never splits a character. At 256 bytes, 85 euro signs take 255 and one more would need
  // 258. In the case of a letter and a euro sign, a limit of 2 falls inside the sign, so only the
  // letter stays.
  struct Case {
    std::string text;
    size_t bytes;
    std::string cut;
  } cuts[] = {
      {euros, 256, repeat("\u20ac", 85)},  {euros, 300, euros}, {"abc", 2, "ab"}, {"a\u20ac", 2, "a"},
      {"\xff\xfe bad", 2, "\xff\xfe bad"},  // not UTF-8: left whole
  };
  for (const Case& c : cuts) EXPECT_EQ(ORANUtil::getString(c.text, c.bytes), c.cut) << c.text << " " << c.bytes;

  EXPECT_EQ(ORANUtil::urlEncode("a b&c=d"), "a%20b%26c%3Dd");
  // The unreserved characters of URLs pass through unchanged, while the reserved ones and the
  // percent sign below must be escaped.
  EXPECT_EQ(ORANUtil::urlEncode("AZaz09-_.~"), "AZaz09-_.~");
  EXPECT_EQ(ORANUtil::urlEncode("!*'();:@+$,/?%#[]"), "%21%2A%27%28%29%3B%3A%40%2B%24%2C%2F%3F%25%23%5B%5D");
  EXPECT_EQ(ORANUtil::urlEncode("\u00e9"), "%C3%A9");

  EXPECT_EQ(ORANUtil::orStringEncode("abc"), "bcd");
  EXPECT_EQ(ORANUtil::orStringDecode("bcd"), "abc");
  EXPECT_EQ(ORANUtil::orStringEncode(""), "");
  const std::string wide = "/\u00e9\U0001F600x";
  // Only the first three bytes are compared, the slash and the two bytes of the accented letter.
  // What becomes of the characters after them is left open.
  EXPECT_EQ(ORANUtil::orStringDecode(ORANUtil::orStringEncode(wide)).substr(0, 3), "/\u00e9");

  EXPECT_EQ(ORANUtil::md5Value("abc"), "900150983CD24FB0D6963F7D28E17F72");
}

TEST(ORANUtil, CompressionGivesCompleteZlibStreams) {
  const std::optional<Data> empty = ORANUtil::deflatedData({});
  ASSERT_TRUE(empty);
  // A complete stream without content is 2 bytes of header, 2 bytes for an empty final block and 4
  // bytes of checksum.
  EXPECT_EQ(empty->size(), 8u);
  EXPECT_EQ(inflate(*empty, 0), Data{});

  // The fixed seed gives the same bytes in each run, so a failure can be repeated.
  std::mt19937 random(35);
  // Random bytes do not shrink, so the packed data outgrows its source and the output buffer must
  // allow for that. The last size also exceeds 65,535 bytes, the most one stored deflate block can
  // hold.
  for (const size_t size : {1u, 1000u, 70'000u}) {
    Data source(size);
    for (auto& byte : source) byte = static_cast<uint8_t>(random());  // incompressible
    const Data prefix{'Z', 'L', 0};
    const std::optional<Data> packed = ORANUtil::deflatedDataPrefixedWith(prefix, 9, source);
    ASSERT_TRUE(packed) << size;
    ASSERT_GT(packed->size(), prefix.size());
    EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), packed->begin()));
    // The zlib stream starts right after the three prefix bytes, which are not part of it.
    EXPECT_EQ(inflate(Data(packed->begin() + 3, packed->end()), size), source) << size;
  }
  EXPECT_FALSE(ORANUtil::deflatedDataPrefixedWith(std::nullopt, 42, Data{1, 2, 3}));  // no such level
}

TEST_F(ORANUtilEnv, TimeZonesDatesAndTimes) {
  // POSIX zone strings count hours west of Greenwich, so AAA-5:30 lies east: 22:13:20 plus 5:30 is
  // 03:43:20 on the next day. The zone text has the opposite sign and drops the minutes towards
  // zero, giving 5 and -3 rather than -4.
  struct Case {
    const char* tz;
    const char* zone;
    const char* date;
    const char* time;
  } cases[] = {
      {"AAA-5:30", "5", "2023-11-15", "03:43:20"},
      {"BBB+3:30", "-3", "2023-11-14", "18:43:20"},
      {"UTC0", "0", "2023-11-14", "22:13:20"},
  };
  plat::Clock::useVirtualTime();
  plat::Clock::setVirtualCalendarTime(1'700'000'000.5);
  for (const Case& c : cases) {
    // The zone changes while the process runs, so the helpers must look at TZ on each call and not
    // keep the first answer.
    setenv("TZ", c.tz, 1);
    EXPECT_EQ(ORANUtil::timezoneString(), c.zone) << c.tz;
    EXPECT_EQ(ORANUtil::dateString(), c.date) << c.tz;
    EXPECT_EQ(ORANUtil::timeString(), c.time) << c.tz;
  }
}

// Seconds far past any year, or not a number, give no date or time rather
// than an overflowing conversion.
TEST_F(ORANUtilEnv, ATimeNoDateCanBeMadeOfGivesNoText) {
  setenv("TZ", "UTC0", 1);
  // 1e19 is finite but already beyond a signed 64-bit integer, whose limit is about 9.22e18.
  for (const double at : {1e300, -1e300, 1e19, HUGE_VAL, -HUGE_VAL, double(NAN)}) {
    EXPECT_EQ(ORANUtil::dateString(at), "") << at;
    EXPECT_EQ(ORANUtil::timeString(at), "") << at;
  }
  // The last second of the year 9999 is still an ordinary date.
  EXPECT_EQ(ORANUtil::dateString(253'402'300'799), "9999-12-31");
}

TEST_F(ORANUtilEnv, SessionIdsFollowTheSecondAndTheKey) {
  FakeFacade facade;
  ORANFacade::install(&facade);
  plat::Clock::useVirtualTime();
  plat::Clock::setVirtualCalendarTime(1'700'000'000.1);
  const std::string first = ORANUtil::sessionId();
  EXPECT_EQ(first, ORANUtil::md5Value("1700000000app-key"));
  // The time goes from .1 to .9 within the same second, so the id stays.
  plat::Clock::advanceBy(0.8);
  EXPECT_EQ(ORANUtil::sessionId(), first);
  facade.key = "other";
  EXPECT_NE(ORANUtil::sessionId(), first);
  // This reaches 1,700,000,001.1. With the first key back in place, only the new second can make
  // the id differ.
  plat::Clock::advanceBy(0.2);
  facade.key = "app-key";
  EXPECT_NE(ORANUtil::sessionId(), first);
}

TEST_F(ORANUtilEnv, LocaleScreenAndBundleFacts) {
  // LANGUAGE decides the preferred language but not the country, which comes from LC_ALL or else
  // from LANG. The encoding and the @ modifier are dropped, and the C locale gives neither text.
  struct Case {
    const char* language;
    const char* lcAll;
    const char* lang;
    const char* country;
    const char* preferred;
  } locales[] = {
      {nullptr, nullptr, "de_AT.UTF-8", "AT", "de-AT"},
      {"fr_CA:en", nullptr, "de_AT.UTF-8", "AT", "fr-CA"},
      {nullptr, "pt_BR@euro", "de_AT.UTF-8", "BR", "pt-BR"},
      {nullptr, nullptr, "C", "", ""},
  };
  for (const Case& c : locales) {
    for (const auto& [name, value] :
         {std::pair{"LANGUAGE", c.language}, std::pair{"LC_ALL", c.lcAll}, std::pair{"LANG", c.lang}}) {
      if (value != nullptr) {
        setenv(name, value, 1);
      } else {
        // Without this, a value set by an earlier row would leak into the next.
        unsetenv(name);
      }
    }
    EXPECT_EQ(ORANUtil::countryString(), c.country) << c.lang;
    EXPECT_EQ(ORANUtil::languageString(), c.preferred) << c.lang;
  }

  // The longer side comes first, in pixels: 480 * 2 by 320 * 2, and below 667 * 3 by 375 * 3.
  EXPECT_EQ(ORANUtil::resolutionString(), "960 x 640");
  plat::UIScreen::mainScreen().configure({375, 667}, 3);
  EXPECT_EQ(ORANUtil::resolutionString(), "2001 x 1125");

  testsupport::TempDir bundle;
  ASSERT_TRUE(
      plat::writePropertyList(bundle / "Info.plist", plat::Value::Dictionary{{"CFBundleIdentifier", "com.zelvo.tuner"},
                                                                             {"CFBundleVersion", "210"},
                                                                             {"CFBundleShortVersionString", "2.1"}}));
  plat::Bundle::setMainBundlePath(bundle.path());
  FakeFacade facade;
  ORANFacade::install(&facade);
  EXPECT_EQ(ORANUtil::appVersionString(), "210");
  // A version from the facade takes the place of CFBundleVersion, while the short version still
  // comes from the bundle.
  facade.version = "2.1-beta";
  EXPECT_EQ(ORANUtil::appVersionString(), "2.1-beta");
  EXPECT_EQ(ORANUtil::appShortVersionString(), "2.1");
  EXPECT_EQ(ORANUtil::appPackageNameString(), "com.zelvo.tuner");
  EXPECT_EQ(ORANUtil::appDisplayNameString(), "");
  EXPECT_EQ(ORANUtil::deviceModelString(), "x86_64");
  EXPECT_EQ(ORANUtil::accessString(), "WiFi");
  EXPECT_EQ(ORANUtil::carrierString(), "");
  EXPECT_EQ(ORANUtil::deviceIDAdverString(), "");
  const std::string vendor = ORANUtil::deviceIDVendorString();
  // The fixture does not reset the bundle path, so it is done here, before the temporary directory
  // goes.
  plat::Bundle::setMainBundlePath("");
  // A host may have no vendor id. When there is one, it has the length of a UUID in text form.
  if (!vendor.empty()) {
    EXPECT_EQ(vendor.size(), 36u);
  }
}

// Both x86 machine names give WiFi even without an address. On aarch64 the wireless interface must
// be among those with an IPv4 address, another interface with an address counts as cellular, and
// no address at all gives empty text.
TEST(ORANUtil, AccessFromInterfaces) {
  struct Case {
    const char* machine;
    std::vector<std::string> ipv4;
    std::optional<std::string> wireless;
    const char* access;
  } cases[] = {
      {"x86_64", {}, std::nullopt, "WiFi"},
      {"i386", {}, std::nullopt, "WiFi"},
      {"aarch64", {"eth0", "wlan0"}, "wlan0", "WiFi"},
      {"aarch64", {"wwan0"}, "wlan0", "CellNetwork"},  // wireless interface without an address
      {"aarch64", {"eth0"}, std::nullopt, "CellNetwork"},
      {"aarch64", {}, "wlan0", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ORANUtil::accessStringFor(c.machine, c.ipv4, c.wireless), c.access) << c.machine << " " << c.ipv4.size();
  }
}

}  // namespace
