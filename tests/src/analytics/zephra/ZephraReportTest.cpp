/*
 * Checks the binary report format, from single encoded fields up to a whole report with two
 * session blocks. The field tests compare appended bytes with literal ones, or read them back
 * through bounds-checked getters. The report tests go the full way: session blocks are encoded
 * first, a header is filled in, the writer joins both, and a forward-only reader takes the result
 * apart. Reads must therefore follow the written order and widths exactly, since one wrong read
 * shifts those after it. The clock is set by hand and one property tracker is shared by the blocks
 * and the report, so the order of the setup decides the expected times and flags.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <bit>
#include <cstring>

#include "support/ZephraBytes.h"
#include "support/ZephraFieldReader.h"
#include "support/ZephraFixture.h"
#include "analytics/zephra/ZephraException.h"
#include "analytics/zephra/ZephraProtocolData.h"
#include "analytics/zephra/ZephraReportWriter.h"
#include "analytics/zephra/ZephraSession.h"

namespace {

using Data = plat::Value::Data;
using P = ZephraProtocolData;
using zephratest::at;
using zephratest::kNow;

using zephratest::bytes;

using Reader = zephratest::FieldReader;

// Tracks only the model: new the first time, unchanged after.
class TrackModel : public ZephraTrackedProperties {
 public:
  // Returns 0 for a key that is not tracked, 1 for a changed value and 2 for an unchanged one. For
  // the model, "x86_64" gives 1, the same text again gives 2, and a different text gives 1 once
  // more.
  uint8_t updateIfTrackedAndChangedPropertyValue(const std::string& value, const std::string& key) override {
    if (key != "device.model.1") return 0;
    // The comparison has to come before the assignment; afterwards the two values would be equal
    // and the answer would be 2 each time.
    const bool changed = last_ != value;
    last_ = value;
    return changed ? 1 : 2;
  }

 private:
  // Starts empty, so an empty first value would count as unchanged rather than new.
  std::string last_;
};

// Gives the writer a fresh buffer, so a case sees the bytes of its own field and nothing before
// them. The parameter is a plain function pointer, so the lambdas passed in cannot capture
// anything.
Data encode(void (*write)(Data&)) {
  Data data;
  write(data);
  return data;
}

// Numbers are written high byte first, and strings carry a 16-bit length counted in bytes. An
// absent string is just the length 0. Times are whole milliseconds: 1.5 s is 1500, or 0x05DC, and
// 1999 microseconds drop to 1. Tiny, short and large data differ in the width of their length:
// one, two and four bytes.
TEST(ZephraProtocolDataTest, FieldEncodings) {
  const struct {
    const char* what;
    Data encoded;
    Data expected;
  } cases[] = {
      {"string abc", encode([](Data& d) { P::appendString("abc", d); }), {0x00, 0x03, 'a', 'b', 'c'}},
      {"absent string", encode([](Data& d) { P::appendString(std::string_view(), d); }), {0x00, 0x00}},
      {"ushort 29", encode([](Data& d) { P::appendUshort(29, d); }), {0x00, 0x1D}},
      {"ushort keeps the low 16 bits", encode([](Data& d) { P::appendUshort(0x12345, d); }), {0x23, 0x45}},
      {"timestamp 1.5 s", encode([](Data& d) { P::appendTimestamp(P::Date(std::chrono::milliseconds(1500)), d); }),
       {0, 0, 0, 0, 0, 0, 0x05, 0xDC}},
      {"timestamp truncates", encode([](Data& d) { P::appendTimestamp(P::Date(std::chrono::microseconds(1999)), d); }),
       {0, 0, 0, 0, 0, 0, 0, 0x01}},
      {"byte -1", encode([](Data& d) { P::appendByte(-1, d); }), {0xFF}},
      {"boolean", encode([](Data& d) { P::appendBoolean(true, d); }), {0x01}},
      {"int -2", encode([](Data& d) { P::appendInt(-2, d); }), {0xFF, 0xFF, 0xFF, 0xFE}},
      {"long", encode([](Data& d) { P::appendLong(0x0102030405060708, d); }), {1, 2, 3, 4, 5, 6, 7, 8}},
      {"float 1", encode([](Data& d) { P::appendFloat(1.0f, d); }), {0x3F, 0x80, 0, 0}},
      {"double 1", encode([](Data& d) { P::appendDouble(1.0, d); }), {0x3F, 0xF0, 0, 0, 0, 0, 0, 0}},
      {"non-ASCII counts bytes", encode([](Data& d) { P::appendString("\xC3\xA9\xE2\x82\xAC", d); }),
       {0x00, 0x05, 0xC3, 0xA9, 0xE2, 0x82, 0xAC}},
      {"tiny data", encode([](Data& d) { P::appendTinyData(Data{7, 8}, d); }), {0x02, 7, 8}},
      {"short data", encode([](Data& d) { P::appendShortData(Data{7}, d); }), {0x00, 0x01, 7}},
      {"large data", encode([](Data& d) { P::appendLargeData(Data{7}, d); }), {0, 0, 0, 1, 7}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.encoded, c.expected) << c.what;
}

// The limit of 255 counts UTF-16 units, not bytes. With 254 letters the pair would take units 255
// and 256, so it is dropped; with 253 it takes 254 and 255 and stays, while the "b" after it goes.
TEST(ZephraProtocolDataTest, LongTextsAreCutWithoutSplittingAPair) {
  const std::string pair = "\xF0\x9F\x8E\xB8";  // one character, two UTF-16 units
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {std::string(300, 'a'), std::string(255, 'a')},
      {std::string(255, 'a'), std::string(255, 'a')},
      {std::string(256, 'a'), std::string(255, 'a')},
      // The 255th unit is the first half of a pair: the pair goes whole.
      {std::string(254, 'a') + pair + "b", std::string(254, 'a')},
      {std::string(253, 'a') + pair + "b", std::string(253, 'a') + pair},
      // 254 units in all: short enough to stay whole.
      {std::string(252, 'a') + pair, std::string(252, 'a') + pair},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(P::limitStringLength(c.text), c.expected) << c.text.size();
    Data written;
    P::appendString(c.text, written);
    // Shows that appendString makes the same cut itself, and that the limit is not one of bytes:
    // 253 letters and the four-byte pair make 257 bytes, or 259 with the length in front.
    EXPECT_EQ(written.size(), 2 + c.expected.size());
  }
}

// 70000 bytes do not fit a 16-bit length, so both the length and the payload must stop at 65535.
// If the two disagreed, a reader would take left-over payload for the next field; the marker 0x5A
// differs from the filler 0xAB to make that visible.
TEST(ZephraProtocolDataTest, OverlongShortDataWritesNoMoreThanItsLength) {
  Data data;
  P::appendShortData(Data(70000, 0xAB), data);
  P::appendByte(0x5A, data);
  Reader reader(data);
  EXPECT_EQ(reader.shortData().size(), 65535u);
  EXPECT_EQ(reader.u8(), 0x5A);  // the next field is where the length says
  EXPECT_EQ(reader.index(), data.size());
}

// A read needs its full width inside the data: two bytes at index 3 would end at 5, as would four
// bytes at index 1, and there are only 4. Negative indexes and those far past the end are refused
// in the same way.
TEST(ZephraProtocolDataTest, ReadersRefuseToReadPastTheEnd) {
  const Data data{0xFF, 0xFE, 0x00, 0x01};
  EXPECT_EQ(P::getInt16FromData(data, 0), -2);
  EXPECT_EQ(P::getInt32FromData(data, 0), static_cast<int32_t>(0xFFFE0001));
  const struct {
    bool wide;
    int index;
    const char* reason;
  } cases[] = {
      {false, 3, "+[ZephraProtocolData getInt16FromData:atIndex:]: data len=4, ix=3"},
      {true, 1, "+[ZephraProtocolData getInt32FromData:atIndex:]: data len=4, ix=1"},
      {false, -1, "+[ZephraProtocolData getInt16FromData:atIndex:]: data len=4, ix=-1"},
      {true, 9, "+[ZephraProtocolData getInt32FromData:atIndex:]: data len=4, ix=9"},
  };
  for (const auto& c : cases) {
    try {
      // The value is discarded, as only the exception matters here. Its reason names the getter
      // used, the data length and the index asked for.
      c.wide ? P::getInt32FromData(data, c.index) : P::getInt16FromData(data, c.index);
      ADD_FAILURE() << "no exception at " << c.index;
    } catch (const ZephraException& e) {
      EXPECT_EQ(e.name(), "Malformed data");
      EXPECT_EQ(e.reason(), c.reason);
    }
  }
}

// The interval runs from the first time to the second in milliseconds, so swapping them turns the
// sign. Without a first time it is 0 rather than an error.
TEST(ZephraProtocolDataTest, TimeIntervals) {
  EXPECT_EQ(P::timeIntervalFrom(kNow, at(1.5)), 1500);
  EXPECT_EQ(P::timeIntervalFrom(at(1.5), kNow), -1500);
  EXPECT_EQ(P::timeIntervalFrom(std::nullopt, kNow), 0);
}

class ZephraReport : public zephratest::ZephraFixture {};

// Most values set here differ from their defaults, so that a field written in the wrong place or
// left out shows in the read-back. The second block keeps its defaults apart from version and
// start time, and covers the unset forms.
TEST_F(ZephraReport, TwoSessionBlocksReadBackFieldByField) {
  // Session one: a timed event that ended, one still open, two errors and a crash.
  ZephraSessionBlock first;
  first.appVersion = "3.1";
  first.startTime = kNow;
  first.sessionLength = 60000;
  first.totalPauseIntervalMillis = 250;
  // Only the battery is given; the block is expected to hold three parameters, with time zone and
  // locale added from their own fields.
  first.sessionParams = {{"device.battery", "57"}};
  first.locale = "de_AT";
  first.timeZone = "Europe/Vienna";
  first.networkStatus = 2;
  first.userID = "user";
  first.latitude = 48.2;
  first.longitude = 16.37;
  first.accuracy = 5.5f;
  first.pageViewCount = 3;
  first.gender = 1;
  first.birthDate = zephratest::Date(std::chrono::seconds(315532800));
  zephratest::Date evStart = at(1.5);
  // Events and errors take their time from this clock when they are made, so it must be set before
  // them. That gives the event offsets of 1500 ms and the error times of 1.5 s expected below.
  zephratest::setNow(evStart);
  auto timed = std::make_shared<ZephraEvent>("tune", true, plat::Value::Dictionary{{"note", plat::Value("A")}});
  timed->setEnded(at(4.0));
  auto open = std::make_shared<ZephraEvent>("open", true);
  first.eventLog = {timed, open};
  first.eventCounts = {{"open", 1}, {"tune", 1}};
  first.eventLogComplete = false;
  first.errors = {ZephraError::errorWithString("e1", "m1", "nil", 2, Data()),
                  ZephraError::errorWithString("e2", std::nullopt, "x: y", 1, Data{9, 9})};
  // The total is separate from the list: 5 were counted and two are listed. The crash adds one to
  // each, so 6 and 3 are read back.
  first.totalErrorCount = 5;
  first.crashReportData = Data{1, 2, 3};

  ZephraSessionBlock second;
  second.appVersion = "3.2";
  second.startTime = at(100);

  // The clock moves on before the blocks are encoded because the crash entry is stamped at
  // encoding time, which is why it alone is expected at 200 s.
  zephratest::setNow(at(200));
  TrackModel tracked;
  const std::vector<Data> blocks{ZephraReportWriter::sessionBlockData(first, tracked),
                                 ZephraReportWriter::sessionBlockData(second, tracked)};
  ZephraReportHeader header;
  header.isIPad = true;
  header.reportTime = at(200);
  header.apiKey = "KEY";
  header.appVersion = "3.2";
  header.vendorIdentifier = "VENDOR";
  header.hardwareIdentifier = Data(20, 0x11);
  header.sentReportSuccessful = true;
  header.initialTimestamp = kNow;
  header.sessionStart = at(100);
  header.deviceProperties = ZephraReportWriter::deviceProperties();
  header.launchOptions = {{"url", plat::Value(plat::Value::Array{plat::Value("zel://a"), plat::Value(7)})}};
  header.originSets = {plat::Value(plat::Value::Dictionary{
      {"originName", plat::Value("store")},
      {"parameters", plat::Value(plat::Value::Dictionary{{"zephraOriginVersion", plat::Value("2")}})}})};
  header.cookies = {{bytes("ck"), bytes("cv")}};
  const Data report = ZephraReportWriter::reportData(header, blocks, tracked);

  Reader r(report);
  EXPECT_EQ(r.u16(), 29);
  EXPECT_EQ(r.u16(), 4);
  EXPECT_EQ(r.u16(), 1);
  EXPECT_EQ(r.i64(), 0);
  EXPECT_EQ(r.u16(), 0);
  // The device kind: 8 with isIPad set, where the default header in the last test gives 2.
  EXPECT_EQ(r.u16(), 8);
  EXPECT_EQ(r.u16(), 136);
  EXPECT_EQ(r.timestamp(), at(200));
  EXPECT_EQ(r.string(), "KEY");
  EXPECT_EQ(r.string(), "3.2");
  EXPECT_EQ(r.u16(), 2);  // vendor and hardware identifiers
  // An identifier is a type number followed by its length-prefixed value, here 6 for the vendor
  // and 4 for the hardware one.
  EXPECT_EQ(r.u16(), 6);
  EXPECT_EQ(r.string(), "VENDOR");
  EXPECT_EQ(r.u16(), 4);
  EXPECT_EQ(r.shortData(), Data(20, 0x11));
  EXPECT_EQ(r.u8(), 0);
  EXPECT_EQ(r.u8(), 1);
  EXPECT_EQ(r.u8(), 1);
  EXPECT_EQ(r.timestamp(), kNow);
  EXPECT_EQ(r.timestamp(), at(100));
  EXPECT_EQ(r.u16(), 5);
  const char* keys[] = {"device.model.1", "device.os.version", "device.arch", "scr.width", "scr.height"};
  for (const char* key : keys) {
    EXPECT_EQ(r.string(), key);
    const std::string value = r.string();
    // Model and architecture are compared with a fixed value; the other values are read only to
    // reach the flag behind them.
    if (std::strcmp(key, "device.arch") == 0 || std::strcmp(key, "device.model.1") == 0) {
      EXPECT_EQ(value, "x86_64");
    }
    // This is the tracker's answer. The model gets 1 because the session blocks, encoded earlier
    // with the same tracker, did not present it; had they done so, this would be 2.
    EXPECT_EQ(r.u8(), std::strcmp(key, "device.model.1") == 0 ? 1 : 0) << key;
  }
  EXPECT_EQ(r.u16(), 0);
  EXPECT_EQ(r.u8(), 0);
  EXPECT_EQ(r.u16(), 1);
  EXPECT_EQ(r.string(), "url");
  // An array option is written as a count and its items, with the number 7 turned into text.
  EXPECT_EQ(r.u16(), 2);
  EXPECT_EQ(r.string(), "zel://a");
  EXPECT_EQ(r.string(), "7");
  EXPECT_EQ(r.u16(), 1);
  EXPECT_EQ(r.string(), "store");
  EXPECT_EQ(r.u16(), 1);
  EXPECT_EQ(r.string(), "zephraOriginVersion");
  EXPECT_EQ(r.string(), "2");
  EXPECT_EQ(r.u16(), 2);  // session blocks

  // First block.
  EXPECT_EQ(r.u16(), 2);
  EXPECT_EQ(r.string(), "3.1");
  EXPECT_EQ(r.timestamp(), kNow);
  EXPECT_EQ(r.i64(), 60000);
  EXPECT_EQ(r.i64(), 250);
  // The parameters come in key order, each with a tracker flag that is 0 because TrackModel
  // ignores these keys.
  EXPECT_EQ(r.u16(), 3);
  const std::pair<const char*, const char*> params[] = {
      {"default.timezone", "Europe/Vienna"}, {"device.battery", "57"}, {"device.locale", "de_AT"}};
  for (const auto& [key, value] : params) {
    EXPECT_EQ(r.string(), key);
    EXPECT_EQ(r.string(), value);
    EXPECT_EQ(r.u8(), 0);
  }
  EXPECT_EQ(r.string(), "de_AT");
  EXPECT_EQ(r.string(), "Europe/Vienna");
  EXPECT_EQ(r.u8(), 2);
  EXPECT_EQ(r.string(), "user");
  EXPECT_EQ(r.u8(), 1);
  EXPECT_EQ(r.f64(), 48.2);
  EXPECT_EQ(r.f64(), 16.37);
  EXPECT_EQ(r.f32(), 5.5f);
  EXPECT_EQ(r.u32(), 3u);
  EXPECT_EQ(r.u8(), 0);
  EXPECT_EQ(r.u8(), 0);
  EXPECT_EQ(r.u8(), 1);
  // A 1 announces that the birth date follows. The second block has 0 here and no timestamp, so a
  // reader has to look at the flag first.
  EXPECT_EQ(r.u8(), 1);
  EXPECT_EQ(r.timestamp(), zephratest::Date(std::chrono::seconds(315532800)));
  // The counts are ordered by name, "open" before "tune", while the event log further down keeps
  // the order in which the events were added.
  EXPECT_EQ(r.u16(), 2);
  EXPECT_EQ(r.string(), "open");
  EXPECT_EQ(r.u32(), 1u);
  EXPECT_EQ(r.string(), "tune");
  EXPECT_EQ(r.u32(), 1u);
  EXPECT_EQ(r.u16(), 2);  // events
  EXPECT_EQ(r.u16(), timed->eventLogId());
  EXPECT_EQ(r.string(), "tune");
  EXPECT_EQ(r.u16(), 1);
  EXPECT_EQ(r.string(), "note");
  EXPECT_EQ(r.string(), "A");
  EXPECT_EQ(r.i64(), 1500);
  // The duration, from the start at 1.5 s to the end at 4.0 s.
  EXPECT_EQ(r.i64(), 2500);
  EXPECT_EQ(r.u16(), open->eventLogId());
  EXPECT_EQ(r.string(), "open");
  EXPECT_EQ(r.u16(), 0);
  EXPECT_EQ(r.i64(), 1500);
  EXPECT_EQ(r.i64(), 0);  // still open
  EXPECT_EQ(r.u8(), 0);   // log incomplete
  EXPECT_EQ(r.u32(), 6u);
  EXPECT_EQ(r.u16(), 3);  // two errors and the crash
  const struct {
    uint16_t id;
    const char* errorID;
    const char* message;
    const char* exception;
    uint8_t type;
    Data report;
  } errors[] = {{1, "e1", "m1", "nil", 2, {}}, {2, "e2", "", "x: y", 1, {9, 9}}, {3, "", "", "", 3, {1, 2, 3}}};
  // Entries are numbered from 1 in list order and the crash comes last with type 3. A missing
  // message reads back as an empty string, and report data is present only after a flag of 1.
  for (const auto& e : errors) {
    EXPECT_EQ(r.u16(), e.id);
    EXPECT_EQ(r.timestamp(), e.type == 3 ? at(200) : at(1.5));
    EXPECT_EQ(r.string(), e.errorID);
    EXPECT_EQ(r.string(), e.message);
    EXPECT_EQ(r.string(), e.exception);
    EXPECT_EQ(r.u8(), e.type);
    EXPECT_EQ(r.u8(), e.report.empty() ? 0 : 1);
    if (!e.report.empty()) {
      EXPECT_EQ(r.largeData(), e.report);
    }
  }
  EXPECT_EQ(r.u16(), 0);
  EXPECT_EQ(r.u16(), 0);

  // Second block: nothing recorded.
  const size_t secondStart = r.index();
  // The report must carry the encoded block byte for byte, which is checked before its fields are
  // read.
  EXPECT_EQ(Data(report.begin() + static_cast<std::ptrdiff_t>(secondStart),
                 report.begin() + static_cast<std::ptrdiff_t>(secondStart + blocks[1].size())),
            blocks[1]);
  EXPECT_EQ(r.u16(), 2);
  EXPECT_EQ(r.string(), "3.2");
  EXPECT_EQ(r.timestamp(), at(100));
  // A session length that was not set is written as -1, so it differs from a length of zero.
  EXPECT_EQ(r.i64(), -1);
  EXPECT_EQ(r.i64(), 0);
  EXPECT_EQ(r.u16(), 2);
  // These values are not compared, but they still have to be read to bring the reader to the next
  // checked field.
  for (int i = 0; i < 2; ++i) {
    r.string();
    r.string();
    r.u8();
  }
  r.string();
  r.string();
  r.u8();
  EXPECT_EQ(r.string(), "");
  EXPECT_EQ(r.u8(), 1);
  r.f64();
  r.f64();
  r.f32();
  EXPECT_EQ(r.u32(), 0u);
  r.u8();
  r.u8();
  EXPECT_EQ(r.u8(), 0xFF);  // gender not set
  EXPECT_EQ(r.u8(), 0);     // no birth date
  EXPECT_EQ(r.u16(), 0);
  EXPECT_EQ(r.u16(), 0);
  EXPECT_EQ(r.u8(), 1);
  EXPECT_EQ(r.u32(), 0u);
  EXPECT_EQ(r.u16(), 0);
  EXPECT_EQ(r.u16(), 0);
  EXPECT_EQ(r.u16(), 0);

  EXPECT_EQ(r.u16(), 1);
  EXPECT_EQ(r.shortData(), bytes("ck"));
  EXPECT_EQ(r.shortData(), bytes("cv"));
  // Taken before the checksum is read, because the CRC-32 covers the bytes in front of it and not
  // itself.
  const size_t checked = r.index();
  EXPECT_EQ(r.u32(), crc32(0, report.data(), static_cast<uInt>(checked)));
  EXPECT_EQ(r.index(), report.size());
  try {
    // The reader stands at the very end, so the failing index equals the data length.
    r.u16();
    ADD_FAILURE() << "read past the end";
  } catch (const ZephraException& e) {
    EXPECT_EQ(e.reason(), "+[ZephraProtocolData getInt16FromData:atIndex:]: data len=" + std::to_string(report.size()) +
                              ", ix=" + std::to_string(report.size()));
  }
}

// With no identifiers set, the count 0 must not be followed by a type number or an empty value;
// otherwise the bytes checked after it would be shifted.
TEST_F(ZephraReport, NoIdentifiersLeaveOnlyTheirCount) {
  ZephraReportHeader header;
  TrackModel tracked;
  const Data report = ZephraReportWriter::reportData(header, {}, tracked);
  Reader r(report);
  for (int i = 0; i < 3; ++i) r.u16();
  r.i64();
  r.u16();
  EXPECT_EQ(r.u16(), 2);  // a phone
  r.u16();
  r.timestamp();
  r.string();
  r.string();
  EXPECT_EQ(r.u16(), 0);
  EXPECT_EQ(r.u8(), 0);  // the reserved byte follows at once
  EXPECT_EQ(r.u8(), 0);
  EXPECT_EQ(r.u8(), 1);
}

}  // namespace
