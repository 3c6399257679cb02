// Reading a crash report file and printing its text log, on the arm64
// sample of the fixtures.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>

#include "crash_reporter/ZephraRPCrashReport.h"
#include "crash_reporter/ZephraRPCrashReportTextFormatter.h"

namespace {

std::string sample() {
  // Binary mode keeps the report's bytes as they are. A file that cannot be opened raises nothing
  // here: the string just comes back empty.
  std::ifstream in(std::string(ZELVO_FIXTURES_DIR) + "/crash_reporter/arm64.rpcrash", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void BM_DecodeReport(benchmark::State& state) {
  // Read before the loop, so disk time stays out of the figure.
  const std::string bytes = sample();
  for (auto _ : state) {
    auto report = ZephraRPCrashReport::createWithData(bytes);
    if (!report) state.SkipWithError("the sample does not decode");
    benchmark::DoNotOptimize(report);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_DecodeReport);

void BM_FormatReport(benchmark::State& state) {
  // Decoded once, outside the timed loop, so that only the formatting is measured.
  const auto report = ZephraRPCrashReport::createWithData(sample());
  // The loop dereferences the report, so a failed decode must return before reaching it.
  if (!report) {
    state.SkipWithError("the sample does not decode");
    return;
  }
  for (auto _ : state) {
    auto text = ZephraRPCrashReportTextFormatter::stringValueForCrashReport(
        *report, ZephraRPCrashReportTextFormatter::TextFormatiOS);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_FormatReport);

}  // namespace

BENCHMARK_MAIN();
