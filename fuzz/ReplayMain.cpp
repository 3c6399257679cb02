// Runs a fuzz target once on every file of the directories named on the
// command line, so that the checked build (g++, sanitizers, no libFuzzer)
// replays each corpus and reproducer as a test. The first directory (the
// corpus) must hold files; later ones (reproducers) may be absent or empty.
// An input that runs longer than kSecondsPerInput ends the replay as a
// timeout naming it, as libFuzzer's -timeout would, rather than leaving the
// test to run into the test runner's limit.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

// Far above what any input takes under the sanitizers; libFuzzer runs have 10 s.
constexpr unsigned kSecondsPerInput = 60;

char gCurrentInput[4096];  // for the alarm's handler

void timedOut(int) {
  static const char kSaid[] = "replay: timeout on ";
  (void)!::write(2, kSaid, sizeof kSaid - 1);
  (void)!::write(2, gCurrentInput, std::strlen(gCurrentInput));
  (void)!::write(2, "\n", 1);
  ::_exit(1);
}

std::vector<std::filesystem::path> filesIn(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) return files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir, ec)) {
    if (entry.is_regular_file() && entry.path().filename().string().front() != '.') files.push_back(entry.path());
  }
  // A fixed order, so that a failure names the same file every run.
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s CORPUS_DIR [MORE_DIRS...]\n", argv[0]);
    return 2;
  }
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
  ::signal(SIGALRM, timedOut);
  size_t replayed = 0;
  for (int i = 1; i < argc; ++i) {
    const auto files = filesIn(argv[i]);
    if (i == 1 && files.empty()) {
      std::fprintf(stderr, "no corpus files in %s\n", argv[i]);
      return 1;
    }
    for (const auto& path : files) {
      std::ifstream in(path, std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // A buffer of exactly the input's size, so that the address sanitizer
      // sees a read past its end as libFuzzer's would.
      auto buffer = std::make_unique<uint8_t[]>(std::max<size_t>(bytes.size(), 1));
      std::copy(bytes.begin(), bytes.end(), buffer.get());
      std::fprintf(stderr, "replay %s\n", path.c_str());
      std::snprintf(gCurrentInput, sizeof gCurrentInput, "%s", path.c_str());
      ::alarm(kSecondsPerInput);
      LLVMFuzzerTestOneInput(buffer.get(), bytes.size());
      ::alarm(0);
      ++replayed;
    }
  }
  std::fprintf(stderr, "replayed %zu inputs\n", replayed);
  return 0;
}
