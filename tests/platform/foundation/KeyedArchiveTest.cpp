/*
 * Checks an archive that stores values and named objects under keys and is written as a binary
 * property list. An archiver gathers entries until finishEncoding yields the bytes; an unarchiver
 * then validates those bytes when it is created, so bad input gives no reader at all. The mode
 * chosen at creation decides whether archives holding objects are accepted. The last test builds
 * its envelopes by hand to reach states that the archiver is not shown producing.
 */
#include "foundation/KeyedArchive.h"

#include <gtest/gtest.h>

#include "foundation/PropertyList.h"
#include "support/ValuePrinter.h"

namespace {

using plat::KeyedArchiver;
using plat::KeyedUnarchiver;
using plat::Value;

TEST(KeyedArchive, PlainValuesComeBackExactlyIncludingNullsAndLookalikeKeys) {
  // The dictionary with a "$type" key resembles the archive's own tagged nodes, and must still
  // come back as ordinary data.
  const Value values[] = {
      Value(),
      Value(true),
      Value(-7),
      Value(2.5),
      Value("text"),
      Value(Value::Data{0, 1, 255}),
      Value(Value::Array{Value(1), Value(), Value(Value::Array{})}),
      Value(Value::Dictionary{{"a", Value()}, {"$type", "object"}, {"nested", Value(Value::Dictionary{{"b", 1}})}}),
  };
  KeyedArchiver archiver;
  for (size_t i = 0; i < std::size(values); ++i) archiver.encodeValue("k" + std::to_string(i), values[i]);
  const std::string bytes = archiver.finishEncoding();
  ASSERT_EQ(bytes.substr(0, 6), "bplist");
  auto reader = KeyedUnarchiver::create(bytes, KeyedUnarchiver::Mode::ValuesOnly);
  ASSERT_TRUE(reader);
  for (size_t i = 0; i < std::size(values); ++i) {
    auto decoded = reader->decodeValue("k" + std::to_string(i));
    // This tests that a result is present, not what it holds: "k0" stores a null and must differ
    // from the absent key below.
    ASSERT_TRUE(decoded) << i;
    EXPECT_EQ(*decoded, values[i]) << i;
  }
  EXPECT_FALSE(reader->containsValueForKey("absent"));
  EXPECT_FALSE(reader->decodeValue("absent"));
}

TEST(KeyedArchive, ValuesOnlyModeRefusesAnArchiveHoldingAnObject) {
  KeyedArchiver archiver;
  archiver.encodeValue("plain", Value(1));
  archiver.encodeObject("thing", {"Widget", {{"size", Value(3)}}});
  const std::string bytes = archiver.finishEncoding();

  plat::Error error;
  // One object is enough to refuse the whole archive at creation, even though "plain" could be
  // read by itself.
  EXPECT_FALSE(KeyedUnarchiver::create(bytes, KeyedUnarchiver::Mode::ValuesOnly, &error));
  EXPECT_EQ(error.code(), plat::kKeyedArchiveRefused);

  auto reader = KeyedUnarchiver::create(bytes, KeyedUnarchiver::Mode::Objects);
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->decodeObject("thing"), (plat::ArchivedObject{"Widget", {{"size", Value(3)}}}));
  // The two kinds do not stand in for each other: an object is not readable as a value, nor a
  // value as an object.
  EXPECT_FALSE(reader->decodeValue("thing"));
  EXPECT_FALSE(reader->decodeObject("plain"));
}

TEST(KeyedArchive, DamagedOrForeignBytesAreRefused) {
  struct Case {
    const char* name;
    std::string bytes;
    int64_t code;
  };
  auto plist = [](const Value& v) { return plat::propertyListBytes(v, plat::PropertyListFormat::Binary); };
  // Wraps a chosen version and top-level dictionary in an otherwise valid envelope, so each case
  // that uses it is wrong in one respect.
  auto archive = [&](int64_t version, Value top) {
    return plist(Value(Value::Dictionary{{"$archiver", "ZelvoKeyedArchive"}, {"$version", version}, {"$top", top}}));
  };
  // Version 2 has an error code of its own; the other cases count as damage. The last one hides
  // its fault inside an array, so a check of the top level alone would miss it.
  const Case cases[] = {
      {"not a property list", "garbage", plat::kKeyedArchiveDamaged},
      {"another archiver", plist(Value(Value::Dictionary{{"$archiver", "x"}})), plat::kKeyedArchiveDamaged},
      {"newer version", archive(2, Value(Value::Dictionary{})), plat::kKeyedArchiveVersion},
      {"unknown node", archive(1, Value(Value::Dictionary{{"k", Value(Value::Dictionary{{"$type", "ref"}})}})),
       plat::kKeyedArchiveDamaged},
      {"untagged dictionary deep inside",
       archive(1, Value(Value::Dictionary{{"k", Value(Value::Array{Value(Value::Dictionary{{"x", 1}})})}})),
       plat::kKeyedArchiveDamaged},
  };
  for (const Case& c : cases) {
    plat::Error error;
    // Objects mode is the permissive one, so these failures cannot come from the ban on objects.
    EXPECT_FALSE(KeyedUnarchiver::create(c.bytes, KeyedUnarchiver::Mode::Objects, &error)) << c.name;
    EXPECT_EQ(error.code(), c.code) << c.name;
  }
}

}  // namespace
