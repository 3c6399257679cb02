/*
 * Checks MD5 digests, UUIDs drawn at random or derived from a name, the vendor identifier and the
 * text form of hardware addresses. The UUID and vendor tests share versionOf, which checks the
 * form of a text and its version in one step.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "sys/Device.h"
#include "sys/Md5.h"
#include "sys/Network.h"
#include "sys/Uuid.h"

namespace {

const std::regex kUUID("[0-9A-F]{8}-[0-9A-F]{4}-([0-9A-F])[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");

// The pattern's one group is the first digit of the third block, the version: 4 for random, 3 for
// MD5 of a name. A malformed text gives '?', which equals neither.
char versionOf(const std::string& uuid) {
  std::smatch match;
  return std::regex_match(uuid, match, kUUID) ? match.str(1)[0] : '?';
}

TEST(Md5, KnownDigests) {
  EXPECT_EQ(plat::md5Hex(""), "D41D8CD98F00B204E9800998ECF8427E");
  EXPECT_EQ(plat::md5Hex("abc", false), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(plat::md5Hex(std::string("a\0b", 3)), plat::md5Hex(std::string("a\0b", 3)));
  // The explicit length carries the null byte into the digest; stopping there would give the
  // digest of "a".
  EXPECT_NE(plat::md5Hex(std::string("a\0b", 3)), plat::md5Hex("a"));
}

TEST(Uuid, RandomAndNameBased) {
  const std::string a = plat::makeUUIDString();
  EXPECT_EQ(versionOf(a), '4') << a;
  EXPECT_NE(a, plat::makeUUIDString());
  const std::string named = plat::nameBasedUUIDString("name");
  EXPECT_EQ(versionOf(named), '3') << named;
  EXPECT_EQ(named, plat::nameBasedUUIDString("name"));
  EXPECT_NE(named, plat::nameBasedUUIDString("other"));
}

TEST(Device, VendorIdentifierIsStablePerVendor) {
  const std::string zelvo = plat::vendorIdentifier("com.zelvo");
  if (zelvo.empty()) GTEST_SKIP() << "this machine has no machine-id";
  EXPECT_EQ(versionOf(zelvo), '3') << zelvo;
  EXPECT_EQ(zelvo, plat::vendorIdentifier("com.zelvo"));
  EXPECT_NE(zelvo, plat::vendorIdentifier("org.other"));
}

TEST(Network, HardwareAddressText) {
  EXPECT_EQ(plat::hardwareAddressString({0x00, 0x1a, 0x2B, 0xff, 0x10, 0x09}), "00:1A:2B:FF:10:09");
  EXPECT_FALSE(plat::hardwareAddress("no-such-interface0"));
  for (const std::string& name : plat::ipv4InterfaceNames()) EXPECT_NE(name, "lo");
}

}  // namespace
