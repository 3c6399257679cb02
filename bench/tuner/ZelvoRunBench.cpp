// Seconds of audio the program processes per second of CPU time: zelvo
// --input on the default recording looped to three minutes. The time
// measured is the child's user and system CPU time, all threads together.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/ProgramSupport.h"

namespace {

namespace fs = std::filesystem;

constexpr double kLoopSeconds = 180.0;

// The default recording repeated to kLoopSeconds as 16-bit mono; answers
// its frames.
UInt32 makeLongRecording(const fs::path& path) {
  const std::vector<float> once = program::readMono(program::defaultRecording());
  return program::writeRecording(path, kAudioFileWAVEType, program::linearPCM(program::kSampleRate, 1, false), once, 1,
                                 kLoopSeconds);
}

// CPU seconds of one run, or a negative number when it failed.
double runOnce(const fs::path& recording, const fs::path& home) {
  const program::Run run = program::runZelvo({"--no-window", "--input", recording}, home);
  return run.status == 0 ? run.cpuSeconds : -1;
}

void BM_ZelvoInput(benchmark::State& state) {
  const fs::path dir = fs::temp_directory_path() / ("zelvo-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir / "home");
  const UInt32 frames = makeLongRecording(dir / "long.wav");
  if (frames == 0) {
    state.SkipWithError("cannot make the long recording");
    return;
  }
  const double audioSeconds = frames / 44100.0;
  double cpu = 0;
  for (auto _ : state) {
    const double seconds = runOnce(dir / "long.wav", dir / "home");
    if (seconds < 0) {
      state.SkipWithError("zelvo failed");
      break;
    }
    state.SetIterationTime(seconds);
    cpu += seconds;
  }
  if (cpu > 0) {
    state.counters["audio_s"] = audioSeconds;
    state.counters["x_realtime_per_cpu"] = audioSeconds * static_cast<double>(state.iterations()) / cpu;
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_ZelvoInput)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(3);

}  // namespace
