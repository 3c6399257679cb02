#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <thread>
#include <vector>

#include "interapp/databus/DBLocalEndpoint.h"
#include "interapp/databus/DBMessage.h"
#include "interapp/databus/DBPeer.h"
#include "interapp/databus/DBRegistry.h"
#include "foundation/LimitedLog.h"
#include "foundation/UserDefaults.h"
#include "support/DBTestSupport.h"
#include "sys/MessagePort.h"
#include "sys/Network.h"
#include "sys/UdpSocket.h"
#include "testsupport/AnotherUser.h"
#include "testsupport/ScopedEnvironment.h"

namespace {

using dbtest::Bytes;

// An endpoint with its registry and a collecting delegate.
struct Station {
  explicit Station(const std::string& name) : endpoint(DBLocalEndpoint::create(name)) {
    if (!endpoint) return;
    registry = std::make_shared<DBRegistry>(endpoint.get());
    endpoint->setRegistry(registry);
    endpoint->addDelegate(&collector);
  }
  ~Station() {
    if (!endpoint) return;
    endpoint->removeDelegate(&collector);
    endpoint->setRegistry(nullptr);
  }
  std::unique_ptr<DBLocalEndpoint> endpoint;
  std::shared_ptr<DBRegistry> registry;
  dbtest::Collector collector;
};

class DBLocalEndpointTest : public ::testing::Test {
 protected:
  void TearDown() override { plat::setInterfaceAddressesOverride(std::nullopt); }
  dbtest::HomeFixture home;
};

// Message-port frames: the 129-byte header naming the sender, then the message.
Bytes frame(const std::string& sender, const Bytes& message, size_t nameLengthByte) {
  Bytes bytes(kMessagePortHeaderLength, 0);
  bytes[0] = static_cast<uint8_t>(nameLengthByte);
  std::memcpy(bytes.data() + 1, sender.data(), std::min(sender.size(), kMessagePortNameLength));
  bytes.insert(bytes.end(), message.begin(), message.end());
  return bytes;
}

TEST_F(DBLocalEndpointTest, MessagePortFramesAreCheckedBeforeDelivery) {
  Station receiver(dbtest::uniqueName("rx"));
  ASSERT_TRUE(receiver.endpoint);
  const std::string sender = dbtest::uniqueName("tx");
  ASSERT_TRUE(receiver.registry->addResolvedService(dbtest::service(sender, "127.0.0.1", 1)));
  // A known name longer than the name field: a frame whose length byte
  // claims it reads into the message.
  const std::string longName(200, 'n');
  ASSERT_TRUE(receiver.registry->addResolvedService(dbtest::service(longName, "127.0.0.1", 1)));
  Bytes overlong{static_cast<uint8_t>(longName.size())};
  overlong.insert(overlong.end(), longName.begin(), longName.end());
  overlong.insert(overlong.end(), 40, 0x55);
  const auto port = plat::MessagePort::createRemote(receiver.endpoint->name());
  ASSERT_TRUE(port);
  dbtest::LogCapture log;

  struct Case {
    const char* what;
    Bytes bytes;
    bool delivered;
  };
  const Bytes payload = dbtest::pattern(40, 3);
  Bytes shortFrame = frame(sender, {}, sender.size());
  shortFrame.pop_back();
  const Case cases[] = {
      {"header only", frame(sender, {}, sender.size()), true},
      {"one byte short of a header", shortFrame, false},
      {"name length beyond the name field", overlong, false},
      {"unknown sender", frame("nobody-knows-me", payload, 15), false},
      {"known sender", frame(sender, payload, sender.size()), true},
  };
  size_t expected = 0;
  for (const auto& c : cases) {
    ASSERT_EQ(port->send(c.bytes.data(), c.bytes.size()), 0) << c.what;
    // A known message after each case shows that the case was handled.
    const Bytes marker = frame(sender, {0x4D}, sender.size());
    ASSERT_EQ(port->send(marker.data(), marker.size()), 0);
    expected += (c.delivered ? 1 : 0) + 1;
    ASSERT_TRUE(receiver.collector.waitFor(expected)) << c.what;
    const auto messages = receiver.collector.messages();
    ASSERT_EQ(messages.size(), expected) << c.what;
    if (c.delivered) {
      EXPECT_EQ(messages[expected - 2].data, Bytes(c.bytes.begin() + kMessagePortHeaderLength, c.bytes.end()))
          << c.what;
      EXPECT_EQ(messages[expected - 2].sender, sender);
    }
  }
  // The second within a second of the first is counted, not logged.
  EXPECT_GE(log.countContaining("Invalid incoming message"), 1u);
}

// Any process of this user may send broken frames as fast as it likes: the
// log says so at most once a second, however many come.
TEST_F(DBLocalEndpointTest, AFloodOfBrokenFramesIsLoggedAtMostOnceASecond) {
  Station receiver(dbtest::uniqueName("rx"));
  ASSERT_TRUE(receiver.endpoint);
  const std::string sender = dbtest::uniqueName("tx");
  ASSERT_TRUE(receiver.registry->addResolvedService(dbtest::service(sender, "127.0.0.1", 1)));
  const auto port = plat::MessagePort::createRemote(receiver.endpoint->name());
  ASSERT_TRUE(port);
  dbtest::LogCapture log;
  const auto started = std::chrono::steady_clock::now();
  const Bytes broken{1, 2, 3};
  // The receiver's queue holds a few; a full one makes a send give up, and
  // it is sent again (for a minute at most, which only tells a hang).
  int sent = 0;
  while (sent < 500 && std::chrono::steady_clock::now() - started < std::chrono::minutes(1))
    sent += port->send(broken.data(), broken.size()) == 0 ? 1 : 0;
  ASSERT_EQ(sent, 500);
  const Bytes marker = frame(sender, {0x4D}, sender.size());
  ASSERT_EQ(port->send(marker.data(), marker.size()), 0);
  ASSERT_TRUE(receiver.collector.waitFor(1));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // Lines said, and the counts of those held back: with the one said for
  // the count once its second is over, every broken frame is accounted for.
  const auto tally = [&] {
    size_t said = 0, held = 0;
    for (const std::string& line : log.lines()) {
      if (!line.starts_with("Invalid incoming message")) continue;
      if (!line.starts_with("Invalid incoming message:")) ++said;
      if (const size_t more = line.find(" more not logged"); more != std::string::npos)
        held += std::stoul(line.substr(line.find_last_of("(: ", more - 1) + 1));
    }
    return std::pair{said, held};
  };
  const size_t said = tally().first;
  EXPECT_LE(said, size_t(seconds) + 2) << seconds << " s";
  // The count is due a second after the last line said.
  for (const auto guard = std::chrono::steady_clock::now() + dbtest::kPatience;;) {
    plat::LimitedLog::reportHeldBack();
    const auto [lines, held] = tally();
    if (lines + held >= 500) break;
    ASSERT_LT(std::chrono::steady_clock::now(), guard) << lines << " said, " << held << " held back";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Many delegates and the same one twice: each registered one gets every
// message, in order of registration.
TEST_F(DBLocalEndpointTest, EveryDelegateGetsEveryMessageInOrder) {
  Station station(dbtest::uniqueName("rx"));
  ASSERT_TRUE(station.endpoint);
  struct Recorder : DBLocalEndpointDelegate {
    Recorder(std::vector<std::pair<int, uint8_t>>* log, int id) : log(log), id(id) {}
    void endpoint(DBLocalEndpoint&, std::span<const uint8_t> data, DBPeer&) override { log->emplace_back(id, data[0]); }
    std::vector<std::pair<int, uint8_t>>* log;
    int id;
  };
  std::vector<std::pair<int, uint8_t>> calls;  // written on the listener thread, read after the collector saw all
  Recorder first(&calls, 1), second(&calls, 2);
  station.endpoint->removeDelegate(&station.collector);
  station.endpoint->addDelegate(&first);
  station.endpoint->addDelegate(&second);
  station.endpoint->addDelegate(&first);
  station.endpoint->addDelegate(&station.collector);

  const auto self = station.endpoint->selfPeer();
  constexpr uint8_t kCount = 8;  // within the receiver's queue
  for (uint8_t i = 0; i < kCount; ++i) DBPeerSendMessage(self.get(), &i, 1);
  ASSERT_TRUE(station.collector.waitFor(kCount));
  station.endpoint->removeDelegate(&first);
  station.endpoint->removeDelegate(&second);

  std::vector<std::pair<int, uint8_t>> expected;
  for (uint8_t i = 0; i < kCount; ++i) {
    expected.emplace_back(1, i);
    expected.emplace_back(2, i);
  }
  EXPECT_EQ(calls, expected);
}

// Frames carry the sender's name cut to 128 bytes; the message still comes
// from the peer with the whole name.
TEST_F(DBLocalEndpointTest, SendersWithLongNamesAreRecognised) {
  Station receiver(dbtest::uniqueName("rx"));
  Station sender(dbtest::uniqueName(std::string(200, 'n')));
  ASSERT_TRUE(receiver.endpoint && sender.endpoint);
  ASSERT_TRUE(receiver.registry->addResolvedService(dbtest::service(sender.endpoint->name(), "127.0.0.1", 1)));
  const auto peer = sender.registry->addResolvedService(dbtest::service(receiver.endpoint->name(), "127.0.0.1", 1));
  ASSERT_TRUE(peer);
  const Bytes message = dbtest::pattern(12, 4);
  DBPeerSendMessage(peer.get(), message.data(), message.size());
  ASSERT_TRUE(receiver.collector.waitFor(1));
  EXPECT_EQ(receiver.collector.messages()[0].sender, sender.endpoint->name());
}

TEST_F(DBLocalEndpointTest, IdentifierIsKeptInTheUserDefaultsAndNamesAreExclusive) {
  const std::string name = dbtest::uniqueName("id");
  std::string first;
  {
    auto endpoint = DBLocalEndpoint::create(name);
    ASSERT_TRUE(endpoint);
    first = endpoint->uniqueID();
    EXPECT_EQ(first.size(), 36u);
    EXPECT_EQ(plat::UserDefaults::standardUserDefaults().stringForKey(kDBLocalEndpointIDKey), first);
    EXPECT_GT(endpoint->socketPort(), 0);
    EXPECT_TRUE(endpoint->socket());

    dbtest::LogCapture log;
    EXPECT_FALSE(DBLocalEndpoint::create(name));
    EXPECT_EQ(log.countContaining("Couldn't create message port"), 1u);
  }
  auto again = DBLocalEndpoint::create(name);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->uniqueID(), first);
}

TEST_F(DBLocalEndpointTest, AGoneReceiverFailsQuietlyAndIsReachedAgainWhenBack) {
  Station sender(dbtest::uniqueName("tx"));
  ASSERT_TRUE(sender.endpoint);
  const std::string name = dbtest::uniqueName("rx");
  std::unique_ptr<Station> receiver;
  const auto restartReceiver = [&] {
    receiver.reset();
    receiver = std::make_unique<Station>(name);
    ASSERT_TRUE(receiver->endpoint);
    ASSERT_TRUE(receiver->registry->addResolvedService(dbtest::service(sender.endpoint->name(), "127.0.0.1", 1)));
  };
  restartReceiver();
  const auto peer = sender.registry->addResolvedService(dbtest::service(name, "127.0.0.1", 1));
  ASSERT_TRUE(peer);
  uint8_t next = 0;
  const auto send = [&] {
    DBPeerSendMessage(peer.get(), &next, 1);
    return next++;
  };
  // Only what the current receiver got, as message numbers.
  const auto received = [&] {
    std::vector<uint8_t> numbers;
    for (const auto& message : receiver->collector.messages()) numbers.push_back(message.data[0]);
    return numbers;
  };
  dbtest::LogCapture log;

  // Present and gone: one line for the whole run of failures.
  receiver.reset();
  for (int i = 0; i < 3; ++i) send();
  EXPECT_EQ(log.countContaining("Couldn't recreate message port for peer " + name), 1u);

  // Back: the next send makes a new port.
  restartReceiver();
  uint8_t expected = send();
  ASSERT_TRUE(receiver->collector.waitFor(1));
  EXPECT_EQ(received(), std::vector<uint8_t>{expected});

  // Restarted behind the peer's back: the stale port fails and the one retry
  // on a new port delivers within the same send.
  restartReceiver();
  expected = send();
  ASSERT_TRUE(receiver->collector.waitFor(1));
  EXPECT_EQ(received(), std::vector<uint8_t>{expected});
  EXPECT_EQ(log.countContaining("Couldn't"), 1u);

  // A new run of failures logs its own line.
  receiver.reset();
  send();
  send();
  EXPECT_EQ(log.countContaining("Couldn't recreate message port"), 2u);

  // Not present: a failed send marks the port and later sends return at once,
  // even once the receiver is back; being present again reaches it.
  restartReceiver();
  peer->setPresent(false);
  receiver.reset();
  restartReceiver();
  send();  // the stale port fails; no retry
  send();  // returns at once
  peer->setPresent(true);
  expected = send();
  ASSERT_TRUE(receiver->collector.waitFor(1));
  EXPECT_EQ(received(), std::vector<uint8_t>{expected});
  EXPECT_EQ(log.countContaining("Couldn't"), 2u);
}

// UDP: the sender is known from the source address, so the test's own
// socket is registered as a network peer.
class DBLocalEndpointUdpTest : public DBLocalEndpointTest {
 protected:
  void SetUp() override {
    plat::setInterfaceAddressesOverride(std::vector<plat::SocketAddress>{});
    ASSERT_TRUE(station.endpoint);
    int error = 0;
    sender = plat::UdpSocket::create(AF_INET, &error);
    stranger = plat::UdpSocket::create(AF_INET, &error);
    ASSERT_TRUE(sender && stranger);
    ASSERT_EQ(sender->bindAny(0), 0);
    ASSERT_EQ(stranger->bindAny(0), 0);
    const auto peer = station.registry->addResolvedService(dbtest::service("sender", "127.0.0.1", sender->localPort()));
    ASSERT_TRUE(peer);
    ASSERT_EQ(peer->type(), DBPeer::TypeNetwork);
    to = *plat::SocketAddress::fromNumericHost("127.0.0.1", static_cast<uint16_t>(station.endpoint->socketPort()));
  }
  int send(plat::UdpSocket& socket, const Bytes& bytes) { return socket.sendTo(bytes.data(), bytes.size(), to); }

  Station station{dbtest::uniqueName("rx")};
  std::unique_ptr<plat::UdpSocket> sender, stranger;
  plat::SocketAddress to;
};

TEST_F(DBLocalEndpointUdpTest, EmptyDatagramsAndStrangersAreIgnored) {
  dbtest::LogCapture log;
  ASSERT_EQ(send(*sender, {}), 0);
  ASSERT_EQ(send(*stranger, dbtest::pattern(20, 1)), 0);
  const Bytes message = dbtest::pattern(kUDPReceiveBufferLength, 2);
  ASSERT_EQ(send(*sender, message), 0);
  ASSERT_TRUE(station.collector.waitFor(1));
  const auto messages = station.collector.messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].data, message);
  EXPECT_EQ(messages[0].sender, "sender");
  EXPECT_EQ(log.countContaining("Network receive socket gone"), 0u);
}

