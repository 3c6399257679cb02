/*
 * Exercises message ports, which are Unix datagram sockets found by name: createLocal takes a name
 * and receives, createRemote finds it and sends. The tests follow a name through its life: taken
 * once, mapped to a socket path of its own, taken over from a dead holder and given up when the
 * port is destroyed. Messages wait in the receiver's queue, so one thread can send first and read
 * afterwards. The last test repeats the steps as a second user.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "sys/MessagePort.h"
#include "testsupport/AnotherUser.h"

namespace {

// The process id keeps runs going on at the same time from taking each other's names.
std::string testName(const std::string& label) { return "zelvo-sys-test-" + std::to_string(getpid()) + "-" + label; }

// Anything but a received datagram becomes "<nothing>", which stays distinct from an empty
// datagram, read as "". The buffer is why the senders below keep to 64 bytes.
std::string receiveText(plat::MessagePort& port) {
  char buffer[64];
  const auto received = port.receive(buffer, sizeof buffer);
  if (received.status != plat::DatagramReceive::Status::Received) return "<nothing>";
  return std::string(buffer, received.length);
}

TEST(MessagePort, NamesAreExclusiveAndLongNamesStayApart) {
  const std::string name = testName("plain");
  int error = 0;
  const auto port = plat::MessagePort::createLocal(name, &error);
  ASSERT_TRUE(port) << error;
  EXPECT_FALSE(plat::MessagePort::createLocal(name, &error));
  EXPECT_EQ(error, EADDRINUSE);
  EXPECT_FALSE(plat::MessagePort::createRemote(testName("nobody"), &error));

  // Names that are no plain file names, or too long for a socket address,
  // each get a port of their own.
  const std::string odd[] = {
      testName(std::string(300, 'x') + "a"), testName(std::string(300, 'x') + "b"),
      testName(std::string(300, '%') + "c"), "..", ".", "/", "%2F", std::string("a\nb\0c", 5), "",
      testName("in/a/folder"),
  };
  // The ports stay alive together, so two names that shared a socket path would fail here with the
  // second one refused. The names ending in a and b differ only after 300 equal characters, so
  // merely cutting them short would make them collide.
  std::vector<std::unique_ptr<plat::MessagePort>> ports;
  for (const std::string& each : odd) {
    ports.push_back(plat::MessagePort::createLocal(each, &error));
    ASSERT_TRUE(ports.back()) << ::testing::PrintToString(each) << ": " << std::strerror(error);
    EXPECT_LT(plat::MessagePort::socketPath(each).size(), sizeof(sockaddr_un::sun_path));
    // The last slash sits right behind the directory, so even "/", ".." and "in/a/folder" become a
    // single file name inside it.
    EXPECT_EQ(plat::MessagePort::socketPath(each).rfind('/'), plat::MessagePort::directory().size());
  }
  // All sends come before the first receive: if two names led to one port, another port would be
  // left with "<nothing>".
  for (size_t i = 0; i < std::size(odd); ++i) {
    const auto remote = plat::MessagePort::createRemote(odd[i]);
    ASSERT_TRUE(remote);
    ASSERT_EQ(remote->send(odd[i].data(), std::min<size_t>(odd[i].size(), 64)), 0);
  }
  for (size_t i = 0; i < std::size(odd); ++i)
    EXPECT_EQ(receiveText(*ports[i]), odd[i].substr(0, 64)) << ::testing::PrintToString(odd[i]);
  const auto remote = plat::MessagePort::createRemote(name);
  ASSERT_TRUE(remote);
  ASSERT_EQ(remote->send("to plain", 8), 0);
  // None of the odd names reached the plain port, or its message would be read first.
  EXPECT_EQ(receiveText(*port), "to plain");
  EXPECT_EQ(receiveText(*port), "<nothing>");
}

TEST(MessagePort, AStaleSocketOfTheNameIsReplacedAndAPortLeavesNothingBehind) {
  const std::string name = testName("stale");
  const std::string path = plat::MessagePort::socketPath(name);
  ASSERT_FALSE(path.empty());
  // A port that ended without removing its socket (killed) leaves the file.
  {
    // The port is a temporary, gone with its socket file before the bind below needs the path.
    ASSERT_TRUE(plat::MessagePort::createLocal(name));  // makes the folder
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    ::close(fd);
  }
  struct stat info {};
  // Closing a bound Unix socket does not unlink its file, so the leftover must still be there.
  ASSERT_EQ(::lstat(path.c_str(), &info), 0);

  int error = 0;
  {
    const auto port = plat::MessagePort::createLocal(name, &error);
    ASSERT_TRUE(port) << std::strerror(error);
    const auto remote = plat::MessagePort::createRemote(name);
    ASSERT_TRUE(remote);
    ASSERT_EQ(remote->send("fresh", 5), 0);
    EXPECT_EQ(receiveText(*port), "fresh");
  }
  // The port went out of scope above and took both its socket and its lock file with it.
  EXPECT_NE(::lstat(path.c_str(), &info), 0);
  EXPECT_NE(::lstat((path + ".lock").c_str(), &info), 0);
  EXPECT_FALSE(plat::MessagePort::createRemote(name, &error));
}

TEST(MessagePort, SendsGiveUpOnAFullQueueAndFailWhenTheReceiverIsGone) {
  const std::string name = testName("full");
  auto local = plat::MessagePort::createLocal(name);
  ASSERT_TRUE(local);
  const auto remote = plat::MessagePort::createRemote(name);
  ASSERT_TRUE(remote);
  // Nobody reads: the queue fills and a send reports it instead of waiting.
  int error = 0;
  // The first failed send ends the loop; the count only keeps the test finite should the queue
  // never fill.
  for (int i = 0; i < 10000 && error == 0; ++i) error = remote->send("x", 1);
  EXPECT_EQ(error, EAGAIN);

  local.reset();
  // The remote was made while the port lived, so the failure has to come from the send itself. The
  // error number is left open.
  EXPECT_NE(remote->send("x", 1), 0);
}

TEST(MessagePort, AnotherUserCanNeitherTakeANameNorReachAPortAndHasNamesOfItsOwn) {
  if (const std::string why = testsupport::whyNoOtherUser(); !why.empty()) GTEST_SKIP() << why;
  const std::string name = testName("guarded");
  auto local = plat::MessagePort::createLocal(name);
  ASSERT_TRUE(local);
  const std::string path = plat::MessagePort::socketPath(name);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const auto* at = reinterpret_cast<const sockaddr*>(&address);

  // Each attempt runs as the other user and returns true when it was refused.
  struct Try {
    const char* what;
    std::function<bool()> refused;
  };
  const Try tries[] = {
      {"sending to the port's socket",
       [&] {
         const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
         return fd >= 0 && ::sendto(fd, "posing", 6, 0, at, sizeof address) < 0 && errno == EACCES;
       }},
      {"binding the name's socket path",
       [&] {
         const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
         // The path is in use as well, so asking for EACCES shows that permissions refused the
         // bind, not EADDRINUSE.
         return fd >= 0 && ::bind(fd, at, sizeof address) != 0 && errno == EACCES;
       }},
      {"taking the name's lock", [&] { return ::open((path + ".lock").c_str(), O_RDWR | O_CREAT, 0600) < 0; }},
      {"reaching the port by its name, which is another port for this user",
       [&] { return !plat::MessagePort::createRemote(name); }},
  };
  for (const Try& attempt : tries) EXPECT_EQ(testsupport::asAnotherUser(attempt.refused), true) << attempt.what;
  // Both users hold a port of the same name at once, since local is still alive here.
  EXPECT_EQ(testsupport::asAnotherUser([&] {
              const auto own = plat::MessagePort::createLocal(name);
              const auto remote = plat::MessagePort::createRemote(name);
              return own && remote && remote->send("own", 3) == 0 && receiveText(*own) == "own";
            }),
            true)
      << "the other user has no port of its own of that name";

  const auto remote = plat::MessagePort::createRemote(name);
  ASSERT_TRUE(remote);
  ASSERT_EQ(remote->send("own", 3), 0);
  // This user's message comes first and nothing follows, so "posing" never entered the queue.
  EXPECT_EQ(receiveText(*local), "own");
  EXPECT_EQ(receiveText(*local), "<nothing>");
}

}  // namespace
