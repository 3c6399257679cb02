/*
 * Checks the JSON writer and parser that the analytics client uses: the proxy that stands in for
 * values without a JSON form, the errors left in the trace, and the exact text written. The writer
 * and the codec are tried directly, and the ORANUtil wrappers with a captured log, since they
 * report the trace there. Code 1 marks a value that cannot be written, and code 4 a fragment where
 * an object or array is needed.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "analytics/orivo/ORANUtil.h"
#include "analytics/orivo/OrivoAgentQJJSON.h"
#include "support/OrivoTestSupport.h"

namespace {

using plat::Value;

const Value kDate = Value(Value::Date(std::chrono::seconds(1'700'000'000)));

// Stands for a date's own JSON form, as a client would give one.
std::optional<Value> dateProxy(const Value& value) {
  if (value.isDate()) return Value(Value::Dictionary{{"epoch", 1'700'000'000}});
  return std::nullopt;
}

TEST(OrivoAgentQJJSON, ProxyStandsForValuesWithoutJsonForm) {
  struct Case {
    const char* name;
    bool object;  // stringWithObject, else stringWithFragment
    Value value;
    std::optional<std::string> text;  // nullopt: fails with `code`
    int64_t code;
  };
  // A top-level object must be a dictionary or an array. The date passes because its proxy is a
  // dictionary, while the string and the number fail with 4. The data value gets no proxy, so it
  // fails with 1 even as a fragment.
  const Case cases[] = {
      {"date inside a dictionary", false, Value::Dictionary{{"when", kDate}}, R"({"when":{"epoch":1700000000}})", 0},
      {"date at the top as an object", true, kDate, R"({"epoch":1700000000})", 0},
      {"plain string at the top", true, "text", std::nullopt, 4},
      {"number at the top", true, 5, std::nullopt, 4},
      {"data the proxy does not answer", false, Value(Value::Data{1, 2}), std::nullopt, 1},
  };
  for (const Case& c : cases) {
    // A new writer for each case keeps the errors of earlier cases out of the trace.
    OrivoAgentQJJsonWriter writer(dateProxy);
    const std::optional<std::string> text =
        c.object ? writer.stringWithObject(c.value) : writer.stringWithFragment(c.value);
    EXPECT_EQ(text, c.text) << c.name;
    if (!c.text) {
      ASSERT_FALSE(writer.errorTrace().empty()) << c.name;
      EXPECT_EQ(writer.errorTrace().front().code(), c.code) << c.name;
    }
  }
  // Without a proxy a date cannot be written at all.
  OrivoAgentQJJsonWriter plain;
  EXPECT_FALSE(plain.stringWithFragment(Value::Array{kDate}));
  EXPECT_EQ(plain.errorTrace().front().code(), 1);
}

TEST(OrivoAgentQJJSON, ProxyIsNotAskedForStringsOrNumbers) {
  bool asked = false;
  // This proxy answers whatever it is asked, so a string or number handed to it would set the flag
  // and be written as an array.
  OrivoAgentQJJSON codec([&](const Value&) -> std::optional<Value> {
    asked = true;
    return Value(Value::Array{});
  });
  EXPECT_FALSE(codec.stringWithObject("text"));
  EXPECT_FALSE(codec.stringWithObject(2.5));
  EXPECT_FALSE(asked);
  // This call does ask the proxy, so it has to come after the check of the flag.
  EXPECT_EQ(codec.stringWithObject(kDate), "[]");
}

TEST(OrivoAgentQJJSON, RepliesMustBeObjectsOrArrays) {
  OrivoAgentQJJSON codec;
  plat::Error error;
  EXPECT_FALSE(codec.objectWithString("42", &error));
  EXPECT_EQ(error.code(), 4);
  EXPECT_EQ(error.localizedDescription(), "Valid fragment, but not JSON");
  const std::optional<Value> reply = ORANUtil::JSONValue(R"({"report_policy":5,"report_interval":30})");
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["report_policy"].integerValue(), 5);
}

TEST(OrivoAgentQJJSON, WrapperFailuresLogTheTrace) {
  oriotest::CapturedLog log;
  EXPECT_FALSE(ORANUtil::JSONValue("42"));
  // The data sits under a key, so the logged trace must name that key as well as the code.
  EXPECT_FALSE(ORANUtil::JSONFragment(Value::Dictionary{{"x", Value(Value::Data{1})}}));
  const std::vector<std::string> lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("-JSONValue failed. Error trace is: (")) << lines[0];
  EXPECT_NE(lines[0].find("Valid fragment, but not JSON (4)"), std::string::npos) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("-JSONFragment failed. Error trace is: (")) << lines[1];
  EXPECT_NE(lines[1].find("Unsupported value for key x in object (1)"), std::string::npos) << lines[1];
}

TEST(OrivoAgentQJJSON, UploadTextIsCompactWithFractionalTimeStamps) {
  const Value body = Value::Dictionary{
      {"header", Value::Dictionary{{"device_id", "abc/def"}, {"name", "Zelvo \"tuner\" é"}}},
      {"body", Value::Array{Value::Dictionary{{"ts", 1'700'000'000.25}, {"acc", 3}, {"du", 0.5}}}},
  };
  // Keys come out sorted, with body before header and no spaces. The slash and the accented letter
  // stay as they are, and only the quotes are escaped. The time stamp keeps its .25, which a
  // double holds exactly, and is not written with an exponent.
  EXPECT_EQ(
      ORANUtil::JSONFragment(body),
      R"({"body":[{"acc":3,"du":0.5,"ts":1700000000.25}],"header":{"device_id":"abc/def","name":"Zelvo \"tuner\" é"}})");
}

}  // namespace