TEST_F(DBLocalEndpointUdpTest, ALostSocketIsRebuiltOnTheSamePort) {
  dbtest::LogCapture log;
  const int32_t port = station.endpoint->socketPort();
  station.endpoint->socket()->failNextReceive(EIO);
  ASSERT_EQ(send(*sender, dbtest::pattern(10, 1)), 0);  // wakes the listener; lost with the socket
  ASSERT_TRUE(log.waitForLineContaining("Network receive socket gone - recreating"));
  EXPECT_EQ(station.endpoint->socketPort(), port);

  // Traffic resumes once the new socket is bound; until then a datagram
  // may be lost, so the marker is sent until one arrives.
  const Bytes marker = dbtest::pattern(30, 9);
  bool arrived = false;
  for (int attempt = 0; attempt < 100 && !arrived; ++attempt) {
    ASSERT_EQ(send(*sender, marker), 0);
    arrived = station.collector.waitFor(1, std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(arrived);
  EXPECT_EQ(station.collector.messages()[0].data, marker);
  EXPECT_EQ(log.countContaining("Network receive socket gone"), 1u);
}

// A flood of datagrams from strangers makes the sockets rest a while; they
// listen again by themselves.
TEST_F(DBLocalEndpointUdpTest, AfterAFloodOfStraysPeersAreHeardAgain) {
  const Bytes stray = dbtest::pattern(16, 7);
  for (int i = 0; i < 50 * DBLocalEndpoint::kStraysPerWindow; ++i) send(*stranger, stray);
  const Bytes marker = dbtest::pattern(30, 9);
  bool arrived = false;
  for (int attempt = 0; attempt < 100 && !arrived; ++attempt) {
    for (int i = 0; i < 2 * DBLocalEndpoint::kStraysPerWindow; ++i) send(*stranger, stray);
    ASSERT_EQ(send(*sender, marker), 0);
    arrived = station.collector.waitFor(1, std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(arrived) << "the sockets never listened again";
  EXPECT_EQ(station.collector.messages()[0].data, marker);
}

TEST_F(DBLocalEndpointTest, SocketsListenOnLoopbackWhileDiscoveryStaysOnThisMachine) {
  const auto boundHost = [](const std::shared_ptr<plat::UdpSocket>& socket) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (!socket || getsockname(socket->descriptor(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
      return std::string("none");
    const auto parsed = plat::SocketAddress::fromBytes(&address, length);
    return parsed ? parsed->numericHost() : std::string("?");
  };
  for (const auto& [discovery, v4, v6] : {std::tuple{"local", "127.0.0.1", "::1"}, std::tuple{"avahi", "0.0.0.0", "::"}}) {
    testsupport::ScopedEnvironment environment("ZELVO_DISCOVERY", discovery);
    Station station(dbtest::uniqueName("scope"));
    ASSERT_TRUE(station.endpoint);
    EXPECT_EQ(boundHost(station.endpoint->socket()), v4) << discovery;
    if (station.endpoint->socketv6()) {
      EXPECT_EQ(boundHost(station.endpoint->socketv6()), v6) << discovery;
    }
  }
}

// Another user's socket cannot share the endpoint's port, however it asks.
TEST_F(DBLocalEndpointTest, AnotherUserCannotBindTheEndpointsPort) {
  if (const std::string why = testsupport::whyNoOtherUser(); !why.empty()) GTEST_SKIP() << why;
  testsupport::ScopedEnvironment environment("ZELVO_DISCOVERY", "avahi");  // every interface
  Station station(dbtest::uniqueName("held"));
  ASSERT_TRUE(station.endpoint);
  const auto port = static_cast<uint16_t>(station.endpoint->socketPort());
  for (const char* host : {"127.0.0.1", "0.0.0.0", "::"}) {
    const auto address = *plat::SocketAddress::fromNumericHost(host, port);
    EXPECT_EQ(testsupport::asAnotherUser([&] {
                const int fd = ::socket(address.bytes.size() == plat::SocketAddress::kIPv4Length ? AF_INET : AF_INET6,
                                        SOCK_DGRAM, 0);
                const int one = 1;
                setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
                return fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(address.bytes.data()),
                                         static_cast<socklen_t>(address.bytes.size())) != 0;
              }),
              true)
        << host;
  }
}

// The largest message for a peer on this machine fills the send buffer with
// the header; one more byte, or a send buffer's worth, is the caller's error.
TEST_F(DBLocalEndpointTest, OversizedLocalMessagesStopTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto sendToSelf = [](size_t length) {
    dbtest::HomeFixture home;
    auto endpoint = DBLocalEndpoint::create(dbtest::uniqueName("big"));
    if (!endpoint) return;
    const Bytes message(length, 1);
    DBPeerSendMessage(endpoint->selfPeer().get(), message.data(), message.size());
  };
  EXPECT_DEATH(sendToSelf(16256), "length \\+ messagePortHeaderBufferLength <= kSendBufferLength");
  EXPECT_DEATH(sendToSelf(kSendBufferLength), "length < kSendBufferLength");
}

// The frame reader alone: the name length byte must stay within the 128
// name bytes, and the message is what follows the 129-byte header, empty
// included.
TEST(DBReadMessagePortFrame, TakesFramesApartWithinTheirHeader) {
  struct Case {
    const char* what;
    size_t size;
    uint8_t nameLength;
    std::optional<std::string> sender;
    size_t messageSize;
  };
  const Case cases[] = {
      {"shorter than the header", kMessagePortHeaderLength - 1, 3, std::nullopt, 0},
      {"header only", kMessagePortHeaderLength, 3, "aaa", 0},
      {"a full name", kMessagePortHeaderLength + 5, 128, std::string(128, 'a'), 5},
      {"a name past its bytes", kMessagePortHeaderLength + 5, 129, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> frame(c.size, 'a');
    if (!frame.empty()) frame[0] = c.nameLength;
    const auto read = DBReadMessagePortFrame(frame);
    ASSERT_EQ(read.has_value(), c.sender.has_value()) << c.what;
    if (!read) continue;
    EXPECT_EQ(read->sender, *c.sender) << c.what;
    EXPECT_EQ(read->message.size(), c.messageSize) << c.what;
    EXPECT_EQ(read->message.data(), frame.data() + kMessagePortHeaderLength) << c.what;
  }
}

}  // namespace
