// Seconds of audio the program processes per second of CPU time: zelvo
// --input on the default recording looped to three minutes. The time
// measured is the child's user and system CPU time, all threads together.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "audio/ExtAudioFile.h"

namespace {

namespace fs = std::filesystem;

constexpr double kLoopSeconds = 180.0;

AudioStreamBasicDescription int16Mono() {
  AudioStreamBasicDescription f{};
  f.mSampleRate = 44100;
  f.mFormatID = kAudioFormatLinearPCM;
  f.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
  f.mBitsPerChannel = 16;
  f.mChannelsPerFrame = 1;
  f.mFramesPerPacket = 1;
  f.mBytesPerFrame = f.mBytesPerPacket = 2;
  return f;
}

// The default recording repeated to kLoopSeconds; answers its frames.
UInt32 makeLongRecording(const fs::path& path) {
  std::unique_ptr<plat::ExtAudioFile> in;
  if (plat::ExtAudioFile::open(std::string(ZELVO_RESOURCES_DIR) + "/recordings/open-strings.wav", in) != noErr) return 0;
  const AudioStreamBasicDescription format = int16Mono();
  in->setClientDataFormat(format);
  std::vector<int16_t> once(static_cast<size_t>(in->lengthInFrames()));
  AudioBufferList list{};
  list.mNumberBuffers = 1;
  list.mBuffers[0] = {1, static_cast<UInt32>(once.size() * 2), once.data()};
  UInt32 frames = static_cast<UInt32>(once.size());
  in->read(frames, list);
  once.resize(frames);

  std::unique_ptr<plat::ExtAudioFile> out;
  if (plat::ExtAudioFile::create(path, kAudioFileWAVEType, format, out) != noErr) return 0;
  out->setClientDataFormat(format);
  UInt32 total = 0;
  while (total < kLoopSeconds * 44100) {
    list.mBuffers[0] = {1, frames * 2, once.data()};
    out->write(frames, list);
    total += frames;
  }
  out->close();
  return total;
}

// CPU seconds of one run, or a negative number when it failed.
double runOnce(const fs::path& recording, const fs::path& home) {
  const pid_t child = fork();
  if (child == 0) {
    setenv("ZELVO_HOME", home.c_str(), 1);
    if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr)) _exit(127);
    execl(ZELVO_PROGRAM, "zelvo", "--input", recording.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  const auto seconds = [](timeval t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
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
