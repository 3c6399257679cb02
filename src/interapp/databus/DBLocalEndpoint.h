#pragma once
// This app's one endpoint on the Data Bus.
//
// It receives messages from apps on this machine through a named message
// port and from apps on other machines through two UDP sockets (IPv4 and
// IPv6) on one port; attributes each to a known sender through the registry;
// and hands every attributed message to every delegate, on its listener
// thread. It carries the app's identity: name, identifier, metadata and the
// UDP port. Sending goes through DBPeer.
//
// Threads: the endpoint is made, configured and destroyed on the main
// thread. Receiving, attribution and delegate calls happen on the listener
// thread ("zelvo.databus", real-time scheduling when allowed), one message
// at a time. A lost socket is rebuilt there, on the same port; a port
// change is published on the main run loop. While ZELVO_DISCOVERY=local
// keeps the programs on this machine, the sockets listen on loopback only.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "interapp/databus/DBTXTRecord.h"
#include "foundation/Observable.h"

class DBLocalEndpoint;
class DBPeer;
class DBRegistry;
namespace plat {
class DescriptorLoop;
class MessagePort;
class UdpSocket;
}  // namespace plat

class DBLocalEndpointDelegate {
 public:
  virtual ~DBLocalEndpointDelegate() = default;
  // A message from `peer`, on the listener thread. The bytes are valid only
  // during the call; the delegate must not block.
  virtual void endpoint(DBLocalEndpoint& endpoint, std::span<const uint8_t> data, DBPeer& peer) = 0;
};

// Keeps a delegate registered with an endpoint for exactly its own life, so
// that no way out of a scope (an early return, an exception) leaves the
// endpoint calling a delegate that has gone. Declared after both the
// endpoint's owner and the delegate, it ends before either; its end waits
// for a delivery in progress, as removeDelegate does. Not on the endpoint's
// listener thread.
class DBDelegateRegistration {
 public:
  DBDelegateRegistration(DBLocalEndpoint& endpoint, DBLocalEndpointDelegate& delegate);
  ~DBDelegateRegistration();
  DBDelegateRegistration(const DBDelegateRegistration&) = delete;
  DBDelegateRegistration& operator=(const DBDelegateRegistration&) = delete;

 private:
  DBLocalEndpoint& endpoint_;
  DBLocalEndpointDelegate& delegate_;
};

// A message-port frame taken apart: the sender's endpoint name and the
// message behind the header (a view into the frame).
struct DBMessagePortFrame {
  std::string sender;
  std::span<const uint8_t> message;
};
// None for a frame shorter than its header or whose name length byte runs
// past the name bytes.
std::optional<DBMessagePortFrame> DBReadMessagePortFrame(std::span<const uint8_t> frame);

// The user-defaults key of this app's identifier.
inline constexpr const char* kDBLocalEndpointIDKey = "DBLocalEndpoint ID";

class DBLocalEndpoint {
 public:
  // Datagrams no peer of ours sent (strangers, empty or cut ones) that the
  // listener reads per window; past them the UDP sockets rest until the
  // window ends, so a flood costs this real-time thread a bounded share.
  static constexpr int kStraysPerWindow = 64;
  static constexpr std::chrono::milliseconds kStrayWindow{10};
  // Datagrams read from one socket before the other descriptors' turn.
  static constexpr int kDatagramsPerTurn = 16;

  // An endpoint named `name` (also its message port's name); null when the
  // message port cannot be made (e.g. another endpoint has the name).
  static std::unique_ptr<DBLocalEndpoint> create(const std::string& name);
  // Named after the main bundle's "CFBundleName", which must be present.
  static std::unique_ptr<DBLocalEndpoint> create();

  // Stops the listener thread and waits for it.
  ~DBLocalEndpoint();
  DBLocalEndpoint(const DBLocalEndpoint&) = delete;
  DBLocalEndpoint& operator=(const DBLocalEndpoint&) = delete;

  // Delegates are not owned; a delegate is registered once. Any thread.
  // Off the listener thread, removeDelegate returns only after a delivery
  // in progress has ended, so the delegate may go at once; on it (from a
  // delegate's own call) the running delivery may still reach the delegate.
  void addDelegate(DBLocalEndpointDelegate* delegate);
  void removeDelegate(DBLocalEndpointDelegate* delegate);
  // Off the listener thread, returns once a delivery in progress has ended:
  // a peer whose userInfo was cleared before is then reached no more.
  void waitForDelivery();

