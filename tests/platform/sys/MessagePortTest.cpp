#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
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

}  // namespace
