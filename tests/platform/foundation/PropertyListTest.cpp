#include <gtest/gtest.h>
#include <plist/plist.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <cstring>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/PropertyList.h"
#include "support/ValuePrinter.h"
#include "testsupport/BinaryPropertyList.h"
#include "testsupport/Reproducers.h"
#include "testsupport/SharedObjectLists.h"
#include "testsupport/TempDir.h"

using plat::PropertyListFormat;
using plat::Value;
using testsupport::TempDir;

namespace {

// Steps taken through arrays, counted at the library's two ways of getting
// at an item: by index, the library walks from the first item to the one
// asked for (n + 1 steps), through the iterator it takes one. Both are the
// library's own, called through.
std::atomic<uint64_t> gArraySteps{0};

}  // namespace

extern "C" plist_t plist_array_get_item(plist_t node, uint32_t n) {
  static const auto library =
      reinterpret_cast<plist_t (*)(plist_t, uint32_t)>(dlsym(RTLD_NEXT, "plist_array_get_item"));
  gArraySteps += uint64_t{n} + 1;
  return library(node, n);
}

extern "C" void plist_array_next_item(plist_t node, plist_array_iter iter, plist_t* item) {
  static const auto library =
      reinterpret_cast<void (*)(plist_t, plist_array_iter, plist_t*)>(dlsym(RTLD_NEXT, "plist_array_next_item"));
  ++gArraySteps;
  library(node, iter, item);
}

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

using testsupport::bigEndian;
using testsupport::binaryList;
constexpr auto* ref = &testsupport::binaryRef;

