// The second analytics client's costs that grow with use: an upload body of
// many records written as JSON and compressed, and the identifier's first
// read over a full store of 100 slots.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "foundation/Home.h"
#include "foundation/UserDefaults.h"
#include "analytics/orivo/ORANEvent.h"
#include "analytics/orivo/ORANUtil.h"
#include "analytics/orivo/OrivoAgentStickyUDID.h"
#include "sys/SlotStore.h"

namespace {

plat::Value uploadBody(int records) {
  plat::Value events = plat::Value::Array{};
  for (int i = 0; i < records; ++i) {
    ORANEvent event;
    event.setEvent_id("tuned");
    event.setLabel("guitar string " + std::to_string(i % 6));
    event.setAcc(1);
    events.append(event.attributes());
  }
  return plat::Value::Dictionary{
      {"header", plat::Value::Dictionary{{"device_id", std::string(40, 'a')}, {"os", "Linux"}}},
      {"body", plat::Value::Dictionary{{"event", events}}}};
}

void BM_UploadBody(benchmark::State& state) {
  const plat::Value body = uploadBody(static_cast<int>(state.range(0)));
  size_t bytes = 0;
  for (auto _ : state) {
    const std::optional<std::string> text = ORANUtil::JSONFragment(body);
    const plat::Value::Data data(text->begin(), text->end());
    const auto packed = ORANUtil::deflatedDataPrefixedWith(plat::Value::Data{'O', 'R'}, -1, data);
    benchmark::DoNotOptimize(packed);
    bytes = data.size();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["json_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_UploadBody)->Arg(10)->Arg(1000);

void BM_StickyUDIDFirstValueOverFullStore(benchmark::State& state) {
  char pattern[] = "/tmp/orivo-bench-XXXXXX";
  const std::string root = mkdtemp(pattern);
  plat::setHomeDirectory(root + "/home");
  plat::UserDefaults::resetStandardUserDefaults();
  plat::SlotStore::setDefaultDirectory(root + "/slots");
  {
    auto store = plat::SlotStore::open(root + "/slots");
    for (int slot = 0; slot < OrivoAgentStickyUDID::kSlotCount; ++slot) {
      OrivoAgentStickyUDID::setDict(
          plat::Value::Dictionary{{"StickyUDID", OrivoAgentStickyUDID::generateFreshStickyUDID()},
                                  {"StickyUDID_appUID", "app " + std::to_string(slot)}},
          *store, kOrivoStickyUDIDSlotPrefix + std::to_string(slot));
    }
  }
  for (auto _ : state) {
    OrivoAgentStickyUDID::resetCacheForTesting();
    benchmark::DoNotOptimize(OrivoAgentStickyUDID::value());
  }
  std::filesystem::remove_all(root);
}
BENCHMARK(BM_StickyUDIDFirstValueOverFullStore)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
