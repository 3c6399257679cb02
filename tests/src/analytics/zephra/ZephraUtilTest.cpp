/*
 * Checks ZephraUtil's static helpers against known answers: checksums, clamps, hashes, locale and
 * URL texts, machine facts, cookies, the opt-out, archives and debug counters. Tests that store
 * files or use the shared variable storage run on ZephraFixture, which gives them their own home
 * and clears that storage before and after. The power supply directory, the interface name and the
 * log level are settings held by ZephraUtil between calls, so a test that changes one sets it
 * again itself. Machine-dependent answers are compared with a second source or only bounded.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <random>
#include <set>

#include "support/ZephraBytes.h"
#include "support/ZephraFixture.h"
#include "sys/Network.h"
#include "testsupport/ScopedEnvironment.h"
#include "testsupport/TempDir.h"
#include "analytics/zephra/ZephraGlobalVariableStorage.h"
#include "analytics/zephra/ZephraKeychainWrapper.h"
#include "analytics/zephra/ZephraUtil.h"

namespace {

using Data = plat::Value::Data;
// GoogleTest does not let TEST and TEST_F share a suite name, so the tests that need the fixture
// have a suite of their own beside ZephraUtilTest.
class ZephraUtilFiles : public zephratest::ZephraFixture {};

using zephratest::bytes;

TEST(ZephraUtilTest, ChecksumIsZlibsCrc32) {
  EXPECT_EQ(ZephraUtil::dataChecksum(Data()), 0u);
  // The fixed seed gives the same bytes on each run, so a failing length can be met again.
  std::mt19937 random(34);
  std::uniform_int_distribution<size_t> length(0, 64 * 1024);
  for (int round = 0; round < 1000; ++round) {
    // Length 0 is in range too; zlib then returns its starting value 0, the same answer the empty
    // Data gets above.
    Data data(length(random));
    for (auto& byte : data) byte = static_cast<uint8_t>(random());
    ASSERT_EQ(ZephraUtil::dataChecksum(data), crc32(0, data.data(), static_cast<uInt>(data.size())))
        << "length " << data.size();
  }
}

TEST(ZephraUtilTest, VersionNumbersAndClamps) {
  // Each component takes two decimal places: 10.3.3 is 10 * 10000 + 3 * 100 + 3 = 100303. A
  // missing component counts as 0, and text after the third number, as in a kernel release, is
  // dropped.
  const struct {
    const char* text;
    int64_t number;
  } versions[] = {{"7.0", 70000}, {"7.1", 70100}, {"7.1.2", 70102}, {"10.3.3", 100303},
                  {"6.1.0-18-amd64", 60100}, {"7.1.2.300", 70102}, {"", 0}};
  // Version texts only: a fourth component is ignored. Nothing here is an
  // address, and nothing is sent anywhere.
  for (const auto& v : versions) EXPECT_EQ(ZephraUtil::systemVersionNumber(v.text), v.number) << v.text;

  // Out-of-range values stop at the nearest limit. A plain cast would keep the low 32 bits and
  // turn 5000000000 into 705032704, a believable but wrong number.
  EXPECT_EQ(ZephraUtil::int32FromNSInteger(5000000000), INT32_MAX);
  EXPECT_EQ(ZephraUtil::int32FromNSInteger(-5000000000), INT32_MIN);
  EXPECT_EQ(ZephraUtil::int32FromNSInteger(-7), -7);
  EXPECT_EQ(ZephraUtil::uint32FromNSUInteger(5000000000), UINT32_MAX);
  EXPECT_EQ(ZephraUtil::uint32FromNSUInteger(7), 7u);
}

TEST(ZephraUtilTest, HashesAndTexts) {
  EXPECT_EQ(ZephraUtil::md5String("abc"), "900150983cd24fb0d6963f7d28e17f72");
  // The view holds seven bytes with a zero in the middle, yet the digest is that of "abc": hashing
  // ends at the first zero byte, as for a C string.
  EXPECT_EQ(ZephraUtil::md5String(std::string_view("abc\0def", 7)), "900150983cd24fb0d6963f7d28e17f72");
  // hashData is SHA-1: 20 raw bytes, which become 40 lower-case hex digits.
  const Data digest = ZephraUtil::hashData(bytes("abc"));
  EXPECT_EQ(ZephraUtil::hashDataToHexString(digest.data(), digest.size()), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(ZephraUtil::getFixedSalt().size(), 15u);
  EXPECT_EQ(ZephraUtil::getFixedSalt(), ZephraUtil::getFixedSalt());
  // 32 hex digits and four hyphens.
  EXPECT_EQ(ZephraUtil::generateCFUUID().size(), 36u);
  EXPECT_EQ(ZephraUtil::generateCFUUIDBasedUID().substr(0, 2), "ID");
  EXPECT_EQ(ZephraUtil::getOrientationStrFromInterfaceOrientation(3), "landscapeRight");
  EXPECT_EQ(ZephraUtil::getOrientationStrFromInterfaceOrientation(5), std::nullopt);
}

TEST(ZephraUtilTest, LanguageFromTheLocale) {
  // The part after the dot is dropped and the underscore becomes a hyphen. The C locale and an
  // empty value name no language, so both fall back to "en".
  const struct {
    const char* lang;
    const char* language;
  } cases[] = {{"de_AT.UTF-8", "de-AT"}, {"fr", "fr"}, {"C", "en"}, {"C.UTF-8", "en"}, {"", "en"}};
  // In the usual lookup these three variables outrank LANG; one inherited from the shell could
  // decide the answer in place of the case's own value.
  const testsupport::ScopedEnvironment language("LANGUAGE", std::nullopt);
  const testsupport::ScopedEnvironment lcAll("LC_ALL", std::nullopt);
  const testsupport::ScopedEnvironment lcMessages("LC_MESSAGES", std::nullopt);
  const testsupport::ScopedEnvironment lang("LANG", std::nullopt);
  for (const auto& c : cases) {
    setenv("LANG", c.lang, 1);
    EXPECT_EQ(ZephraUtil::preferredLanguage(), c.language) << c.lang;
  }
}

TEST_F(ZephraUtilFiles, BatteryFromThePowerSupplyDirectory) {
  const std::string supply = dir_ / "power_supply";
  ZephraUtil::setPowerSupplyDirectory(supply);
  // No battery is described yet: the level is then -100, which no real percentage can be, and the
  // state is 0.
  EXPECT_EQ(ZephraUtil::getBatteryLevel(), -100.0f);
  EXPECT_EQ(ZephraUtil::getBatteryState(), 0);

  // The mains adapter stands beside the battery, so the supply has to be picked by its type file
  // and not by being present.
  testsupport::writeFile(supply + "/AC/type", "Mains\n");
  testsupport::writeFile(supply + "/BAT0/type", "Battery\n");
  testsupport::writeFile(supply + "/BAT0/capacity", "57\n");
  const struct {
    const char* status;
    int64_t state;
  } states[] = {{"Discharging", 1}, {"Not charging", 1}, {"Charging", 2}, {"Full", 3}, {"Unknown", 0}};
  // The status file is rewritten each round, so the state must be read afresh on each call. "Not
  // charging" shares 1 with "Discharging", and "Unknown" gives the same 0 as no battery.
  for (const auto& s : states) {
    testsupport::writeFile(supply + "/BAT0/status", std::string(s.status) + "\n");
    EXPECT_EQ(ZephraUtil::getBatteryState(), s.state) << s.status;
  }
  EXPECT_EQ(ZephraUtil::getBatteryLevel(), 57.0f);
  // The setting outlasts this test, so it must not keep pointing into the test's own directory.
  ZephraUtil::setPowerSupplyDirectory("/sys/class/power_supply");
}

TEST_F(ZephraUtilFiles, FactsOfThisMachine) {
  EXPECT_EQ(ZephraUtil::devicePlatform(), "x86_64");  // the tests' machine identifier
  EXPECT_GT(ZephraUtil::lastBootTime(), 0);
  EXPECT_GT(ZephraUtil::getDiskSize(), 0u);
  // Only the order of the two sizes holds on any machine.
  EXPECT_LE(ZephraUtil::getFreeDiskspace(), ZephraUtil::getDiskSize());
  EXPECT_FALSE(ZephraUtil::getZephraId());
  EXPECT_TRUE(ZephraUtil::isAdTrackingEnabled());
  EXPECT_FALSE(ZephraUtil::addSkipBackupAttributeToItemAtURL(ZephraUtil::filePathDirectory()));
}

TEST_F(ZephraUtilFiles, MacAddressOnlyWhenAllowed) {
  // A name that matches no interface gives no address; it does not fall back to another one.
  // Clearing the name brings back the machine's own choice.
  ZephraUtil::setMACInterfaceName("zelvo-none");
  EXPECT_FALSE(ZephraUtil::MACString());
  ZephraUtil::setMACInterfaceName(std::nullopt);
  const auto machine = plat::firstHardwareAddress();
  // A machine may have no hardware address, and then there is nothing to compare.
  if (machine) {
    EXPECT_EQ(ZephraUtil::MACString(), plat::hardwareAddressString(*machine));
    // The UID hashes the address as text, not its raw bytes.
    EXPECT_EQ(ZephraUtil::getMACUID(), ZephraUtil::hashData(bytes(plat::hardwareAddressString(*machine))));
  }
  ZephraGlobalVariableStorage::sharedInstance().setMacAddressEnabled(false);
  EXPECT_FALSE(ZephraUtil::MACString());
  EXPECT_FALSE(ZephraUtil::getMACUID());
}

TEST_F(ZephraUtilFiles, CookieRule) {
  // A reference to the live map, so the checks below see what each call did to it.
  auto& cookies = ZephraGlobalVariableStorage::sharedInstance().persistentCookiesMap();
  EXPECT_TRUE(ZephraUtil::updateIfChangedCookieValue(bytes("v1"), bytes("k")));
  EXPECT_FALSE(ZephraUtil::updateIfChangedCookieValue(bytes("v1"), bytes("k")));
  EXPECT_TRUE(ZephraUtil::updateIfChangedCookieValue(bytes("v2"), bytes("k")));
  EXPECT_EQ(cookies.at(bytes("k")), bytes("v2"));
  // An empty value removes the key, and that counts as a change.
  EXPECT_TRUE(ZephraUtil::updateIfChangedCookieValue(Data(), bytes("k")));
  EXPECT_TRUE(cookies.empty());

  // The map is empty here, so keys "0" to "999" fill it exactly to its limit of 1000.
  for (int i = 0; i < 1000; ++i) {
    ASSERT_TRUE(ZephraUtil::updateIfChangedCookieValue(bytes("v"), bytes(std::to_string(i))));
  }
  // A new key beyond the limit is refused with false, the same answer as for an unchanged value,
  // and nothing is evicted to make room.
  EXPECT_FALSE(ZephraUtil::updateIfChangedCookieValue(bytes("v"), bytes("one too many")));
  EXPECT_EQ(cookies.size(), 1000u);
  EXPECT_TRUE(ZephraUtil::updateIfChangedCookieValue(bytes("changed"), bytes("7")));  // known keys still change
}

TEST_F(ZephraUtilFiles, OptOutLivesInTheKeychainAndADamagedItemReadsAsNo) {
  EXPECT_FALSE(ZephraUtil::hasUserOptedOut());
  ZephraUtil::setZephraOptOut(true);
  EXPECT_TRUE(ZephraUtil::hasUserOptedOut());
  ZephraUtil::setZephraOptOut(false);
  EXPECT_FALSE(ZephraUtil::hasUserOptedOut());

  // Goes round ZephraUtil and stores bytes that are no archive under the opt-out's name; reading
  // them must give false and not throw.
  auto keychain = ZephraKeychainWrapper::create(kZephraKeychainIdentifier);
  ASSERT_TRUE(keychain);
  ASSERT_TRUE(keychain->setData(bytes("not an archive"), "ZephraUserOptOut"));
  EXPECT_FALSE(ZephraUtil::hasUserOptedOut());
}

// Stored items are replaced whole or not at all, and a failed replace
// leaves no stray file beside them.
TEST_F(ZephraUtilFiles, ArchivingToAFileReplacesItWholeAndLeavesNothingBehind) {
  namespace fs = std::filesystem;
  // A set, because directory iteration has no fixed order.
  auto namesIn = [](const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
  };

  // Something else already holds the name a fixed temporary file would take.
  const fs::path stored = dir_ / "stored";
  fs::create_directories(stored);
  const std::string path = stored / "items.archive";
  ASSERT_TRUE(ZephraUtil::archiveRootObjectToFile(plat::Value("old"), path));
  fs::create_directories(path + ".new");
  EXPECT_TRUE(ZephraUtil::archiveRootObjectToFile(plat::Value("new"), path));
  EXPECT_EQ(ZephraUtil::safeUnarchiveObjectWithFile(path), plat::Value("new"));
  // Exactly the target and the directory made above; a leftover temporary file would show as a
  // third name.
  EXPECT_EQ(namesIn(stored), (std::set<std::string>{"items.archive", "items.archive.new"}));

  // The target cannot be replaced (a directory holds its name): the call
  // fails and no temporary file stays.
  const fs::path blocked = dir_ / "blocked";
  // The inner directory keeps "items.archive" from being empty, so neither a rename over it nor a
  // plain remove can clear the name.
  fs::create_directories(blocked / "items.archive" / "inside");
  EXPECT_FALSE(ZephraUtil::archiveRootObjectToFile(plat::Value("lost"), blocked / "items.archive"));
  EXPECT_EQ(namesIn(blocked), std::set<std::string>{"items.archive"});
}

TEST_F(ZephraUtilFiles, SafeUnarchivingDeletesADamagedFile) {
  const std::string good = dir_ / "good.archive";
  ASSERT_TRUE(ZephraUtil::archiveRootObjectToFile(plat::Value("kept"), good));
  EXPECT_EQ(ZephraUtil::safeUnarchiveObjectWithFile(good), plat::Value("kept"));

  const std::string damaged = dir_ / "damaged.archive";
  testsupport::writeFile(damaged, "garbage");
  // Reading has a side effect here: a file that cannot be unarchived is deleted, so the next read
  // finds it missing instead of failing on it again.
  EXPECT_FALSE(ZephraUtil::safeUnarchiveObjectWithFile(damaged));
  EXPECT_FALSE(std::filesystem::exists(damaged));
  EXPECT_FALSE(ZephraUtil::safeUnarchiveObjectWithFile(dir_ / "missing.archive"));
  EXPECT_FALSE(ZephraUtil::safeUnarchiveObjectWithFile(""));
}

}  // namespace

namespace {

TEST(ZephraUtilTest, UrlTextsAndDataSearch) {
  // A space becomes %20, not a plus sign, and the two UTF-8 bytes of the accented letter are
  // escaped one by one. The tilde stays as it is.
  EXPECT_EQ(ZephraUtil::encodeToPercentEscapeString("a b/c?d=e&f~\xC3\xA9!*'();:@+$,%#[]"),
            "a%20b%2Fc%3Fd%3De%26f~%C3%A9%21%2A%27%28%29%3B%3A%40%2B%24%2C%25%23%5B%5D");
  // Decoding takes lower-case hex digits too, though encoding writes upper case.
  EXPECT_EQ(ZephraUtil::decodeFromPercentEscapeString("a%20b%2fc%C3%A9"), "a b/c\xC3\xA9");
  // A cut-off or non-hex escape fails the whole text; no partly decoded result comes back.
  EXPECT_FALSE(ZephraUtil::decodeFromPercentEscapeString("bad%2"));
  EXPECT_FALSE(ZephraUtil::decodeFromPercentEscapeString("bad%zz"));

  std::string header, query;
  // Without a question mark there are no pairs, but the header is still filled with the whole URL.
  EXPECT_FALSE(ZephraUtil::createParamKeysDictFromUrlParams("zel://open", &header, &query));
  EXPECT_EQ(header, "zel://open");
  const auto pairs = ZephraUtil::createParamKeysDictFromUrlParams("zel://open?a=1&b=two&flag", &header, &query);
  ASSERT_TRUE(pairs);
  EXPECT_EQ(header, "zel://open");
  EXPECT_EQ(query, "a=1&b=two&flag");
  EXPECT_EQ(*pairs, (std::map<std::string, std::string>{{"a", "1"}, {"b", "two"}, {"flag", ""}}));

  const auto data = [](std::string_view t) { return plat::Value::Data(t.begin(), t.end()); };
  using Range = std::pair<size_t, size_t>;
  // The pair is offset and length. "cd" stands at 2 and at 4, and the first match wins.
  EXPECT_EQ(ZephraUtil::zephraRangeOfData(data("cd"), data("abcdcd")), (Range{2, 2}));
  // Length 0 marks "not found", since offset 0 alone could be a match at the start. A needle
  // longer than the data and an empty one give the same answer.
  EXPECT_EQ(ZephraUtil::zephraRangeOfData(data("xy"), data("abcd")), (Range{0, 0}));
  EXPECT_EQ(ZephraUtil::zephraRangeOfData(data("abcde"), data("abcd")), (Range{0, 0}));
  EXPECT_EQ(ZephraUtil::zephraRangeOfData(data(""), data("abcd")), (Range{0, 0}));
}

TEST(ZephraUtilTest, DebugCountersOnlyWhileDebugging) {
  ZephraUtil::incrementCounter("quiet");
  EXPECT_FALSE(ZephraUtil::allCounters().contains("quiet"));
  // Level 2 turns counting on; at level 1 calls no longer count, but the counters can still be
  // read.
  ZephraUtil::setLogLevel(2);
  ZephraUtil::incrementCounter("n");
  ZephraUtil::incrementCounter("n");
  // An unseen counter starts from 0, so its first decrement leaves -1.
  ZephraUtil::decrementCounter("gone");
  // With a location the call counts under a name of its own, "n_location_here", and "n" stays at
  // 2.
  ZephraUtil::incrementCounter("n", "here");
  ZephraUtil::setLogLevel(1);
  const auto counters = ZephraUtil::allCounters();
  EXPECT_EQ(counters.at("n"), 2);
  EXPECT_EQ(counters.at("gone"), -1);
  EXPECT_EQ(counters.at("n_location_here"), 1);
}

}  // namespace
