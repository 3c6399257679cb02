// The JSON parser and writer under many generated inputs: mutated files of
// the public suite, random bytes, deep nesting and random values, at the
// default limit and with no caller limit. Every input either fails with a
// proper error trace or parses to a value that writes and parses back
// equal. The seed and the number of inputs are fixed, so a failure
// reproduces.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "services/json/QJDecimal.h"
#include "services/json/QJJsonParser.h"
#include "services/json/QJJsonWriter.h"
#include "services/json/UTF8String.h"
#include "support/SharedTestData.h"

namespace {

constexpr uint32_t kSeed = 20261212;
constexpr int kMutatedInputs = 20000;
constexpr int kRandomInputs = 5000;
constexpr int kDeepInputs = 60;
constexpr int kRandomValues = 3000;

const char kJsonBytes[] = "[]{}\",:\\/ 0123456789-+.eEtrufalsn\t\n\r\v\fubfx\xC3\xA9\xF0\x9F\x8E\xB5\xED\xFF";

class Fuzzer {
 public:
  Fuzzer() {
    unlimitedParser_.setMaxDepth(0);
    unlimitedWriter_.setMaxDepth(0);
  }

  // A value written and parsed back must come back equal.
  void checkValue(const plat::Value& value) {
    defaultWriter_.setHumanReadable(!defaultWriter_.humanReadable());
    const std::optional<std::string> text = defaultWriter_.stringWithFragment(value);
    ASSERT_TRUE(text) << defaultWriter_.errorTrace().back().localizedDescription();
    const std::optional<plat::Value> back = defaultParser_.fragmentWithString(*text);
    ASSERT_TRUE(back) << *text << " → " << defaultParser_.errorTrace().back().localizedDescription();
    ASSERT_EQ(*back, value) << *text;
  }

  void check(const std::string& input) {
    checkWith(defaultParser_, defaultWriter_, input);
    checkWith(unlimitedParser_, unlimitedWriter_, input);
  }

  std::mt19937& random() { return random_; }
  size_t below(size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<size_t>(0, n - 1)(random_); }
  char jsonByte() { return kJsonBytes[below(sizeof kJsonBytes - 1)]; }

 private:
  void checkWith(QJJsonParser& parser, QJJsonWriter& writer, const std::string& input) {
    const std::optional<plat::Value> value = parser.fragmentWithString(input);
    if (!value) {
      const auto& trace = parser.errorTrace();
      ASSERT_FALSE(trace.empty()) << input;
      const plat::Error& outer = trace.back();
      ASSERT_EQ(outer.domain(), QJJSONErrorDomain);
      ASSERT_TRUE(outer.code() >= 1 && outer.code() <= 13) << outer.code();
      ASSERT_FALSE(outer.localizedDescription().empty());
      if (trace.size() > 1) {
        ASSERT_EQ(outer.underlyingError(), trace[trace.size() - 2]) << input;
      }
      return;
    }
    writer.setHumanReadable(!writer.humanReadable());
    const std::optional<std::string> text = writer.stringWithFragment(*value);
    ASSERT_TRUE(text) << input << " → " << writer.errorTrace().back().localizedDescription();
    ASSERT_EQ(parser.fragmentWithString(*text), value) << input << " → " << *text;
  }

  std::mt19937 random_{kSeed};
  QJJsonParser defaultParser_, unlimitedParser_;
  QJJsonWriter defaultWriter_, unlimitedWriter_;
};

// The suite's smaller files and a few texts of our own.
std::vector<std::string> seeds(const std::filesystem::path& suite) {
  std::vector<std::string> seeds = {
      R"({"a":[1,2.5,-3e-2,true,false,null],"b":{"c":"d\n\u00e9\ud83c\udfb5"}})",
      R"([12345678901234567890, 0.1, -0, "x\"y", [], {}, [[[]]]])",
      "[1 2 {\"k\" :\v\"v\"\f}]",
  };
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(suite)) files.push_back(entry.path());
  std::sort(files.begin(), files.end());  // a fixed order keeps the run reproducible
  for (const auto& file : files) {
    std::string bytes = readFileBytes(file);
    if (bytes.size() < 4096) seeds.push_back(std::move(bytes));
  }
  return seeds;
}

std::string mutate(Fuzzer& fuzzer, const std::vector<std::string>& seeds) {
  std::string text = seeds[fuzzer.below(seeds.size())];
  const size_t edits = 1 + fuzzer.below(4);
  for (size_t e = 0; e < edits; ++e) {
    const size_t at = fuzzer.below(text.size() + 1);
    switch (fuzzer.below(6)) {
      case 0:
        if (at < text.size()) text[at] = static_cast<char>(fuzzer.below(256));
        break;
      case 1:
        text.insert(at, 1, fuzzer.jsonByte());
        break;
      case 2:
        text.erase(at, fuzzer.below(8));
        break;
      case 3:
        text.insert(at, text.substr(fuzzer.below(text.size() + 1), fuzzer.below(16)));
        break;
      case 4:
        text.resize(at);
        break;
      default: {
        const std::string& other = seeds[fuzzer.below(seeds.size())];
        text.insert(at, other.substr(fuzzer.below(other.size() + 1), fuzzer.below(32)));
      }
    }
  }
  return text;
}

