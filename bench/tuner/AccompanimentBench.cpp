// How the accompaniment's build time grows with a chart's length: drums,
// guitar, bass and fitted chords over the bundle's patterns, per beat of
// the chart (chart beats built per second). An hour at 120 bpm is 7200.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <tuple>

#include "foundation/Bundle.h"
#include "foundation/Home.h"
#include "foundation/SystemLog.h"
#include "music_tools/KOVMusicToolsChordCalls.h"
#include "tuner/KOVMIDIGenerator.h"
#include "tuner/KOVTab.h"

namespace {

// Builds a chart whose chords and tracks stay the same size whatever the length: chords change at
// beats 0, 4 and so on up to 252, and only each pattern's len follows beats.
plat::Value chart(double beats) {
  plat::Value::Dictionary chords;
  // Keys are beat numbers as text, so bar 4 gives "16" and, as 4 % 3 is 1, "Am".
  for (int bar = 0; bar < 64; ++bar)
    chords[std::to_string(bar * 4)] = plat::Value(bar % 3 == 0 ? "C" : bar % 3 == 1 ? "Am" : "G7");
  plat::Value::Array tracks;
  plat::Value::Dictionary patterns;
  for (const auto& [id, method, pattern] :
       {std::tuple{"drums", "-", "drumset"}, std::tuple{"guitar", "gen", "chords"},
        std::tuple{"bass", "gennote", "bass"}, std::tuple{"keys", "apply", "chords"}}) {
    tracks.push_back(plat::Value(plat::Value::Dictionary{{"id", id}, {"method", method}}));
    // The key must equal the id given to the track above.
    patterns[id] = plat::Value(plat::Value::Array{plat::Value(
        plat::Value::Dictionary{{"pattern", pattern}, {"start", 0}, {"len", beats}, {"pstart", 0}, {"plen", 4}})});
  }
  return plat::Value(plat::Value::Dictionary{{"chords", plat::Value(chords)},
                                             {"tempo", 120},
                                             {"tracks", plat::Value(tracks)},
                                             {"patterns", plat::Value(patterns)}});
}

void BM_AccompanimentOfAChart(benchmark::State& state) {
  // A writable array, because mkdtemp puts the created directory's name over the X's.
  char home[] = "/tmp/zelvo-bench-XXXXXX";
  if (!::mkdtemp(home)) {
    state.SkipWithError("no temporary home");
    return;
  }
  plat::setHomeDirectory(home);
  plat::Bundle::setMainBundlePath(ZELVO_RESOURCES_DIR);
  const auto previous = plat::setSystemLogHandler([](std::string_view) {});
  KOVBindMusicToolsChordCalls();
  const double beats = static_cast<double>(state.range(0));
  std::string why;
  // A failed load doesn't return: the skipped state makes the loop below run zero times, and the
  // cleanup after it still runs. Loading stays outside the timed loop.
  if (!KOVTab::loadTab(chart(beats), &why)) state.SkipWithError(why.c_str());
  KOVMIDIGenerator generator;
  for (auto _ : state) benchmark::DoNotOptimize(generator.generatePlayerWithCurrentTab());
  // With kIsRate the total is divided by the measured time: 10 builds of 900 beats in 2 s give
  // 4500.
  state.counters["chart_beats/s"] = benchmark::Counter(double(state.iterations()) * beats, benchmark::Counter::kIsRate);
  generator.clean();
  KOVTab::setCurrentTab(nullptr);
  plat::setSystemLogHandler(previous);
  std::filesystem::remove_all(home);
}
// At 120 bpm these are 7.5, 30 and 60 minutes; a steady chart_beats/s across them means build time
// grows linearly.
BENCHMARK(BM_AccompanimentOfAChart)->Arg(900)->Arg(3600)->Arg(7200)->Unit(benchmark::kMillisecond);

}  // namespace
