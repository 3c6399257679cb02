// Reading a binary property list that holds one long array of numbers, as
// a settings file or a delivered preset list may: 64k, 128k and 256k items.
// The time should double with the length (the fitted complexity is N); it
// grew fourfold while items were fetched by index.
//
// Reading a wide dictionary, as an XML settings file of many keys is (the
// 8 MB cap holds about 370,000): 64k to 256k keys, in XML and in binary.
// The time should double with the keys; in XML it grew fourfold while the
// parser filed each key in its fixed-size hash table (100k keys 3 s, 370k
// keys 21 s).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/PropertyList.h"
#include "testsupport/BinaryPropertyList.h"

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

// {"setting0": 0, "setting1": 1, ...} in binary, made here: the library's
// own binary writer takes time growing with the square of the keys.
std::string binaryDictionary(int64_t keys) {
  using testsupport::bigEndian;
  std::vector<std::string> objects{"\xDF\x12"};
  bigEndian(&objects[0], uint64_t(keys), 4);
  for (int64_t i = 0; i < 2 * keys; ++i) objects[0] += testsupport::binaryRef(uint64_t(i + 1));
  for (int64_t i = 0; i < keys; ++i) {
    const std::string key = "setting" + std::to_string(i);
    objects.push_back("\x5F\x10" + std::string(1, char(key.size())) + key);
  }
  for (int64_t i = 0; i < keys; ++i) {
    std::string number = "\x13";
    bigEndian(&number, uint64_t(i), 8);
    objects.push_back(std::move(number));
  }
  return testsupport::binaryList(objects);
}

void BM_ReadWideDictionary(benchmark::State& state, plat::PropertyListFormat format) {
  const auto keys = state.range(0);
  std::string bytes;
  if (format == plat::PropertyListFormat::Binary) {
    bytes = binaryDictionary(keys);
  } else {
    plat::Value::Dictionary settings;
    for (int64_t i = 0; i < keys; ++i) settings.emplace("setting" + std::to_string(i), i);
    bytes = plat::propertyListBytes(plat::Value(std::move(settings)), format);
  }
  for (auto _ : state) {
    plat::Value read = plat::propertyListFromBytes(bytes);
    if (read.size() != size_t(keys)) state.SkipWithError("the dictionary did not read whole");
    benchmark::DoNotOptimize(read);
  }
  state.SetComplexityN(keys);
  state.SetItemsProcessed(state.iterations() * keys);
}
BENCHMARK_CAPTURE(BM_ReadWideDictionary, xml, plat::PropertyListFormat::Xml)
    ->Arg(64 << 10)->Arg(128 << 10)->Arg(256 << 10)->Complexity()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadWideDictionary, binary, plat::PropertyListFormat::Binary)
    ->Arg(64 << 10)->Arg(128 << 10)->Arg(256 << 10)->Complexity()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
