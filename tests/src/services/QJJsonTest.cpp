/*
 * Pins down the JSON parser, the writer, the facade over both and the free helpers around them, by
 * exact values, exact output and exact error traces. Most tests are tables of cases run through
 * one reused parser or writer, so a trace that is not reset between calls would fail the next
 * case. A trace is listed innermost error first, and traceOf turns it into plain pairs while
 * checking how the errors are linked. The nesting tests build text and values of a given depth
 * with the two small helpers and probe both sides of a limit.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "services/json/JSONString.h"
#include "services/json/QJDecimal.h"
#include "services/json/QJJSON.h"
#include "services/json/QJJsonParser.h"
#include "services/json/QJJsonWriter.h"
#include "services/json/UTF8String.h"

namespace {

using plat::Value;
using Trace = std::vector<std::pair<int64_t, std::string>>;

// The trace as (code, description), innermost first; also checks that each
// error wraps the one before it.
Trace traceOf(const QJJsonBase& codec) {
  Trace trace;
  const auto& errors = codec.errorTrace();
  for (size_t i = 0; i < errors.size(); ++i) {
    EXPECT_EQ(errors[i].domain(), QJJSONErrorDomain);
    // The innermost error has no cause, so following the underlying errors from the last entry
    // ends exactly here.
    if (i == 0) {
      EXPECT_FALSE(errors[i].underlyingError());
    } else {
      EXPECT_EQ(errors[i].underlyingError(), errors[i - 1]) << "error " << i << " does not wrap the one before";
    }
    trace.emplace_back(errors[i].code(), errors[i].localizedDescription());
  }
  return trace;
}

// Puts the inner text inside the given number of brackets: nested(3) gives [[[]]]. The innermost
// pair counts as a level of its own.
std::string nested(size_t levels, std::string_view inner = "") {
  return std::string(levels, '[') + std::string(inner) + std::string(levels, ']');
}

// The value that parsing nested(levels) should give. The empty array it starts from is already
// level one, so the loop begins at 1: nestedValue(2) wraps once and gives [[]]. Zero also gives a
// single empty array.
Value nestedValue(size_t levels) {
  Value value = Value::Array{};
  for (size_t i = 1; i < levels; ++i) value = Value::Array{value};
  return value;
}

// One input with its expected outcome. A set value means that parsing must succeed and leave no
// errors; an empty value means that it must fail with exactly the given trace.
struct ParseCase {
  const char* name;
  // Empty stands for no text at all, which fails with code 12, while an empty string fails with
  // code 11.
  std::optional<std::string> text;
  // Selects the entry point: true lets a lone scalar through, false demands an array or object at
  // the top.
  bool allowScalar;
  std::optional<Value> value;  // when parsing succeeds
  Trace trace;                 // when it fails, innermost first
};

// What an array adds around the error of an element that failed to parse.
const Trace kArray{{3, "Expected value while parsing array"}};

// Builds a trace in its own order, inner errors first. The inner trace is taken by value, so the
// caller's copy stays as it was.
Trace then(Trace inner, const Trace& outer) {
  inner.insert(inner.end(), outer.begin(), outer.end());
  return inner;
}

}  // namespace

TEST(QJJsonParserTest, ParsesOrFailsWithTheGivenTrace) {
  using S = std::string;
  // Texts with a NUL in them are built with an explicit length, because a string made from a bare
  // literal would end at the first NUL. The UTF-8 cases also fix the reported offset as a
  // zero-based byte position: in [" followed by 0xff the bad byte is at offset 2.
  const std::vector<ParseCase> cases = {
      {"values need no comma", S("[1 2]"), false, Value(Value::Array{1, 2}), {}},
      {"object pairs need no comma", S(R"({"a":1 "b":"x"})"), false, Value(Value::Dictionary{{"a", 1}, {"b", "x"}}), {}},
      {"a repeated key keeps the later value", S(R"({"a":1,"a":2})"), false, Value(Value::Dictionary{{"a", 2}}), {}},
      {"vertical tab and form feed are white space", S("\v[1,\f2]\f"), false, Value(Value::Array{1, 2}), {}},
      {"white space after the value", S("[1]   "), false, Value(Value::Array{1}), {}},
      {"a fragment", S("true"), true, Value(true), {}},
      {"escapes", S(R"(["\"\\\/\b\f\n\r\t\u00e9"])"), false, Value(Value::Array{"\"\\/\b\f\n\r\t\xC3\xA9"}), {}},
      {"a surrogate pair", S(R"("\ud83d\ude00")"), true, Value("\xF0\x9F\x98\x80"), {}},
      {"the last surrogate pair", S(R"("\udbff\udfff")"), true, Value("\xF4\x8F\xBF\xBF"), {}},
      {"an escaped NUL", S(R"("a\u0000b")"), true, Value(std::string("a\0b", 3)), {}},
      {"raw non-ASCII", S("[\"Stimmger\xC3\xA4t \xE8\xB0\x83\"]"), false,
       Value(Value::Array{"Stimmger\xC3\xA4t \xE8\xB0\x83"}), {}},

      {"no text", std::nullopt, false, std::nullopt, {{12, "Input was 'nil'"}}},
      {"empty text", S(""), false, std::nullopt, {{11, "Unexpected end of string"}}},
      {"a fragment where an object is due", S("true"), false, std::nullopt, {{4, "Valid fragment, but not JSON"}}},
      {"trailing comma in array", S("[1,]"), false, std::nullopt, {{9, "Trailing comma disallowed in array"}}},
      {"trailing comma in object", S(R"({"a":1, })"), false, std::nullopt, {{9, "Trailing comma disallowed in object"}}},
      {"leading zero", S("[01]"), false, std::nullopt, then({{2, "Leading 0 disallowed in number"}}, kArray)},
      {"leading plus", S("+1"), true, std::nullopt, {{2, "Leading + disallowed in number"}}},
      {"bare minus", S("-"), true, std::nullopt, {{2, "No digits after initial minus"}}},
      {"bare point", S("1."), true, std::nullopt, {{2, "No digits after decimal point"}}},
      {"bare exponent", S("1e+"), true, std::nullopt, {{2, "No digits after exponent"}}},
      {"a number no value holds", S("1e400"), true, std::nullopt, {{2, "Failed creating decimal instance"}}},
      {"unknown leading character", S("[x]"), false, std::nullopt, then({{3, "Unrecognised leading character"}}, kArray)},
      {"bad true", S("tru"), true, std::nullopt, {{3, "Expected 'true'"}}},
      {"bad false", S("[fals]"), false, std::nullopt, then({{3, "Expected 'false'"}}, kArray)},
      {"bad null", S("nul"), true, std::nullopt, {{3, "Expected 'null'"}}},
      {"key not a string", S("{1:2}"), false, std::nullopt, {{3, "Object key string expected"}}},
      {"missing colon", S(R"({"a" 1})"), false, std::nullopt, {{3, "Expected ':' separating key and value"}}},
      {"missing value", S(R"({"a":})"), false, std::nullopt,
       {{3, "Unrecognised leading character"}, {3, "Object value expected for key: a"}}},
      {"raw line feed", S("\"a\nb\""), true, std::nullopt, {{5, "Unescaped control character '0xa'"}}},
      {"raw NUL inside a string", S(std::string("\"a\0b\"", 5)), true, std::nullopt,
       {{5, "Unescaped control character '0x0'"}}},
      {"unterminated string", S("\"abc"), true, std::nullopt, {{5, "Unescaped control character '0x0'"}}},
      {"text ends after an escape", S("\"a\\n"), true, std::nullopt, {{11, "Unexpected EOF while parsing string"}}},
      {"illegal escape", S(R"("\x")"), true, std::nullopt, {{8, "Illegal escape sequence '0x78'"}}},
      {"illegal escape of a non-ASCII character", S("\"\\\xC3\xA9\""), true, std::nullopt,
       {{8, "Illegal escape sequence '0xe9'"}}},
      {"short hex quad", S(R"("\u12")"), true, std::nullopt,
       {{6, "Missing hex digit in quad"}, {6, "Missing hex quad"}, {6, "Broken unicode character"}}},
      {"high surrogate alone", S(R"("\ud800")"), true, std::nullopt,
       {{6, "Missing low character in surrogate pair"}, {6, "Broken unicode character"}}},
      {"high surrogate with a short quad", S(R"("\ud800\u12")"), true, std::nullopt,
       {{6, "Missing hex digit in quad"},
        {6, "Missing low character in surrogate pair"},
        {6, "Broken unicode character"}}},
      {"high surrogate then no low one", S(R"("\ud800\u0041")"), true, std::nullopt,
       {{6, "Invalid low surrogate char"}, {6, "Broken unicode character"}}},
      {"low surrogate alone", S(R"("\udc00")"), true, std::nullopt,
       {{6, "Invalid high character in surrogate pair"}, {6, "Broken unicode character"}}},
      {"garbage after the value", S("[1] x"), false, std::nullopt, {{10, "Garbage after JSON"}}},
      {"the text ends at its length, not at a NUL", S(std::string("[1]\0", 4)), false, std::nullopt,
       {{10, "Garbage after JSON"}}},
      {"array cut short", S("[1,2"), false, std::nullopt, {{11, "End of input while parsing array"}}},
      {"object cut short", S(R"({"a":1)"), false, std::nullopt, {{11, "End of input while parsing object"}}},
      {"object cut after the brace", S("{"), false, std::nullopt, {{11, "End of input while parsing object"}}},
      {"bytes that are not UTF-8", S("[\"\xFF\"]"), false, std::nullopt,
       {{13, "Invalid UTF-8 byte '0xff' at offset 2"}}},
      {"an encoded surrogate", S("\"\xED\xA0\x80\""), true, std::nullopt,
       {{13, "Invalid UTF-8 byte '0xed' at offset 1"}}},
  };
  QJJsonParser parser;
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The text true shows the difference: it parses as a fragment, but objectWithString refuses it
    // with code 4.
    const std::optional<Value> value =
        c.allowScalar ? parser.fragmentWithString(c.text) : parser.objectWithString(c.text);
    if (c.value) {
      // The trace can be empty even when no value came back, and calling back() on an empty list
      // is undefined, hence the test for it inside the message.
      ASSERT_TRUE(value) << (parser.errorTrace().empty() ? "" : parser.errorTrace().back().localizedDescription());
      EXPECT_EQ(*value, *c.value);
      EXPECT_TRUE(parser.errorTrace().empty());
    } else {
      EXPECT_FALSE(value);
      // Compares the whole chain, so an additional wrapping error or a changed wording fails the
      // case as well as a wrong code.
      EXPECT_EQ(traceOf(parser), c.trace);
    }
  }
}

TEST(QJJsonParserTest, NumbersStayExactThroughParseAndWrite) {
  struct Case {
    const char* text;
    Value::Type type;      // Data: a decimal
    const char* written;  // nullptr: the text itself
  };
  // The type depends on what can hold the number without loss. 12345678901234567890 is above the
  // largest 64-bit integer, and doubles of that size lie 2048 apart, so it becomes a decimal.
  // 100000000000000000000 is larger still, but a double holds it exactly, so it stays a Real. 0.1
  // comes back from its double as 0.1, whereas 0.10000000000000000001 would lose its last digit.
  // -0 is an Integer and loses its sign; -0.0 is a Real and keeps it.
  const Case cases[] = {
      {"0.1", Value::Type::Real, nullptr},
      {"12345678901234567890", Value::Type::Data, nullptr},
      {"-123123123123123123123123123123", Value::Type::Data, nullptr},
      {"0.10000000000000000001", Value::Type::Data, nullptr},
      {"9223372036854775807", Value::Type::Integer, nullptr},
      {"-9223372036854775808", Value::Type::Integer, nullptr},
      {"-0", Value::Type::Integer, "0"},
      {"-0.0", Value::Type::Real, nullptr},
      {"100000000000000000000", Value::Type::Real, "1e+20"},
      {"1E22", Value::Type::Real, "1e+22"},
      {"2e2", Value::Type::Real, "200.0"},
      {"1.5e-7", Value::Type::Real, "1.5e-07"},
      {"123.456e78", Value::Type::Real, "1.23456e+80"},
      {"-9.374087378154725e19", Value::Type::Real, "-9.374087378154725e+19"},
  };
  QJJsonParser parser;
  QJJsonWriter writer;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<Value> value = parser.fragmentWithString(c.text);
    ASSERT_TRUE(value);
    EXPECT_EQ(value->type(), c.type);
    const std::optional<std::string> text = writer.stringWithFragment(*value);
    ASSERT_TRUE(text);
    // Where written is set, the value survives but the spelling does not: 2e2 comes back as 200.0,
    // whose point keeps it a Real on the next parse.
    EXPECT_EQ(*text, c.written != nullptr ? c.written : c.text);
    // The respelled text must give the same value and type again, or saving and loading repeatedly
    // would make numbers drift.
    EXPECT_EQ(parser.fragmentWithString(*text), value);
  }
  EXPECT_EQ(parser.fragmentWithString("0.1")->realValue(), 0.1);
  EXPECT_EQ(QJDecimal::text(*parser.fragmentWithString("12345678901234567890")), "12345678901234567890");
  // A plain data value is not a number.
  EXPECT_FALSE(QJDecimal::text(Value(Value::Data{'1'})));

  // Beyond 38 significant digits or a power of ten outside -128...127 a
  // number that no double holds exactly cannot be held.
  for (const char* text : {"123456789012345678901234567890123456789", "1.0000000000000000001e-200", "-1e-400", "7e300000"}) {
    // The first text has 39 digits, one more than fits. The second has few enough digits, but its
    // power of ten lies far below -128. The last two underflow and overflow a double and are out
    // of a decimal's range too.
    SCOPED_TRACE(text);
    EXPECT_FALSE(parser.fragmentWithString(text));
    EXPECT_EQ(traceOf(parser), (Trace{{2, "Failed creating decimal instance"}}));
  }
}

TEST(QJJsonParserTest, NestingStopsAtMaxDepthAndAtTheCeilingWhenUnlimited) {
  QJJsonParser parser;
  // 512 is the default limit and is itself still allowed; one level more fails.
  EXPECT_TRUE(parser.objectWithString(nested(512)));
  EXPECT_FALSE(parser.objectWithString(nested(513)));
  // traceOf returns a new list, and binding it to a const reference keeps it alive to the end of
  // the test, whatever the parser does later.
  const Trace& trace = traceOf(parser);
  // The bracket at level 513 gives the one "too deep" error, and each of the 512 arrays around it
  // adds its own: 1 + 512 = 513.
  ASSERT_EQ(trace.size(), 513u);
  EXPECT_EQ(trace.front(), (std::pair<int64_t, std::string>{7, "Nested too deep"}));
  EXPECT_EQ(trace.back(), kArray.front());

  // Zero lifts the caller's limit but not the built-in ceiling, which the checks below meet
  // exactly and then exceed by one.
  parser.setMaxDepth(0);
  const size_t ceiling = QJJsonBase::kNestingCeiling;
  const std::optional<Value> deepest = parser.objectWithString(nested(ceiling));
  ASSERT_TRUE(deepest);
  // Compares the whole structure, so a level lost or added on the way down would be noticed.
  EXPECT_EQ(*deepest, nestedValue(ceiling));
  EXPECT_FALSE(parser.objectWithString(nested(ceiling + 1)));
  EXPECT_EQ(parser.errorTrace().front().code(), kQJJSONErrorTooDeep);
  // Far deeper input fails the same way instead of exhausting the stack.
  EXPECT_FALSE(parser.objectWithString(std::string(1'000'000, '[')));
  EXPECT_EQ(parser.errorTrace().front().code(), kQJJSONErrorTooDeep);
  std::string mixed;
  // Each round opens an object and an array, so this reaches 200,000 levels with both kinds of
  // container taking turns.
  for (int i = 0; i < 100'000; ++i) mixed += R"({"a":[)";
  EXPECT_FALSE(parser.objectWithString(mixed));
  EXPECT_EQ(parser.errorTrace().front().code(), kQJJSONErrorTooDeep);
}

TEST(QJJsonWriterTest, WritesCompactSortedOrIndented) {
  // The keys are entered as b, a, c, so that the sorted output differs from the order of entry.
  const Value value = Value::Dictionary{{"b", 1}, {"a", Value::Array{true, nullptr}}, {"c", Value::Dictionary{}}};
  QJJsonWriter writer;
  writer.setSortKeys(true);
  EXPECT_EQ(writer.stringWithObject(value), R"({"a":[true,null],"b":1,"c":{}})");
  writer.setHumanReadable(true);
  // Sorting is still on from above. Indentation is two spaces a level, a colon has a space on both
  // sides, and an empty container stays on one line as {}.
  EXPECT_EQ(writer.stringWithObject(value), "{\n  \"a\" : [\n    true,\n    null\n  ],\n  \"b\" : 1,\n  \"c\" : {}\n}");
  // Indentation does not hang on the caller's limit.
  writer.setMaxDepth(0);
  EXPECT_EQ(writer.stringWithObject(Value::Array{Value::Array{1}}), "[\n  [\n    1\n  ]\n]");
}

TEST(QJJsonWriterTest, EscapesOnlyQuoteBackslashAndControlCharacters) {
  QJJsonWriter writer;
  EXPECT_EQ(writer.stringWithFragment(Value(std::string("\x01/\xC3\xA9\"\\\b\t\n\f\r\x1f\0", 13))),
            R"("\u0001/é\"\\\b\t\n\f\r\u001f\u0000")");
  EXPECT_EQ(writer.stringWithFragment(Value("plain")), R"("plain")");
}

TEST(QJJsonWriterTest, RefusesWhatJSONCannotSay) {
  struct Case {
    const char* name;
    Value value;
    Trace trace;
  };
  const Value date = Value(Value::Date{});
  // An object adds an error naming the key around the failure of its value, while an array adds
  // none: the date under a key gives two entries, the NaN in an array one. So 513 nested arrays
  // leave a single error here, where the parser leaves 513.
  const Case cases[] = {
      {"not a number", Value::Array{std::nan("")}, {{1, "JSON serialisation not supported for nan"}}},
      {"infinite", Value::Array{std::numeric_limits<double>::infinity()}, {{1, "JSON serialisation not supported for inf"}}},
      {"minus infinite", Value::Array{-std::numeric_limits<double>::infinity()},
       {{1, "JSON serialisation not supported for -inf"}}},
      {"data", Value::Array{Value(Value::Data{1, 2})}, {{1, "JSON serialisation not supported for data"}}},
      {"a date under a key", Value::Dictionary{{"when", date}},
       {{1, "JSON serialisation not supported for date"}, {1, "Unsupported value for key when in object"}}},
      {"a key that is not UTF-8", Value::Dictionary{{"\xFF", 1}}, {{1, "JSON object key must be string"}}},
      {"a string that is not UTF-8", Value::Array{"\xC3"},
       {{1, "JSON serialisation not supported for text that is not UTF-8"}}},
      {"a scalar where an object is due", Value("text"), {{4, "Not valid type for JSON"}}},
      {"too deep", nestedValue(513), {{7, "Nested too deep"}}},
  };
  QJJsonWriter writer;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(writer.stringWithObject(c.value));
    EXPECT_EQ(traceOf(writer), c.trace);
  }
  // The writer's limits match the parser's: 512 levels by default, and the ceiling once the limit
  // is 0. What was parsed under a setting can thus be written under the same one.
  EXPECT_TRUE(writer.stringWithObject(nestedValue(512)));
  writer.setMaxDepth(0);
  EXPECT_TRUE(writer.stringWithObject(nestedValue(QJJsonBase::kNestingCeiling)));
  EXPECT_FALSE(writer.stringWithObject(nestedValue(QJJsonBase::kNestingCeiling + 1)));
  EXPECT_EQ(writer.errorTrace().front().code(), kQJJSONErrorTooDeep);
}

TEST(QJJsonWriterTest, ProxyOptionsServeASecondClient) {
  // Data written as its length (empty data as data again), dates as text;
  // 42 stands for a dictionary.
  QJJsonWriter::Options options;
  // Returning nullopt means that there is no replacement, and the writer then refuses the value as
  // it would without a proxy.
  options.proxy = [](const Value& value) -> std::optional<Value> {
    // Empty data is handed back as data on purpose, which gives the last check a replacement that
    // still cannot be written.
    if (value.isData()) return value.size() > 0 ? Value(static_cast<int64_t>(value.size())) : value;
    if (value.isDate()) return Value("a date");
    // The replacement contains 42 again. The output {"answer":42} below shows that the inner 42 is
    // written as a plain number and not replaced in its turn.
    if (value == Value(42)) return Value(Value::Dictionary{{"answer", 42}});
    return std::nullopt;
  };
  const Value mixed = Value::Dictionary{{"d", Value(Value::Data{1, 2, 3})}, {"t", Value(Value::Date{})}};

  QJJsonWriter library(options);
  EXPECT_EQ(library.stringWithObject(mixed), R"({"d":3,"t":"a date"})");
  // The proxy has an answer for 42, but without proxyTopLevelValue a scalar at the top is refused
  // all the same.
  EXPECT_FALSE(library.stringWithObject(Value(42)));
  EXPECT_EQ(traceOf(library), (Trace{{4, "Not valid type for JSON"}}));

  // Now the top value is offered to the proxy before the check for a container: 42 turns into a
  // dictionary and passes, while "plain" gets no replacement and still fails with code 4.
  options.proxyTopLevelValue = true;
  QJJsonWriter analytics(options);
  EXPECT_EQ(analytics.stringWithObject(mixed), R"({"d":3,"t":"a date"})");
  EXPECT_EQ(analytics.stringWithObject(Value(42)), R"({"answer":42})");
  EXPECT_FALSE(analytics.stringWithObject(Value("plain")));
  EXPECT_EQ(traceOf(analytics), (Trace{{4, "Not valid type for JSON"}}));
  // A replacement that needs a replacement itself is refused, not chased.
  EXPECT_FALSE(analytics.stringWithObject(Value::Array{Value(Value::Data{})}));
  EXPECT_EQ(traceOf(analytics), (Trace{{1, "JSON serialisation not supported for data"}}));
}

TEST(QJJSONTest, FacadeForwardsAndHandsOutTheOutermostError) {
  QJJSON json;
  EXPECT_EQ(json.maxDepth(), 512u);
  plat::Error error;
  // The failure leaves two errors, one for the number and one for the array around it. The
  // caller's error receives the last, outermost one, and the cause is reached through its
  // underlying error.
  EXPECT_FALSE(json.objectWithString("[01]", &error));
  ASSERT_EQ(json.errorTrace().size(), 2u);
  EXPECT_EQ(error, json.errorTrace().back());
  EXPECT_EQ(error.localizedDescription(), "Expected value while parsing array");
  ASSERT_TRUE(error.underlyingError());
  EXPECT_EQ(error.underlyingError()->localizedDescription(), "Leading 0 disallowed in number");

  // White space around a scalar is skipped, and the success clears the trace of the failed call
  // before it.
  EXPECT_EQ(json.fragmentWithString("  7 ", &error), Value(7));
  EXPECT_TRUE(json.errorTrace().empty());
  EXPECT_FALSE(json.objectWithString("7", &error));
  EXPECT_EQ(error.code(), kQJJSONErrorNotContainer);

  // These settings go to the writer behind the facade; the indented output below depends on the
  // second.
  json.setSortKeys(true);
  json.setHumanReadable(true);
  EXPECT_EQ(json.stringWithObject(Value::Array{1}), "[\n  1\n]");
  EXPECT_EQ(json.stringWithFragment(Value("x"), &error), "\"x\"");
  EXPECT_FALSE(json.stringWithObject(Value("x"), &error));
  EXPECT_EQ(error.code(), kQJJSONErrorNotContainer);

  // One setting limits both directions: with a depth of 1, reading [[]] and writing its equivalent
  // both fail at the second level.
  json.setMaxDepth(1);
  EXPECT_EQ(json.maxDepth(), 1u);
  EXPECT_FALSE(json.objectWithString("[[]]"));
  EXPECT_FALSE(json.stringWithObject(nestedValue(2), &error));
  EXPECT_EQ(error.code(), kQJJSONErrorTooDeep);
}

TEST(QJJSONTest, SharedEntryPointsAndUTF8Decode) {
  EXPECT_EQ(JSONString(R"({"error":"subject"})").JSONValue(), Value(Value::Dictionary{{"error", "subject"}}));
  // JSONValue demands an array or object, so a bare 12 gives nothing here but parses through
  // JSONFragmentValue below.
  EXPECT_FALSE(JSONString("12").JSONValue());
  EXPECT_EQ(JSONString("12").JSONFragmentValue(), Value(12));
  EXPECT_FALSE(JSONString(std::nullopt).JSONValue());
  EXPECT_EQ(JSONRepresentation(Value::Array{"a"}), R"(["a"])");
  // The same split applies to writing: JSONRepresentation refuses a scalar that JSONFragment
  // writes.
  EXPECT_FALSE(JSONRepresentation(Value(1)));
  EXPECT_EQ(JSONFragment(Value(1)), "1");

  EXPECT_EQ(UTF8String({'l', 's', 'd', 0xC3, 0xA4}), "lsd\xC3\xA4");
  // The result takes its length from the bytes, so a zero byte in the middle does not cut it
  // short.
  EXPECT_EQ(UTF8String({'a', 0, 'b'}), std::string("a\0b", 3));
  // In order: a lead byte without its continuation, an overlong form of NUL, the surrogate U+D800,
  // U+110000, which is one past the last code point, a byte that UTF-8 never uses, and a
  // continuation byte without a lead.
  for (const Value::Data& bad : {Value::Data{0xC3}, Value::Data{0xC0, 0x80}, Value::Data{0xED, 0xA0, 0x80},
                                 Value::Data{0xF4, 0x90, 0x80, 0x80}, Value::Data{0xFF}, Value::Data{0x80}}) {
    // The cast makes the stream print the byte as a number instead of a raw character.
    EXPECT_FALSE(UTF8String(bad)) << static_cast<int>(bad[0]);
  }
}
