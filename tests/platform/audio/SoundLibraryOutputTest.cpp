#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "audio/SoundLibraryOutput.h"
#include "testsupport/ForkedChild.h"
#include "testsupport/TempDir.h"

namespace {

// The audio library's failed poll, as its stream's thread prints it.
constexpr std::string_view kLibraryLine =
    "Expression 'self->capture.ready || self->playback.ready' failed in 'src/hostapi/alsa/pa_linux_alsa.c', line: "
    "3958\n";

// One program line written in pieces, with the library's line written
// between two of them; `pause` before the library's line lets the reader
// pass the line's start on its own.
struct CutLine {
  const char* name;
  std::vector<std::string> before, after;
  bool pause;
  bool showRepeats;
  std::string expected;
};

// What standard error holds once a process that held the library's output
// wrote `line` and released the hold.
std::string standardErrorOf(const CutLine& line, const std::string& path) {
  testsupport::ForkedChild child([&](testsupport::ForkedChild&) {
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (file < 0 || ::dup2(file, STDERR_FILENO) < 0) return 3;
    plat::holdSoundLibraryOutput(line.showRepeats);
    const auto write = [](std::string_view text) { return ::write(STDERR_FILENO, text.data(), text.size()) >= 0; };
    for (const std::string& piece : line.before)
      if (!write(piece)) return 4;
    // Longer than the reader's quiet spell, on a loaded machine too.
    if (line.pause) std::this_thread::sleep_for(std::chrono::milliseconds(600));
    if (!write(kLibraryLine)) return 4;
    for (const std::string& piece : line.after)
      if (!write(piece)) return 4;
    plat::releaseSoundLibraryOutput();
    return 0;
  });
  child.go();
  EXPECT_EQ(child.awaitExit(30), 0);
  return testsupport::readFile(path);
}

// The library's line never shows inside the program's, nor at all without
// showRepeats; with it, whole, beside the program's: before it, or after it
// once its start went out.
TEST(SoundLibraryOutputTest, ALibraryLineWrittenInsideAProgramLineLeavesItWhole) {
  const std::string shown(kLibraryLine);
  const CutLine lines[] = {
      {"between the name and the message",
       {"metronome: "},
       {"the sound server went away\n"},
       false,
       false,
       "metronome: the sound server went away\n"},
      {"in three writes",
       {"metronome: ", "the sound server went away"},
       {"\n"},
       false,
       false,
       "metronome: the sound server went away\n"},
      {"after the start went out on its own",
       {"metronome: "},
       {"the sound server went away\n"},
       true,
       false,
       "metronome: the sound server went away\n"},
      {"shown before the line",
       {"metronome: "},
       {"the sound server went away\n"},
       false,
       true,
       shown + "metronome: the sound server went away\n"},
      {"shown after the line whose start went out",
       {"metronome: "},
       {"the sound server went away\n"},
       true,
       true,
       "metronome: the sound server went away\n" + shown},
  };
  const testsupport::TempDir dir;
  for (const CutLine& line : lines) {
    SCOPED_TRACE(line.name);
    EXPECT_EQ(standardErrorOf(line, dir / "err"), line.expected);
  }
}

}  // namespace
