// Reading a binary property list that holds one long array of numbers, as
// a settings file or a delivered preset list may: 64k, 128k and 256k items.
// The time should double with the length (the fitted complexity is N); it
// grew fourfold while items were fetched by index.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "foundation/PropertyList.h"

namespace {

void BM_ReadLongArray(benchmark::State& state) {
  const auto items = state.range(0);
  plat::Value::Array numbers;
  numbers.reserve(size_t(items));
  for (int64_t i = 0; i < items; ++i) numbers.emplace_back(i * 7);
  const std::string bytes =
      plat::propertyListBytes(plat::Value(std::move(numbers)), plat::PropertyListFormat::Binary);
  for (auto _ : state) {
    plat::Value read = plat::propertyListFromBytes(bytes);
    if (read.size() != size_t(items)) state.SkipWithError("the array did not read whole");
    benchmark::DoNotOptimize(read);
  }
  state.SetComplexityN(items);
  state.SetItemsProcessed(state.iterations() * items);
}
BENCHMARK(BM_ReadLongArray)->Arg(64 << 10)->Arg(128 << 10)->Arg(256 << 10)->Complexity()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