  // The peer standing for this app itself, made on first use.
  std::shared_ptr<DBPeer> selfPeer();

  const std::string& name() const { return name_; }
  const std::string& uniqueID() const { return uniqueID_; }
  // What the registry publishes for this app. Main thread.
  plat::Observable<std::optional<DBMetadata>>& metadata() { return metadata_; }

  // Attributes incoming messages; set after creation, cleared at shutdown
  // (before the endpoint goes). Any thread.
  std::shared_ptr<DBRegistry> registry() const;
  void setRegistry(std::shared_ptr<DBRegistry> registry);

  // The UDP port of both sockets (0 without sockets). Any thread.
  int32_t socketPort() const;
  // Observers hear of a changed port on the main thread.
  plat::Observable<int32_t>& socketPortProperty() { return socketPortProperty_; }

  // The current sockets (null when missing). Any thread.
  std::shared_ptr<plat::UdpSocket> socket() const;
  std::shared_ptr<plat::UdpSocket> socketv6() const;
  std::shared_ptr<plat::UdpSocket> socketForFamily(int family) const;

  // The machine's hardware address as "XX:XX:XX:XX:XX:XX", or none.
  static std::optional<std::string> macAddress();

  // The sender thread serves `peer`, whose send queue has messages
  // (DBPeerQueueMessage). Any thread.
  void awaitSender(std::shared_ptr<DBPeer> peer);
  // Returns once every message queued before the call has been sent or
  // dropped (tests). Not on the sender thread.
  void waitForQueuedSends();

 private:
  explicit DBLocalEndpoint(std::string name);
  bool setupSockets();
  void listen();
  void watchSockets();
  void receiveFromMessagePort();
  void receiveFromSocket(int family);
  // A socket failed: both are made and watched again.
  void rebuildSockets();
  // Counts a stray datagram; false when it was one too many, and the
  // sockets now rest.
  bool admitStray();
  void deliver(std::span<const uint8_t> message, DBPeer& peer);

  const std::string name_;
  std::string uniqueID_;
  plat::Observable<std::optional<DBMetadata>> metadata_;
  plat::Observable<int32_t> socketPortProperty_;

  std::unique_ptr<plat::MessagePort> messagePort_;

  mutable std::mutex socketsMutex_;
  std::shared_ptr<plat::UdpSocket> socket_;
  std::shared_ptr<plat::UdpSocket> socketv6_;
  std::atomic<int32_t> socketPort_{0};
  // Lets a port change posted to the main run loop see that the endpoint
  // has gone meanwhile; reset on the main thread.
  std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);

  // Held by the listener thread while it delivers a message.
  std::mutex deliveryMutex_;
  mutable std::mutex delegatesMutex_;
  // Replaced as a whole on every change, so that a delivery walks a
  // consistent snapshot.
  std::shared_ptr<const std::vector<DBLocalEndpointDelegate*>> delegates_;

  mutable std::mutex registryMutex_;
  std::shared_ptr<DBRegistry> registry_;

  std::mutex selfPeerMutex_;
  std::shared_ptr<DBPeer> selfPeer_;

  // Listener thread only (its loop is made before the thread starts).
  std::unique_ptr<plat::DescriptorLoop> loop_;
  uint64_t socketWatch_ = 0;
  uint64_t socketv6Watch_ = 0;
  uint64_t restingTimer_ = 0;  // while the sockets rest after a flood
  std::chrono::steady_clock::time_point strayWindowStart_{};
  int strays_ = 0;
  std::vector<uint8_t> readData_;
  std::vector<uint8_t> messagePortData_;
  std::thread listenerThread_;

  // The sender thread: one message of each waiting peer in turn, so that a
  // receiver that does not read holds up the others by one wait at most.
  void sendQueued();
  std::mutex senderMutex_;
  std::condition_variable senderWake_, senderIdle_;
  std::deque<std::shared_ptr<DBPeer>> awaitingSender_;
  bool sending_ = false;
  bool stopSender_ = false;
  std::thread senderThread_;
};