// Text of random code points, control characters, quotes and backslashes
// among them.
std::string randomText(Fuzzer& fuzzer) {
  std::string text;
  for (size_t n = fuzzer.below(12); n > 0; --n) {
    uint32_t cp;
    switch (fuzzer.below(4)) {
      case 0:
        cp = static_cast<uint32_t>(fuzzer.below(0x80));
        break;
      case 1:
        cp = "\"\\/\b\f\n\r\t"[fuzzer.below(8)];
        break;
      case 2:
        cp = static_cast<uint32_t>(0x80 + fuzzer.below(0xD800 - 0x80));
        break;
      default:
        cp = static_cast<uint32_t>(0xE000 + fuzzer.below(0x110000 - 0xE000));
    }
    appendUTF8(text, cp);
  }
  return text;
}

plat::Value randomValue(Fuzzer& fuzzer, int depth) {
  switch (fuzzer.below(depth < 6 ? 9 : 7)) {
    case 0:
      return plat::Value();
    case 1:
      return plat::Value(fuzzer.below(2) == 1);
    case 2:
      return plat::Value(static_cast<int64_t>(fuzzer.random()()) << 32 | fuzzer.random()());
    case 3: {
      const double real = std::uniform_real_distribution<double>(-1e3, 1e3)(fuzzer.random()) *
                          std::pow(10.0, static_cast<double>(fuzzer.below(600)) - 300.0);
      return plat::Value(real);
    }
    case 4: {
      // Long digit strings: most need a decimal to stay exact.
      std::string digits = fuzzer.below(2) ? "-" : "";
      digits += static_cast<char>('1' + fuzzer.below(9));
      for (size_t n = fuzzer.below(37); n > 0; --n) digits += static_cast<char>('0' + fuzzer.below(10));
      if (fuzzer.below(2)) digits += "e" + std::to_string(static_cast<int>(fuzzer.below(200)) - 100);
      return *QJDecimal::numberWithText(digits);
    }
    case 5:
    case 6:
      return plat::Value(randomText(fuzzer));
    case 7: {
      plat::Value::Array array;
      for (size_t n = fuzzer.below(5); n > 0; --n) array.push_back(randomValue(fuzzer, depth + 1));
      return plat::Value(std::move(array));
    }
    default: {
      plat::Value::Dictionary dictionary;
      for (size_t n = fuzzer.below(5); n > 0; --n) dictionary[randomText(fuzzer)] = randomValue(fuzzer, depth + 1);
      return plat::Value(std::move(dictionary));
    }
  }
}

std::string deepNesting(Fuzzer& fuzzer) {
  const size_t levels = fuzzer.below(3 * QJJsonBase::kNestingCeiling);
  std::string open, close;
  for (size_t i = 0; i < levels; ++i) {
    if (fuzzer.below(3) == 0) {
      open += R"({"k":)";
      close += '}';
    } else {
      open += '[';
      close += ']';
    }
  }
  std::reverse(close.begin(), close.end());
  // Sometimes cut short or spoilt somewhere inside.
  std::string text = open + (fuzzer.below(2) ? "1" : "\"s\"") + close;
  if (fuzzer.below(4) == 0) text.resize(fuzzer.below(text.size()));
  if (fuzzer.below(4) == 0) text[fuzzer.below(text.size())] = fuzzer.jsonByte();
  return text;
}

}  // namespace

TEST(QJJsonFuzz, MutatedSuiteFilesFailWithATraceOrRoundTrip) {
  const std::optional<std::filesystem::path> suite = sharedTestData("JSONTestSuite/test_parsing");
  if (!suite) SKIP_OR_FAIL_WITHOUT_SHARED_TEST_DATA(kJsonSuiteAbsent);
  Fuzzer fuzzer;
  const std::vector<std::string> inputs = seeds(*suite);
  for (int i = 0; i < kMutatedInputs; ++i) {
    fuzzer.check(mutate(fuzzer, inputs));
    if (HasFatalFailure()) return;
  }
}

TEST(QJJsonFuzz, GeneratedInputsFailWithATraceOrRoundTrip) {
  Fuzzer fuzzer;
  for (int i = 0; i < kRandomInputs; ++i) {
    std::string text(fuzzer.below(64), '\0');
    for (char& ch : text) ch = fuzzer.below(2) ? fuzzer.jsonByte() : static_cast<char>(fuzzer.below(256));
    fuzzer.check(text);
    if (HasFatalFailure()) return;
  }
  for (int i = 0; i < kDeepInputs; ++i) {
    fuzzer.check(deepNesting(fuzzer));
    if (HasFatalFailure()) return;
  }
  for (int i = 0; i < kRandomValues; ++i) {
    fuzzer.checkValue(randomValue(fuzzer, 0));
    if (HasFatalFailure()) return;
  }
}
