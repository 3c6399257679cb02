// Writes the sample crash reports into the directory given as the argument:
// arm64.rpcrash and arm32.rpcrash.
#include <cstdio>
#include <fstream>
#include <string>

#include "CrashReportSamples.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_crash_samples DIRECTORY\n");
    return 2;
  }
  const std::string directory = argv[1];
  const struct {
    const char* name;
    crashtest::Sample sample;
  } samples[] = {{"arm64.rpcrash", crashtest::arm64Sample()}, {"arm32.rpcrash", crashtest::arm32Sample()}};
  for (const auto& s : samples) {
    const std::string path = directory + "/" + s.name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << crashtest::packReport(s.sample);
    // Flushing here brings buffered write errors to light while they can still be reported; a file
    // that failed to open is caught by the same test.
    if (!out.flush()) {
      std::fprintf(stderr, "make_crash_samples: cannot write %s\n", path.c_str());
      // Stops at the first failure, so the arm64 file may already be written when the arm32 one
      // fails.
      return 1;
    }
  }
  return 0;
}
