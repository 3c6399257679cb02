#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/PropertyList.h"
#include "support/ValuePrinter.h"
#include "testsupport/TempDir.h"

using plat::PropertyListFormat;
using plat::Value;
using testsupport::TempDir;

namespace {

Value::Date dateFromMicros(int64_t microsSince1970) {
  return Value::Date(std::chrono::duration_cast<Value::Date::duration>(std::chrono::microseconds(microsSince1970)));
}

// Every kind of value a property list carries, including the awkward ones:
// negative and 64-bit integers, dates before 2001, UTF-8 and markup
// characters, empty containers and data. XML keeps dates to the second.
Value sample(bool subSecondDates = false) {
  const int64_t fraction = subSecondDates ? 250'000 : 0;
  return Value(Value::Dictionary{
      {"flag", true},
      {"off", false},
      {"negative", -10851},
      {"big", int64_t{1} << 40},
      {"min", INT64_MIN},
      {"real", 440.125},
      {"text", "Zelvo \xe2\x99\xaf <&> \"quoted\""},
      {"empty", ""},
      {"bytes", Value::Data{0, 1, 2, 0xfe, 0xff}},
      {"noBytes", Value::Data{}},
      {"date", dateFromMicros(1'393'675'200'000'000 + fraction)},
      {"oldDate", dateFromMicros(-2'000'000 - fraction)},
      {"list", Value::Array{1, "two", 3.5, Value::Array{}, Value::Dictionary{}}},
      {"nested", Value::Dictionary{{"Name", "Equal"}, {"Temp", Value::Array{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}}},
  });
}

// `depth` arrays each holding the next, the innermost empty.
std::string nestedXml(int depth) {
  std::string xml = "<plist>";
  for (int i = 0; i < depth; ++i) xml += "<array>";
  for (int i = 0; i < depth; ++i) xml += "</array>";
  return xml + "</plist>";
}

std::string nestedBinary(uint32_t depth) {
  const auto bigEndian = [](std::string* out, uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out->push_back(char(v >> (8 * i)));
  };
  std::string out = "bplist00";
  std::vector<uint64_t> offsets;
  for (uint32_t i = 0; i < depth; ++i) {
    offsets.push_back(out.size());
    if (i + 1 == depth) {
      out.push_back('\xA0');  // an empty array
    } else {
      out.push_back('\xA1');  // an array of one, referring to the next object
      bigEndian(&out, i + 1, 4);
    }
  }
  const uint64_t tableOffset = out.size();
  for (uint64_t offset : offsets) bigEndian(&out, offset, 4);
  out.append(6, '\0');
  out.push_back(4);  // offset size
  out.push_back(4);  // reference size
  bigEndian(&out, depth, 8);
  bigEndian(&out, 0, 8);  // the root
  bigEndian(&out, tableOffset, 8);
  return out;
}

}  // namespace

TEST(PropertyListTest, XmlFileRoundTripsEveryType) {
  TempDir dir;
  const std::string path = dir / "sample.plist";
  ASSERT_TRUE(plat::writePropertyList(path, sample()));
  EXPECT_NE(testsupport::readFile(path).find("<plist"), std::string::npos);
  EXPECT_EQ(plat::readPropertyList(path), sample());
  // Roots other than a dictionary are property lists too.
  ASSERT_TRUE(plat::writePropertyList(path, Value::Array{"a", 1}));
  EXPECT_EQ(plat::readPropertyList(path), Value(Value::Array{"a", 1}));
}

TEST(PropertyListTest, BinaryRoundTripsEveryType) {
  const std::string bytes = plat::propertyListBytes(sample(true), PropertyListFormat::Binary);
  ASSERT_EQ(bytes.rfind("bplist00", 0), 0u);
  EXPECT_EQ(plat::propertyListFromBytes(bytes), sample(true));
}

TEST(PropertyListTest, ReadsABinaryFileMadeByTheLibrary) {
  plist_t root = plist_new_dict();
  plist_dict_set_item(root, "cA4", plist_new_real(442.0));
  plist_dict_set_item(root, "cWave", plist_new_uint(2));
  plist_t tiles = plist_new_dict();
  plist_dict_set_item(tiles, "sec", plist_new_uint(0));
  plist_dict_set_item(tiles, "row", plist_new_uint(3));
  plist_dict_set_item(root, "cTiles", tiles);
  plist_dict_set_item(root, "stamp", plist_new_date(0, 500000));
  char* bytes = nullptr;
  uint32_t length = 0;
  plist_to_bin(root, &bytes, &length);
  plist_free(root);
  TempDir dir;
  testsupport::writeFile(dir / "made.plist", std::string_view(bytes, length));
  plist_to_bin_free(bytes);

  const Value read = plat::readPropertyList(dir / "made.plist");
  EXPECT_EQ(read["cA4"], Value(442.0));
  EXPECT_EQ(read["cWave"], Value(2));
  EXPECT_EQ(read["cTiles"]["row"].integerValue(), 3);
  // 2001-01-01T00:00:00.5Z
  EXPECT_EQ(read["stamp"].dateValue(), dateFromMicros(978'307'200'500'000));
}

TEST(PropertyListTest, ModestNestingReads) {
  EXPECT_TRUE(plat::propertyListFromBytes(nestedXml(100)).isArray());
  EXPECT_TRUE(plat::propertyListFromBytes(nestedBinary(100)).isArray());
}

TEST(PropertyListTest, MissingOrDamagedFilesReadAsNullWithAReason) {
  const std::string validXml = plat::propertyListBytes(sample(), PropertyListFormat::Xml);
  const std::string validBinary = plat::propertyListBytes(sample(), PropertyListFormat::Binary);
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"text", "just some words"},
      {"truncated xml", validXml.substr(0, validXml.size() / 2)},
      {"truncated binary", validBinary.substr(0, validBinary.size() - 20)},
      {"binary header only", "bplist00"},
      {"binary garbage", "bplist00" + std::string(64, '\xff')},
      {"unbalanced", "<plist><dict><key>a</key><string>b</dict></plist>"},
      // Deep enough to exhaust the stack of a reader that recursed.
      {"deep xml", nestedXml(50000)},
      {"deep binary", nestedBinary(5000)},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / "damaged.plist";
    testsupport::writeFile(path, c.bytes);
    std::string reason;
    EXPECT_TRUE(plat::readPropertyList(path, &reason).isNull());
    EXPECT_NE(reason.find(path), std::string::npos) << reason;
  }

  std::string reason;
  EXPECT_TRUE(plat::readPropertyList(dir / "missing.plist", &reason).isNull());
  EXPECT_NE(reason.find("missing.plist"), std::string::npos);

  // Without a place for the reason it goes to stderr.
  testing::internal::CaptureStderr();
  EXPECT_TRUE(plat::readPropertyList(dir / "missing.plist").isNull());
  EXPECT_NE(testing::internal::GetCapturedStderr().find("missing.plist"), std::string::npos);
}

TEST(PropertyListTest, WriteReplacesAtomicallyAndAFailedWriteKeepsTheOldFile) {
  TempDir dir;
  const std::string path = dir / "table.plist";
  ASSERT_TRUE(plat::writePropertyList(path, Value::Dictionary{{"version", 1}}));
  ASSERT_TRUE(plat::writePropertyList(path, Value::Dictionary{{"version", 2}}));
  EXPECT_EQ(plat::readPropertyList(path)["version"].integerValue(), 2);

  // A null has no property-list form: nothing is written.
  std::string reason;
  EXPECT_FALSE(plat::writePropertyList(path, Value::Dictionary{{"version", 3}, {"hole", nullptr}}, &reason));
  EXPECT_FALSE(reason.empty());
  EXPECT_EQ(plat::readPropertyList(path)["version"].integerValue(), 2);

  EXPECT_FALSE(plat::writePropertyList(dir / "no/such/dir/x.plist", Value::Dictionary{}, &reason));
  EXPECT_NE(reason.find("x.plist"), std::string::npos);

  // No temporary file is left behind.
  size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++files;
  EXPECT_EQ(files, 1u);
}
