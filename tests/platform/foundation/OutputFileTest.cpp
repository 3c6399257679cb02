/*
 * Checks the answer outputFileRefusal gives for a path: the reason it cannot take output, or an
 * empty string when it can. The test makes one entry of each kind in a temporary folder and
 * compares the wording.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "foundation/Files.h"
#include "testsupport/TempDir.h"

namespace plat {
namespace {

namespace fs = std::filesystem;

// What can never take a program's output is told by a look, without an
// open that would wait for a FIFO's reader; links are followed.
TEST(OutputFile, OnlyAPathThatCanHoldAFileIsTakenAndNoneIsOpened) {
  testsupport::TempDir dir;
  const std::string fifo = dir / "f.wav", socket = dir / "s.wav", folder = dir / "d.wav", file = dir / "r.wav";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Strictly less, to leave room for the ending NUL: copy writes none, and the zeroed address
  // supplies it.
  ASSERT_LT(socket.size(), sizeof address.sun_path);
  socket.copy(address.sun_path, sizeof address.sun_path - 1);
  // Binding is what creates the socket's entry in the folder; nothing needs to listen on it.
  ASSERT_EQ(::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  fs::create_directory(folder);
  ::close(::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  fs::create_symlink(fifo, dir / "link-to-fifo.wav");
  struct Case {
    std::string path, refusal;
  };
  // The link is judged by its target. A path that does not exist yet is accepted, and so is
  // /dev/null, although it is no regular file.
  const Case cases[] = {
      {fifo, "it is a FIFO, not a regular file"},
      {dir / "link-to-fifo.wav", "it is a FIFO, not a regular file"},
      {socket, "it is a socket, not a regular file"},
      {folder, "it is a folder, not a regular file"},
      {file, ""},
      {dir / "new.wav", ""},
      {"/dev/null", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(outputFileRefusal(c.path), c.refusal) << c.path;
  ::close(listening);
}

}  // namespace
}  // namespace plat
