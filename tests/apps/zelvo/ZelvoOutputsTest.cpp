// Every program's output option on a path that can never hold its file: a
// FIFO (with no reader, or with one that reads nothing), a socket, a folder.
// Each is refused in one line before anything starts, status 1, and what is
// there stays: before, a FIFO held the program for good or was replaced by a
// regular file.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/ProgramSupport.h"
#include "testsupport/SpawnedProgram.h"
#include "testsupport/TempDir.h"

namespace {

namespace fs = std::filesystem;

// A guard against a hang, not a pace.
constexpr double kRefusalBound = 30;

struct Output {
  const char* program;
  const char* extension;
  std::vector<std::string> before;  // the arguments before the path
  std::vector<std::string> after;
};

enum class Kind { Fifo, ReadFifo, Socket, Folder };

// Makes `path` as `kind`; answers a descriptor the caller closes (the FIFO's
// reader, or the listening socket), or -1.
int make(Kind kind, const std::string& path) {
  switch (kind) {
    case Kind::Fifo:
      EXPECT_EQ(::mkfifo(path.c_str(), 0644), 0);
      return -1;
    case Kind::ReadFifo:
      EXPECT_EQ(::mkfifo(path.c_str(), 0644), 0);
      return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    case Kind::Socket: {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      EXPECT_LT(path.size(), sizeof address.sun_path);
      path.copy(address.sun_path, sizeof address.sun_path - 1);
      EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
      return fd;
    }
    case Kind::Folder:
      fs::create_directory(path);
      return -1;
  }
  return -1;
}

bool still(Kind kind, const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return false;
  switch (kind) {
    case Kind::Fifo:
    case Kind::ReadFifo:
      return S_ISFIFO(info.st_mode);
    case Kind::Socket:
      return S_ISSOCK(info.st_mode);
    case Kind::Folder:
      return S_ISDIR(info.st_mode);
  }
  return false;
}

TEST(ZelvoOutputs, AnOutputThatIsNotARegularFileIsRefusedBeforeAnythingStarts) {
  testsupport::TempDir dir;
  const std::string input = program::defaultRecording();
  const Output outputs[] = {
      {ZELVO_RENDER_PROGRAM, ".wav", {"--notes", "60,64", "-o"}, {}},
      {ZELVO_MUSIC_PROGRAM, ".wav", {"metronome", "--bpm", "120", "--beats", "4", "--bars", "1", "--out"}, {}},
      {ZELVO_MUSIC_PROGRAM, ".wav", {"play", "C", "--out"}, {}},
      {ZELVO_MUSIC_PROGRAM, ".png", {"diagram", "C", "--out"}, {}},
      {ZELVO_PROGRAM, ".wav", {"--no-window", "--input", input, "--record"}, {}},
      {ZELVO_PROGRAM, ".png", {"--no-window", "--input", input, "--snapshot"}, {}},
  };
  const std::pair<Kind, const char*> kinds[] = {
      {Kind::Fifo, "fifo"}, {Kind::ReadFifo, "read-fifo"}, {Kind::Socket, "socket"}, {Kind::Folder, "folder"}};
  int row = 0;
  for (const Output& output : outputs) {
    for (const auto& [kind, kindName] : kinds) {
      const std::string path = dir / ("o" + std::to_string(row++) + "-" + kindName + output.extension);
      std::vector<std::string> args = {"-c", "exec \"$0\" \"$@\" 2>\"$ERR_FILE\"", output.program};
      args.insert(args.end(), output.before.begin(), output.before.end());
      args.push_back(path);
      args.insert(args.end(), output.after.begin(), output.after.end());
      SCOPED_TRACE(fs::path(output.program).filename().string() + " " + output.before.back() + " " + kindName);
      const int held = make(kind, path);
      const std::string err = dir / "err.txt";
      const std::string home = dir / ("home" + std::to_string(row));
      testsupport::SpawnedProgram run =
          testsupport::spawnProgram("/bin/sh", args, {"ZELVO_HOME=" + home, "ERR_FILE=" + err});
      ASSERT_GT(run.pid, 0);
      const int status = program::waitZelvoWithin(run.pid, kRefusalBound);
      ::close(run.in);
      ::close(run.out);
      if (held >= 0) ::close(held);
      ASSERT_NE(status, -1) << "the program did not end within " << kRefusalBound << " s of its start";
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "wait status " << status;
      const std::string said = testsupport::readFile(err);
      EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
      EXPECT_NE(said.find(path), std::string::npos) << said;
      EXPECT_NE(said.find("not a regular file"), std::string::npos) << said;
      EXPECT_TRUE(still(kind, path)) << path << " was removed or replaced";
    }
  }
}

}  // namespace
