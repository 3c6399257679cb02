// The first analytics client's report work: the checksum over a report's
// bytes and writing a full session block with its events and errors.

#include <benchmark/benchmark.h>

#include <random>

#include "analytics/zephra/ZephraReportWriter.h"
#include "analytics/zephra/ZephraUtil.h"

namespace {

void BM_Checksum(benchmark::State& state) {
  plat::Value::Data data(static_cast<size_t>(state.range(0)));
  std::mt19937 random(34);
  for (auto& byte : data) byte = static_cast<uint8_t>(random());
  for (auto _ : state) benchmark::DoNotOptimize(ZephraUtil::dataChecksum(data));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Checksum)->Arg(4 << 10)->Arg(64 << 10);

class NotTracked : public ZephraTrackedProperties {
 public:
  uint8_t updateIfTrackedAndChangedPropertyValue(const std::string&, const std::string&) override { return 0; }
};

// A full session: 1000 logged events with three parameters, 100 names, 10 errors.
void BM_SessionBlock(benchmark::State& state) {
  ZephraSessionBlock block;
  block.appVersion = "1.0";
  for (int i = 0; i < 1000; ++i) {
    const std::string name = "event" + std::to_string(i % 100);
    block.eventLog.push_back(std::make_shared<ZephraEvent>(
        name, false,
        plat::Value::Dictionary{{"a", plat::Value("x")}, {"b", plat::Value(i)}, {"c", plat::Value(0.5)}}));
    ++block.eventCounts[name];
  }
  for (int i = 0; i < 10; ++i) block.errors.push_back(ZephraError::errorWithString("id", "message", "nil", 2, {}));
  NotTracked tracked;
  for (auto _ : state) benchmark::DoNotOptimize(ZephraReportWriter::sessionBlockData(block, tracked));
}
BENCHMARK(BM_SessionBlock);

}  // namespace

BENCHMARK_MAIN();
