// Chords per second the fingering solver answers: all 12 x 73 chords (every
// type on every root) on each default instrument, one solver per instrument.

#include <benchmark/benchmark.h>

#include <vector>

#include "music_tools/KOVChordClass.h"
#include "music_tools/KOVChordKnowledge.h"
#include "music_tools/KOVConfig_GuitarFingering.h"
#include "music_tools/KOVConfig_UkuleleFingering.h"
#include "music_tools/KOVStringInstrumentFingering.h"

namespace {

// Lists the chords root by root, with every type of one root before the next, and has each solver
// answer the whole list once per iteration. The list and the solver are built before timing
// starts, so only the queries are measured. Both instruments go through the same routine and
// differ only in the configuration they pass.
std::vector<KOVChordClass> everyChord() {
  std::vector<KOVChordClass> chords;
  for (int root = 0; root < KOVChordKnowledge::kNumberOfKeys; ++root) {
    for (int type = 0; type < KOVChordKnowledge::kNumberOfTypes; ++type) chords.emplace_back(root, root, type);
  }
  return chords;
}

void solveAll(benchmark::State& state, const KOVConfig_StringInstrumentFingering& config) {
  const std::vector<KOVChordClass> chords = everyChord();
  const KOVStringInstrumentFingering solver(config);
  size_t solutions = 0;
  for (auto _ : state) {
    for (const KOVChordClass& chord : chords) {
      const auto found = solver.getFingeringSolutionsForKOVChord(chord);
      solutions += found.size();
      benchmark::DoNotOptimize(found.data());
    }
  }
  // A rate counter is divided by the elapsed time: 10 passes over 876 chords in 2 seconds would
  // show 4380.
  state.counters["chords/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * chords.size()), benchmark::Counter::kIsRate);
  // Averaged over the passes, so the figure does not depend on how many iterations were run.
  state.counters["solutions/pass"] = static_cast<double>(solutions) / static_cast<double>(state.iterations());
}

void BM_EveryChordOnGuitar(benchmark::State& state) { solveAll(state, KOVConfig_GuitarFingering()); }
BENCHMARK(BM_EveryChordOnGuitar)->Unit(benchmark::kMillisecond);

void BM_EveryChordOnUkulele(benchmark::State& state) { solveAll(state, KOVConfig_UkuleleFingering()); }
BENCHMARK(BM_EveryChordOnUkulele)->Unit(benchmark::kMillisecond);

}  // namespace
