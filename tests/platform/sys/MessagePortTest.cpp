#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "sys/MessagePort.h"

namespace {

std::string testName(const std::string& label) { return "zelvo-sys-test-" + std::to_string(getpid()) + "-" + label; }

std::string receiveText(plat::MessagePort& port) {
  char buffer[64];
  const auto received = port.receive(buffer, sizeof buffer);
  if (received.status != plat::DatagramReceive::Status::Received) return "<nothing>";
  return std::string(buffer, received.length);
}

TEST(MessagePort, NamesAreExclusiveAndLongNamesStayApart) {
  const std::string name = testName("plain");
  const std::string longA = testName(std::string(300, 'x') + "a");
  const std::string longB = testName(std::string(300, 'x') + "b");
  int error = 0;
  const auto port = plat::MessagePort::createLocal(name, &error);
  ASSERT_TRUE(port) << error;
  EXPECT_FALSE(plat::MessagePort::createLocal(name, &error));
  EXPECT_EQ(error, EADDRINUSE);
  EXPECT_FALSE(plat::MessagePort::createRemote(testName("nobody"), &error));

  const auto portA = plat::MessagePort::createLocal(longA);
  const auto portB = plat::MessagePort::createLocal(longB);
  ASSERT_TRUE(portA && portB);
  EXPECT_LT(plat::MessagePort::socketName(longA).size(), 108u);

  for (const auto& [target, text] : {std::pair{name, "to plain"}, {longA, "to a"}, {longB, "to b"}}) {
    const auto remote = plat::MessagePort::createRemote(target);
    ASSERT_TRUE(remote);
    ASSERT_EQ(remote->send(text, std::char_traits<char>::length(text)), 0);
  }
  EXPECT_EQ(receiveText(*port), "to plain");
  EXPECT_EQ(receiveText(*portA), "to a");
  EXPECT_EQ(receiveText(*portB), "to b");
  EXPECT_EQ(receiveText(*port), "<nothing>");
}

TEST(MessagePort, SendsGiveUpOnAFullQueueAndFailWhenTheReceiverIsGone) {
  const std::string name = testName("full");
  auto local = plat::MessagePort::createLocal(name);
  ASSERT_TRUE(local);
  const auto remote = plat::MessagePort::createRemote(name);
  ASSERT_TRUE(remote);
  // Nobody reads: the queue fills and a send reports it instead of waiting.
  int error = 0;
  for (int i = 0; i < 10000 && error == 0; ++i) error = remote->send("x", 1);
  EXPECT_EQ(error, EAGAIN);

  local.reset();
  EXPECT_NE(remote->send("x", 1), 0);
}

// Runs `body` in a child that has become nobody; true when the child got
// that far and `body` returned true.
template <typename Body>
bool asNobody(Body body) {
  constexpr uid_t kNobody = 65534;
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(2);
    ::_exit(body() ? 0 : 1);
  }
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(MessagePort, AnotherUsersPortOfTheSameNameIsItsOwn) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
  const std::string name = testName("shared-name");
  const auto port = plat::MessagePort::createLocal(name);
  ASSERT_TRUE(port);
  EXPECT_TRUE(asNobody([&] {
    int error = 0;
    return plat::MessagePort::createLocal(name, &error) != nullptr;
  })) << "the other user could not create its port";
}

TEST(MessagePort, DatagramsFromAnotherUserAreNotHeard) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
  const std::string name = testName("guarded");
  auto local = plat::MessagePort::createLocal(name);
  ASSERT_TRUE(local);
  // The other user aims at this port's socket itself, not through its own
  // name for the port.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket = plat::MessagePort::socketName(name);
  std::memcpy(address.sun_path + 1, socket.data(), socket.size());
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + socket.size());
  ASSERT_TRUE(asNobody([&] {
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    return fd >= 0 && ::sendto(fd, "posing", 6, 0, reinterpret_cast<const sockaddr*>(&address), length) == 6;
  })) << "the other user's datagram was not sent";

  const auto remote = plat::MessagePort::createRemote(name);
  ASSERT_TRUE(remote);
  ASSERT_EQ(remote->send("own", 3), 0);
  EXPECT_EQ(receiveText(*local), "own");
  EXPECT_EQ(receiveText(*local), "<nothing>");
}

}  // namespace
