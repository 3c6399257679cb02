#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "foundation/StandardOutput.h"
#include "testsupport/ForkedChild.h"
#include "testsupport/TempDir.h"

namespace {

// A sound library's failed check, as its stream's thread prints it.
constexpr std::string_view kLibraryLine = "Expression 'ready' failed in 'alsa.c', line: 3958\n";

// The program's lines each reach descriptor 2 in one write: a library line
// written from another thread while one is being built lands beside it.
TEST(StandardOutputTest, EachLineOfStandardErrorLinesGoesOutInOneWrite) {
  const testsupport::TempDir dir;
  const std::string path = dir / "err";
  testsupport::ForkedChild child([&](testsupport::ForkedChild&) {
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (file < 0 || ::dup2(file, STDERR_FILENO) < 0) return 3;
    std::ostream& err = plat::standardErrorLines();
    err << "metronome: ";
    // Straight to the descriptor, as the library's thread writes.
    if (::write(STDERR_FILENO, kLibraryLine.data(), kLibraryLine.size()) < 0) return 4;
    err << "the sound server went away"
        << "\n";
    err << "partial";
    err.flush();
    return 0;
  });
  child.go();
  EXPECT_EQ(child.awaitExit(30), 0);
  EXPECT_EQ(testsupport::readFile(path), std::string(kLibraryLine) + "metronome: the sound server went away\npartial");
}

}  // namespace
