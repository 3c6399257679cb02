/*
 * Checks the JSON reader and writer against the value type: what survives a round trip, what is
 * turned into a string, and how bad input is reported. Parsing returns a value directly, with an
 * optional reason string that tells a failure from a genuine null. A separate predicate says in
 * advance whether a value would read back unchanged.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "foundation/Json.h"
#include "support/ValuePrinter.h"

using plat::Value;

TEST(JsonTest, RoundTripsJsonTypes) {
  // The crc exceeds the signed 32-bit range, so it survives only if integers are carried in 64
  // bits.
  const Value value(Value::Dictionary{
      {"files", Value::Array{Value::Dictionary{{"name", "presets.plist"}, {"crc", 3735928559LL}, {"version", 4}}}},
      {"ratio", 0.25},
      {"on", true},
      {"none", nullptr},
      {"text", "line\nbreak \"quoted\" \xc3\xa9"},
      {"negative", -7},
  });
  EXPECT_EQ(plat::parseJson(plat::toJson(value)), value);
  // The flag passed to the writer must not alter the value read back.
  EXPECT_EQ(plat::parseJson(plat::toJson(value, true)), value);
  EXPECT_EQ(plat::toJson(Value::Array{1, 1.5, "x"}), "[1,1.5,\"x\"]");
}

TEST(JsonTest, DataAndDatesBecomeStrings) {
  EXPECT_EQ(plat::toJson(Value::Data{'Z', 'e', 'l', 'v', 'o'}), "\"WmVsdm8=\"");
  // These two bytes encode to both "/" and "+", which pins the standard base64 alphabet and not
  // the URL-safe one.
  EXPECT_EQ(plat::toJson(Value::Data{0xff, 0xee}), "\"/+4=\"");
  EXPECT_EQ(plat::toJson(Value::Data{}), "\"\"");
  const auto date = Value::Date(std::chrono::seconds(1'393'675'200));
  EXPECT_EQ(plat::toJson(date), "\"2014-03-01T12:00:00Z\"");
  // A fraction is written just when there is one, and then with six digits: 250 ms becomes
  // .250000.
  EXPECT_EQ(plat::toJson(date + std::chrono::milliseconds(250)), "\"2014-03-01T12:00:00.250000Z\"");
}

TEST(JsonTest, SaysWhetherAValueReadsBackAsItWas) {
  const struct {
    Value value;
    bool carried;
  } cases[] = {
      {Value(Value::Dictionary{{"a", Value(Value::Array{1, 2.5, "x", true, Value()})}}), true},
      {Value(Value::Data{1, 2}), false},
      {Value(Value::Date{}), false},
      {Value(std::numeric_limits<double>::infinity()), false},
      {Value(Value::Array{1, Value(Value::Dictionary{{"b", std::nan("")}})}), false},
      {Value(Value::Dictionary{{"d", Value(Value::Array{Value(Value::Data{})})}}), false},
  };
  for (const auto& c : cases) EXPECT_EQ(plat::jsonCarriesExactly(c.value), c.carried) << plat::toJson(c.value);
}

TEST(JsonTest, BadInputGivesNullAndAReason) {
  for (const char* text : {"", "{", "[1,]", "{\"a\" 1}", "tru", "\"unterminated"}) {
    SCOPED_TRACE(text);
    std::string reason;
    EXPECT_TRUE(plat::parseJson(text, &reason).isNull());
    EXPECT_FALSE(reason.empty());
  }
  // Nesting deep enough to exhaust the stack of a reader that recursed.
  for (const auto& [open, close] : {std::pair{"[", "]"}, std::pair{"{\"a\":", "}"}}) {
    std::string deep, modest;
    for (int i = 0; i < 50000; ++i) deep += open;
    deep += "1";
    for (int i = 0; i < 50000; ++i) deep += close;
    std::string reason;
    // The 50,000 levels must be refused for their depth, while the 100 levels below must still
    // parse, for arrays and dictionaries alike.
    EXPECT_TRUE(plat::parseJson(deep, &reason).isNull());
    EXPECT_NE(reason.find("nested deeper"), std::string::npos) << reason;
    for (int i = 0; i < 100; ++i) modest += open;
    modest += "1";
    for (int i = 0; i < 100; ++i) modest += close;
    EXPECT_FALSE(plat::parseJson(modest).isNull());
  }

  // A valid null looks the same as a failed parse, so the empty reason is what sets them apart.
  std::string reason;
  EXPECT_TRUE(plat::parseJson("null", &reason).isNull());
  EXPECT_TRUE(reason.empty());

  // Beyond the signed range an integer keeps its magnitude as a real.
  EXPECT_EQ(plat::parseJson("18446744073709551615"), Value(18446744073709551615.0));
  // Bytes that are not UTF-8 do not stop the writer.
  EXPECT_EQ(plat::toJson(Value("a\xff")), "\"a\xef\xbf\xbd\"");
}
