// Parsing speed of the services library's JSON parser, beside nlohmann-json,
// on one generated document of about 20 MB with nesting, escapes, non-ASCII
// text and numbers of every kind.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "services/json/QJJsonParser.h"

namespace {

// Built on the first call and kept, so both parsers read the same bytes. Each benchmark calls this
// before its loop, which keeps generation out of the timing.
const std::string& document() {
  static const std::string text = [] {
    constexpr size_t kSize = 20u << 20;
    std::mt19937 random(7);
    std::uniform_int_distribution<int> small(-100000, 100000);
    std::uniform_real_distribution<double> real(-1e6, 1e6);
    // Doubled backslashes leave the escape for the parser to decode, while \x bytes are raw UTF-8.
    // The last name holds one character both ways: as four bytes and as a surrogate pair.
    const char* names[] = {"Stimmger\xC3\xA4t", "\xE8\xB0\x83\xE9\x9F\xB3\xE5\x99\xA8", "A4 \\u00e9t\\u00e9",
                           "quote \\\" and \\\\ slash \\/", "line\\nbreak\\ttab", "\xF0\x9F\x8E\xB5 \\ud83c\\udfb5"};
    std::string out = "[\n";
    // The loop stops at the first entry that reaches kSize. The spare 4096 bytes hold that entry,
    // under 512 bytes, and the closing bracket without reallocating.
    out.reserve(kSize + 4096);
    char buffer[512];
    for (int i = 0; out.size() < kSize; ++i) {
      // Only entry 0 goes without a leading comma, so the array ends without a trailing one. The
      // "big" number exceeds the signed 64-bit range but fits the unsigned one.
      std::snprintf(buffer, sizeof buffer,
                    "%s{\"id\":%d,\"name\":\"%s\",\"cents\":%.3f,\"ratio\":%.6e,\"big\":12345678901234567890,"
                    "\"ok\":%s,\"none\":null,\"tags\":[\"a\",\"b\\n\",\"%s\"],"
                    "\"pos\":{\"x\":%d,\"y\":0.1,\"z\":[1,2,[3,{\"deep\":[true,false,null,-0.5e-3]}]]}}",
                    i == 0 ? "  " : ",\n  ", small(random), names[i % 6], real(random), real(random) * 1e-9,
                    i % 2 ? "true" : "false", names[(i + 3) % 6], small(random));
      out += buffer;
    }
    out += "\n]\n";
    return out;
  }();
  return text;
}

void BM_ParseQJJsonParser(benchmark::State& state) {
  const std::string& text = document();
  QJJsonParser parser;
  // One untimed parse first, so that neither side pays for the heap's growth.
  if (!parser.objectWithString(text)) state.SkipWithError("the document does not parse");
  for (auto _ : state) {
    // The value dies at the end of each round, so freeing the tree is timed too, as it is for
    // nlohmann-json.
    std::optional<plat::Value> value = parser.objectWithString(text);
    if (!value) state.SkipWithError("the document does not parse");
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_ParseNlohmannJson(benchmark::State& state) {
  const std::string& text = document();
  // The same untimed first parse as above. No check is needed, since this call throws on malformed
  // text.
  benchmark::DoNotOptimize(nlohmann::json::parse(text));
  for (auto _ : state) {
    nlohmann::json value = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

}  // namespace

BENCHMARK(BM_ParseQJJsonParser)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseNlohmannJson)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