// `depth` arrays each holding the next, the innermost empty.
std::string nestedBinary(uint32_t depth) {
  std::vector<std::string> objects;
  for (uint32_t i = 0; i + 1 < depth; ++i) objects.push_back("\xA1" + ref(i + 1));
  objects.push_back("\xA0");
  return binaryList(objects);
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

// Every caller shares one bound: a well-formed file one byte past it, a
// device without end, a pipe nobody writes and a directory are each refused
// unread, with the reason, at once; a file at the bound reads.
TEST(PropertyListTest, OnlyRegularFilesUpToTheLimitAreRead) {
  TempDir dir;
  const std::string head = "<plist><dict><key>a</key><string>";
  const std::string tail = "</string></dict></plist>";
  const auto sized = [&](const std::string& name, uintmax_t size) {
    const std::string path = dir / name;
    testsupport::writeFile(path, head + std::string(size - head.size() - tail.size(), 'x') + tail);
    return path;
  };
  const std::string fifo = dir / "fifo.plist";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    std::string path;
    const char* reason;  // nullptr: read
  } cases[] = {
      {sized("at.plist", plat::kMaxPropertyListBytes), nullptr},
      {sized("past.plist", plat::kMaxPropertyListBytes + 1), "larger than 8 MB"},
      {"/dev/zero", "not a regular file"},
      {fifo, "not a regular file"},
      {dir.path(), "not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::string reason;
    const Value read = plat::readPropertyList(c.path, &reason);
    if (c.reason == nullptr) {
      EXPECT_TRUE(read.isDictionary()) << reason;
      continue;
    }
    EXPECT_TRUE(read.isNull());
    EXPECT_EQ(reason, c.path + ": " + c.reason);
  }
}

TEST(PropertyListTest, NestingPastTheLimitIsRefusedInBothFormsBeforeParsing) {
  EXPECT_TRUE(plat::propertyListFromBytes(nestedXml(512)).isArray());
  EXPECT_TRUE(plat::propertyListFromBytes(nestedBinary(512)).isArray());
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"xml one past", nestedXml(513)},
      {"binary one past", nestedBinary(513)},
      // Deep enough to exhaust the stack of the parser (binary) or of its
      // freeing of the tree (XML).
      {"binary 100,000", nestedBinary(100'000)},
      {"xml 1,000,000", nestedXml(1'000'000)},
      {"xml dictionaries", "<plist>" + [] {
         std::string nested;
         for (int i = 0; i < 600; ++i) nested += "<dict><key>k</key>";
         nested += "<true/>";
         for (int i = 0; i < 600; ++i) nested += "</dict>";
         return nested;
       }() + "</plist>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string reason;
    EXPECT_TRUE(plat::propertyListFromBytes(c.bytes, &reason).isNull());
    EXPECT_NE(reason.find("nested deeper than 512 levels"), std::string::npos) << reason;
  }
}

TEST(PropertyListTest, XmlNestingCountsOnlyTheContainersTheParserSees) {
  std::string opens;
  for (int i = 0; i < 1000; ++i) opens += "<array>";
  std::string empties;
  for (int i = 0; i < 1000; ++i) empties += "<array/><dict/><array\t/>";
  const struct {
    const char* name;
    std::string xml;
    size_t items;
  } reads[] = {
      {"empty containers", "<plist><array>" + empties + "</array></plist>", 3000},
      {"in a comment", "<plist><array><!-- " + opens + " --><true/></array></plist>", 1},
      {"in a CDATA section", "<plist><array><string><![CDATA[" + opens + "]]></string></array></plist>", 1},
      {"in a processing instruction", "<?zelvo " + opens + "?><plist><array><true/></array></plist>", 1},
      {"in a document type", "<!DOCTYPE plist [ <!ENTITY e \"" + opens + "\"> ]><plist><array><true/></array></plist>",
       1},
      {"in a quoted attribute", "<plist><array note=\"" + opens + "\"><true/></array></plist>", 1},
  };
  for (const auto& c : reads) {
    SCOPED_TRACE(c.name);
    std::string reason;
    const Value read = plat::propertyListFromBytes(c.xml, &reason);
    EXPECT_TRUE(read.isArray()) << reason;
    EXPECT_EQ(read.size(), c.items);
  }
  // Left open, a construct could hide containers the parser would read.
  for (const std::string& xml : std::vector<std::string>{"<plist><array><!-- " + opens + "</array></plist>",
                                 "<plist><array><string><![CDATA[" + opens + "</string></array></plist>",
                                 "<plist><array><true/></array></plist><array"}) {
    std::string reason;
    EXPECT_TRUE(plat::propertyListFromBytes(xml, &reason).isNull());
    EXPECT_NE(reason.find("left open"), std::string::npos) << reason;
  }
}

TEST(PropertyListTest, KeyHoldingNulIsRefusedByTheReader) {
  // A dictionary whose one key is the UTF-16 string "\u0000": the parser
  // itself aborts on handing such a key out.
  const std::string fixture = std::string(ZELVO_FIXTURES_DIR) + "/property_list/utf16-nul-key.bplist";
  std::string reason;
  EXPECT_TRUE(plat::readPropertyList(fixture, &reason).isNull());
  EXPECT_NE(reason.find(fixture), std::string::npos) << reason;
  EXPECT_NE(reason.find("key"), std::string::npos) << reason;

  const std::string value = "\x09";
  for (const std::string& key : {std::string("\x62\x00\x41\x00\x00", 5), std::string("\x52\x61\x00", 3),
                                 std::string("\x10\x05", 2), std::string("\xA0")}) {
    const std::string bytes = binaryList({"\xD1" + ref(1) + ref(2), key, value});
    EXPECT_TRUE(plat::propertyListFromBytes(bytes, &reason).isNull());
    EXPECT_NE(reason.find("key"), std::string::npos) << reason;
  }
  // Keys in both encodings otherwise read.
  const Value read = plat::propertyListFromBytes(
      binaryList({"\xD2" + ref(1) + ref(2) + ref(3) + ref(3), "\x51z", std::string("\x61\x00\xE9", 3), value}));
  EXPECT_EQ(read, Value(Value::Dictionary{{"z", true}, {"\xC3\xA9", true}}));
}

// A string that is not UTF-8 reads from XML but never survives a binary
// write, so a stored copy (an archive, a cached table) would be lost: such a
// list is refused when read. Well-formed text of every length reads and
// goes through the binary form unchanged.
TEST(PropertyListTest, TextThatIsNotUtf8IsRefusedAndUtf8SurvivesBothForms) {
  struct Case {
    std::string text;
    bool utf8;
  };
  const Case cases[] = {
      {"\xD8 \xFF", false},         // stray lead and a byte no form uses
      {"\xC0\x80", false},          // overlong NUL
      {"\xED\xA0\x80", false},     // a surrogate
      {"\xF4\x90\x80\x80", false}, // past U+10FFFF
      {"\xE2\x82", false},          // cut short at the end
      {"caf\xC3\xA9 \xE2\x99\xAA \xF0\x9F\x8E\xB5", true},
  };
  for (const Case& c : cases) {
    for (const bool inKey : {false, true}) {
      const std::string body = inKey ? "<dict><key>" + c.text + "</key><string>x</string></dict>"
                                     : "<string>" + c.text + "</string>";
      const std::string xml = "<?xml version=\"1.0\"?>\n<plist version=\"1.0\">" + body + "</plist>\n";
      std::string reason;
      const Value read = plat::propertyListFromBytes(xml, &reason);
      SCOPED_TRACE(testing::PrintToString(c.text) + (inKey ? " as a key" : " as a string"));
      if (!c.utf8) {
        EXPECT_TRUE(read.isNull());
        EXPECT_EQ(reason, "a string is not valid UTF-8");
        // Nor is such text written: the file could not be read back.
        const Value value = inKey ? Value(Value::Dictionary{{c.text, "x"}}) : Value(c.text);
        for (const auto format : {PropertyListFormat::Xml, PropertyListFormat::Binary}) {
          std::string why;
          EXPECT_TRUE(plat::propertyListBytes(value, format, &why).empty());
          EXPECT_EQ(why, "the value cannot be read back: a string is not valid UTF-8");
        }
        continue;
      }
      ASSERT_FALSE(read.isNull()) << reason;
      const std::string binary = plat::propertyListBytes(read, PropertyListFormat::Binary);
      EXPECT_EQ(plat::propertyListFromBytes(binary), read);
    }
  }
}

namespace {

// A binary list holding one date given as its raw double.
std::string binaryDate(double seconds) {
  std::string bytes = "bplist00\x33";
  uint64_t bits = 0;
  std::memcpy(&bits, &seconds, sizeof bits);
  for (int shift = 56; shift >= 0; shift -= 8) bytes.push_back(static_cast<char>(bits >> shift));
  bytes.push_back(8);                       // the offset table: object 0 at byte 8
  bytes.append(6, '\0');
  bytes.append("\x01\x01", 2);             // offset and reference widths
  const uint64_t trailer[] = {1, 0, 17};  // objects, top object, table offset
  for (uint64_t field : trailer) {
    for (int shift = 56; shift >= 0; shift -= 8) bytes.push_back(static_cast<char>(field >> shift));
  }
  return bytes;
}

}  // namespace

// Whatever date a file holds, what reads must write again: a settings file
// holding one the writer refused would lose every later change.
TEST(PropertyListTest, EveryDateThatReadsWritesAgain) {
  const double dates[] = {-2147483648.5, -2147483648.0, 2147483647.5, -3e9,
                          std::numeric_limits<double>::infinity(), std::nan("")};
  for (double seconds : dates) {
    SCOPED_TRACE(seconds);
    const Value read = plat::propertyListFromBytes(binaryDate(seconds));
    if (read.isNull()) continue;
    for (auto format : {PropertyListFormat::Xml, PropertyListFormat::Binary}) {
      std::string reason;
      const std::string bytes = plat::propertyListBytes(read, format, &reason);
      ASSERT_FALSE(bytes.empty()) << reason;
      EXPECT_FALSE(plat::propertyListFromBytes(bytes).isNull());
    }
  }
}

TEST(PropertyListTest, DamagedBinaryStructureIsRefusedBeforeParsing) {
  std::string doubling;
  {
    // Forty arrays each holding the next twice: 2^40 nodes once expanded.
    std::vector<std::string> objects;
    for (uint32_t i = 0; i < 40; ++i) objects.push_back("\xA2" + ref(i + 1) + ref(i + 1));
    objects.push_back("\xA0");
    doubling = binaryList(objects);
  }
  std::string rootPastObjects = binaryList({"\xA0"});
  rootPastObjects[rootPastObjects.size() - 9] = 1;
  std::string moreObjectsThanTheTable = binaryList({"\xA0"});
  moreObjectsThanTheTable[moreObjectsThanTheTable.size() - 17] = 2;
  std::string nineByteReferences = binaryList({"\xA0"});
  nineByteReferences[nineByteReferences.size() - 25] = 9;
  std::string offsetIntoTheTable = binaryList({"\xA1" + ref(1), "\x09"});
  offsetIntoTheTable[offsetIntoTheTable.size() - 33] = static_cast<char>(offsetIntoTheTable.size() - 40);
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"array holding itself", binaryList({"\xA1" + ref(0)})},
      {"dictionary holding itself", binaryList({"\xD1" + ref(1) + ref(0), "\x51k"})},
      {"two arrays holding each other", binaryList({"\xA1" + ref(1), "\xA1" + ref(0)})},
      {"doubling shared arrays", doubling},
      {"reference past the objects", binaryList({"\xA1" + ref(2), "\x09"})},
      {"offset into the table", offsetIntoTheTable},
      {"string into the table", binaryList({"\x5F\x10\x40" "ab"})},
      {"count past 64 bits", binaryList({"\xAF\x13" + std::string(8, '\xFF')})},
      {"count of odd width", binaryList({"\x4F\x14" + std::string(16, '\x00')})},
      {"unknown marker", binaryList({"\xA1" + ref(1), "\x70"})},
      {"null", binaryList({"\xA1" + ref(1), std::string(1, '\x00')})},
      {"integer of 32 bytes", binaryList({"\x15" + std::string(32, '\x01')})},
      {"root past the objects", rootPastObjects},
      {"more objects than the table holds", moreObjectsThanTheTable},
      {"nine-byte references", nineByteReferences},
      {"trailer only", "bplist00" + std::string(34, '\x00')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string reason;
    EXPECT_TRUE(plat::propertyListFromBytes(c.bytes, &reason).isNull());
    EXPECT_FALSE(reason.empty());
  }
}

TEST(PropertyListTest, SharedObjectsReadAsCopies) {
  // One string and one array under many references, as writers share
  // equal values.
  const Value read = plat::propertyListFromBytes(
      binaryList({"\xD3" + ref(1) + ref(2) + ref(3) + ref(4) + ref(4) + ref(5), "\x51" "a", "\x51" "b", "\x51" "c",
                  "\x54" "same", "\xA3" + ref(4) + ref(4) + ref(4)}));
  EXPECT_EQ(read, Value(Value::Dictionary{{"a", "same"}, {"b", "same"}, {"c", Value::Array{"same", "same", "same"}}}));
  // The library's own writer shares equal values too, and past 65,536
  // bytes uses three-byte offsets.
  Value::Array items(1000, Value(Value::Dictionary{{"Name", "Equal"}, {"Temp", Value::Array(12, 0.5)}}));
  for (int64_t i = 0; i < 20'000; ++i) items.emplace_back(i * 1000);
  const Value big(std::move(items));
  const std::string bytes = plat::propertyListBytes(big, PropertyListFormat::Binary);
  ASSERT_GT(bytes.size(), 65'536u);
  EXPECT_TRUE(plat::propertyListFromBytes(bytes) == big);
}

// A settings file or a delivered preset list may hold a long array:
// 262,144 numbers, well within the 8 MB file cap, are read in steps that
// grow with the items, not with their square (asked for by index, each item
// was walked to from the first, and a start stalled for minutes).
TEST(PropertyListTest, ALongArrayIsReadInStepsThatGrowWithItsLength) {
  constexpr uint32_t kItems = 262'144;
  // {"numbers": [0, 7, 14, ...]}: the dictionary, its key, the array, then
  // the numbers, each a four-byte integer.
  std::vector<std::string> objects{"\xD1" + ref(1) + ref(2), "\x57numbers"};
  std::string array = "\xAF\x12";
  bigEndian(&array, kItems, 4);
  for (uint32_t i = 0; i < kItems; ++i) array += ref(3 + i);
  objects.push_back(std::move(array));
  for (uint32_t i = 0; i < kItems; ++i) {
    std::string number = "\x12";
    bigEndian(&number, uint64_t{i} * 7, 4);
    objects.push_back(std::move(number));
  }
  const std::string bytes = binaryList(objects);
  ASSERT_LE(bytes.size(), plat::kMaxPropertyListBytes);
  TempDir dir;
  const std::string path = dir / "long.plist";
  testsupport::writeFile(path, bytes);

  const uint64_t before = gArraySteps.load();
  std::string reason;
  const Value read = plat::readPropertyList(path, &reason);
  const uint64_t steps = gArraySteps.load() - before;
  ASSERT_TRUE(read.isDictionary()) << reason;
  const Value& numbers = read["numbers"];
  ASSERT_EQ(numbers.size(), kItems);
  for (uint32_t i = 0; i < kItems; i += 4099) EXPECT_EQ(numbers[i], Value(int64_t{i} * 7)) << i;
  EXPECT_EQ(numbers[kItems - 1], Value(int64_t{kItems - 1} * 7));
  // The tree is checked, then converted: each walk takes a step per item.
  EXPECT_GE(steps, uint64_t{kItems});
  EXPECT_LE(steps, uint64_t{4} * kItems);
}

// Sharing lets a small file spell a huge tree, which the parser copies out
// at every reference: every object counts once, whatever the file's size,
// and what the copies add is held to a fixed budget. A data blob no longer
// buys room for copies, and lists that share what writers share still read.
TEST(PropertyListTest, SharedObjectsAddNoMoreThanTheirBudgetWhateverTheFilesSize) {
  const std::string expands = "shared objects expand past 262144 copied nodes or 8 MB of copied text and data";
  // One MB of data under `references` references: every one but the first a copy.
  const auto sharedData = [](uint32_t references) {
    std::string data = "\x4F\x12";
    bigEndian(&data, 1 << 20, 4);
    data.append(1 << 20, 'd');
    std::string array = "\xAF\x10";
    array.push_back(static_cast<char>(references));
    for (uint32_t i = 0; i < references; ++i) array += ref(1);
    return binaryList({array, data});
  };
  const struct {
    const char* name;
    std::string bytes;
  } refused[] = {
      {"arrays doubling 18 deep", testsupport::sharedArraysList(18, 16)},
      {"arrays doubling 23 deep beside 1.1 MB of data", testsupport::sharedArraysList(23, 1'100'000)},
      {"arrays doubling 25 deep beside 8 MB of data", testsupport::sharedArraysList(25, 8'000'000)},
      {"1 MB of data nine times copied", sharedData(10)},
      {"the fuzz reproducer",
       testsupport::readFile(testsupport::reproducer("property_list", "doubling-shared-arrays-cut.bplist"))},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    std::string reason;
    EXPECT_TRUE(plat::propertyListFromBytes(c.bytes, &reason).isNull());
    EXPECT_EQ(reason, expands);
  }
  // Within the budgets: 131,071 nodes from 17 arrays, and 8 MB copied.
  const Value doubling = plat::propertyListFromBytes(testsupport::sharedArraysList(16, 16));
  ASSERT_TRUE(doubling.isDictionary());
  size_t depth = 0;
  for (const Value* v = &doubling["bomb"]; v->isArray(); v = &(*v)[1]) ++depth;
  EXPECT_EQ(depth, 16u);
  const Value data = plat::propertyListFromBytes(sharedData(9));
  ASSERT_EQ(data.size(), 9u);
  EXPECT_EQ(data[8].dataValue().size(), size_t{1} << 20);
}

// The XML parser files dictionary keys in a hash table of fixed size, which
// made wide dictionaries slow as the square of their keys; they are read as
// marked arrays instead, with the parser's own meaning kept: a later key
// replaces an earlier one, a key in a value's place is a string, a key
// without a value at the end is dropped.
TEST(PropertyListTest, XmlDictionariesReadAsTheParserReadsThem) {
  const struct {
    const char* xml;
    Value read;
  } reads[] = {
      {"<dict><key>a</key><integer>1</integer><key>a</key><integer>2</integer></dict>", Value::Dictionary{{"a", 2}}},
      {"<dict><key>a</key><key>b</key></dict>", Value::Dictionary{{"a", "b"}}},
      {"<dict><key>a</key><true/><key>b</key></dict>", Value::Dictionary{{"a", true}}},
      {"<array><key>k</key><dict/><dict></dict><array/></array>",
       Value::Array{"k", Value::Dictionary{}, Value::Dictionary{}, Value::Array{}}},
      {"<dict>\n\t<key>z &amp; &#x41;</key>\n\t<array><dict><key>in</key><false/></dict></array>\n"
       "<key>a</key><string>&lt;x&gt;</string></dict>",
       Value::Dictionary{{"z & A", Value::Array{Value::Dictionary{{"in", false}}}}, {"a", "<x>"}}},
  };
  for (const auto& c : reads) {
    SCOPED_TRACE(c.xml);
    std::string reason;
    EXPECT_EQ(plat::propertyListFromBytes(std::string("<plist version=\"1.0\">") + c.xml + "</plist>", &reason),
              c.read)
        << reason;
  }
  for (const char* xml : {"<dict><string>a</string><true/></dict>", "<dict><key>a</key><true/></array>",
                          "<dict><key>a<true/></key><true/></dict>", "<dict><key/><true/></dict>",
                          "<array><string>a<true/></string></array>"}) {
    SCOPED_TRACE(xml);
    std::string reason;
    EXPECT_TRUE(plat::propertyListFromBytes(std::string("<plist>") + xml + "</plist>", &reason).isNull());
    EXPECT_FALSE(reason.empty());
  }
  // A wide dictionary reads whole, its keys in any order.
  Value::Dictionary wide;
  for (int i = 0; i < 20'000; ++i) wide.emplace("k" + std::to_string((i * 7919) % 20'000), i);
  const std::string bytes = plat::propertyListBytes(Value(wide), PropertyListFormat::Xml);
  EXPECT_EQ(plat::propertyListFromBytes(bytes), Value(wide));
}

// What the writer stores its reader must take: a list that writes out past
// the reader's cap is not written, and the file it would replace stays.
// Past the cap by its header alone, by its escapes, by its indentation.
TEST(PropertyListTest, NothingIsWrittenThatTheReaderWouldRefuse) {
  TempDir dir;
  const std::string path = dir / "settings.plist";
  const size_t cap = plat::kMaxPropertyListBytes;
  const Value nearTheCap(Value::Dictionary{{"text", std::string(cap - 400, 'x')}});
  ASSERT_TRUE(plat::writePropertyList(path, nearTheCap));
  const std::string before = testsupport::readFile(path);
  ASSERT_GT(before.size(), cap - 400);
  EXPECT_EQ(plat::readPropertyList(path), nearTheCap);
  const struct {
    const char* name;
    Value value;
  } refused[] = {
      {"text up to the cap", Value::Dictionary{{"text", std::string(cap - 20, 'x')}}},
      {"a quarter of it in '>'", Value::Dictionary{{"text", std::string(cap / 4 + 1, '>')}}},
      {"300,000 keys", [] {
         Value::Dictionary wide;
         for (int i = 0; i < 300'000; ++i) wide.emplace("k" + std::to_string(i), true);
         return Value(std::move(wide));
       }()},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    std::string reason;
    EXPECT_FALSE(plat::writePropertyList(path, c.value, &reason));
    EXPECT_EQ(reason, path + ": written out past the 8 MB a reader takes");
    EXPECT_TRUE(testsupport::readFile(path) == before);
  }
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
