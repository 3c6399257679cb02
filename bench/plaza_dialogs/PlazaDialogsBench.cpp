/*
 * Times how long a friend table takes to regroup and re-sort 5000 entries. A seeded generator
 * builds the friends, which are appended once before timing, so each round runs update() over the
 * same unsorted set and then reads the index map.
 */
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/Locale.h"
#include "plaza/dialogs/PZGraphObjectTableDataSource.h"

namespace {

// Friends with varied first letters, accents and lengths, in no order.
PZGraphObjectTableDataSource::Items friends(size_t count) {
  static const char* const firsts[] = {"Ann", "bob", "Émile", "zoë", "Øystein", "carl", "Dee", "eve", "42nd", "Ivan",
                                       "józef", "Mia", "nils", "Otto", "Paz", "quinn", "Rosa", "sven", "Tove", "Ulf"};
  PZGraphObjectTableDataSource::Items out;
  out.reserve(count);
  // The fixed seed gives the same list in each run. The first step wraps modulo 2^32 to
  // 3429651764, which picks index 17 and remainder 229: "sven Surname229".
  uint32_t seed = 7;
  for (size_t i = 0; i < count; ++i) {
    seed = seed * 1103515245u + 12345u;
    std::string first = firsts[(seed >> 8) % 20];
    std::string last = "Surname" + std::to_string((seed >> 4) % 997);
    out.push_back(std::make_shared<PZGraphObject>(plat::Value::Dictionary{
        {"id", plat::Value(std::to_string(i))},
        {"first_name", plat::Value(first)},
        {"last_name", plat::Value(last)},
        {"name", plat::Value(first + " " + last)}}));
  }
  return out;
}

// The friend picker's default: sections by the collation of the first
// name, sorted by first then last name.
void BM_FriendTableUpdateWithCollation(benchmark::State& state) {
  // Pins the language so that the result does not depend on the machine's settings. The override
  // outlives this function's objects, so it is cleared at the end.
  plat::setPreferredLanguagesOverride(std::vector<std::string>{"en-US"});
  auto source = std::make_shared<PZGraphObjectTableDataSource>();
  source->groupByField = "first_name";
  source->setUseCollation(true);
  source->setSortingByFields({"first_name", "last_name"}, true);
  source->appendGraphObjects(friends(size_t(state.range(0))));
  for (auto _ : state) {
    source->update();
    benchmark::DoNotOptimize(source->indexMap().size());
  }
  // Counts friends, not updates, so the reported rate is friends per second.
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
  plat::setPreferredLanguagesOverride(std::nullopt);
}
BENCHMARK(BM_FriendTableUpdateWithCollation)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
