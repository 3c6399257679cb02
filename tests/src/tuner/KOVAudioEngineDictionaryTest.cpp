/*
 * Exercises the lookups that turn a bundle resource into a dictionary value: by name and type, by
 * full file name, and by a plist name that falls back to the full file name. The fixture points
 * the main bundle at a temporary directory, the tests put property lists or raw bytes there, and
 * the results are compared as whole values. A null value is how a lookup tells that it found no
 * dictionary.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "foundation/Bundle.h"
#include "foundation/PropertyList.h"
#include "testsupport/TempDir.h"
#include "tuner/KOVAudioEngineDictionary.h"

using plat::Value;

namespace {

// A main bundle in a temporary directory for the length of a test.
class BundleDictionaryTest : public testing::Test {
 protected:
  void SetUp() override { plat::Bundle::setMainBundlePath(dir_.path()); }
  void TearDown() override { plat::Bundle::setMainBundlePath(""); }
  // ASSERT_TRUE leaves this helper, not the test: a failed write is recorded and the test runs on.
  void put(const std::string& file, const Value& value) { ASSERT_TRUE(plat::writePropertyList(dir_ / file, value)); }
  // For content that writePropertyList would not produce, such as XML cut off in the middle.
  void putBytes(const std::string& file, const std::string& bytes) {
    std::ofstream(dir_ / file, std::ios::binary) << bytes;
  }

  testsupport::TempDir dir_;
};

// The tag shows which file a result came from when two names compete, as "Both" and "Both.plist"
// do.
Value table(const char* tag) { return Value(Value::Dictionary{{"tag", tag}}); }

}  // namespace

TEST_F(BundleDictionaryTest, ReadsDictionariesByNameTypeAndFullName) {
  put("Transposition.plist", table("transposition"));
  put("KOVDrumLite.aupreset", table("drums"));
  put("Chords", table("bare"));
  put("Both.plist", table("plist"));
  put("Both", table("bare"));

  EXPECT_EQ(KOVAudioEngineDictionary::dictionaryWithNameAndType("Transposition", "plist"), table("transposition"));
  EXPECT_EQ(KOVAudioEngineDictionary::dictionaryWithPath("KOVDrumLite.aupreset"), table("drums"));
  // The full-name lookup adds no extension, and the typed one does not accept a file of another
  // type.
  EXPECT_TRUE(KOVAudioEngineDictionary::dictionaryWithPath("KOVDrumLite").isNull());
  EXPECT_TRUE(KOVAudioEngineDictionary::dictionaryWithNameAndType("KOVDrumLite", "plist").isNull());

  EXPECT_EQ(KOVAudioEngineDictionary::dictionaryWithPlistName("Transposition"), table("transposition"));
  // Without a "plist" resource the name is tried as the full file name.
  EXPECT_EQ(KOVAudioEngineDictionary::dictionaryWithPlistName("KOVDrumLite.aupreset"), table("drums"));
  EXPECT_EQ(KOVAudioEngineDictionary::dictionaryWithPlistName("Chords"), table("bare"));
  // The "plist" resource comes first.
  EXPECT_EQ(KOVAudioEngineDictionary::dictionaryWithPlistName("Both"), table("plist"));
  EXPECT_TRUE(KOVAudioEngineDictionary::dictionaryWithPlistName("Missing").isNull());
}

TEST_F(BundleDictionaryTest, AnythingButADictionaryIsNothingAndStaysQuiet) {
  // A valid property list with an array as its root: it parses, so the type of the root has to
  // rule it out.
  put("List.plist", Value::Array{1, 2});
  putBytes("Broken.plist", "<plist><dict><key>a</key>");
  putBytes("Empty.plist", "");
  // A damaged "plist" resource falls through to the full name, which is
  // missing here.
  testing::internal::CaptureStderr();
  for (const char* name : {"List", "Broken", "Empty"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(KOVAudioEngineDictionary::dictionaryWithPlistName(name).isNull());
    EXPECT_TRUE(KOVAudioEngineDictionary::dictionaryWithNameAndType(name, "plist").isNull());
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}
