// A guitar front-end query that has to go through every relaxation: C13 (six
// notes, its bass on the low E string) on a neck limited to frets 0 to 4 is
// found only once the frets reach 24. Its answer is solved under a changed
// configuration, so the history never answers it and every query searches
// again. Beside it, the plain solver on the same chord over the usual 13 frets.

#include <benchmark/benchmark.h>

#include "foundation/SystemLog.h"
#include "music_tools/KOVConfig_GuitarFingering.h"
#include "music_tools/KOVGuitarFingering.h"

namespace {

void queryC13(benchmark::State& state, KOVStringInstrumentFingering& solver) {
  for (auto _ : state) {
    const auto found = solver.getFingeringSolutionsForChordString("C13");
    benchmark::DoNotOptimize(found.data());
  }
  state.counters["queries/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_GuitarQueryThroughEveryRelaxation(benchmark::State& state) {
  plat::setSystemLogHandler([](std::string_view) {});  // the table-loading note
  KOVConfig_GuitarFingering shortNeck;
  shortNeck.setFretRange({0, 5});
  KOVGuitarFingering guitar{shortNeck};
  const auto first = guitar.getFingeringSolutionsForChordString("C13");
  if (first.empty() || first.front().fretRange().length != 25) {
    state.SkipWithError("C13 no longer needs frets up to 24");
    return;
  }
  queryC13(state, guitar);
}
BENCHMARK(BM_GuitarQueryThroughEveryRelaxation)->Unit(benchmark::kMicrosecond);

void BM_SolverAloneOnTheSameChord(benchmark::State& state) {
  KOVStringInstrumentFingering solver{KOVConfig_GuitarFingering()};
  queryC13(state, solver);
}
BENCHMARK(BM_SolverAloneOnTheSameChord)->Unit(benchmark::kMicrosecond);

}  // namespace
