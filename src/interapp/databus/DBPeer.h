#pragma once
// One other app on the Data Bus, and the only way to send to it.
//
// An app on this machine (type local) is reached through its named message
// port, each message behind the 129-byte header that names this app's
// endpoint; an app on another machine (type network) by UDP datagrams from
// this app's endpoint socket of the address's family. The peer also carries
// what the app publishes about itself: name, device name, identifier and
// metadata, kept current from its TXT record.
//
// Threads: DBPeerSendMessage runs on any thread, several at once, under the
// peer's own lock, and may wait kSendTimeoutSeconds for a receiver whose
// queue is full; DBPeerQueueMessage never waits: the endpoint's sender
// thread sends what it queues. setNetService, the TXT updates and the
// property getters belong to the main thread; `present` may be read
// anywhere.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "interapp/databus/DBMessage.h"
#include "interapp/databus/DBTXTRecord.h"
#include "foundation/Observable.h"
#include "sys/SocketAddress.h"

class DBLocalEndpoint;
namespace plat {
class MessagePort;
}

// What discovery resolves for an app: its service name "app (device)", its
// addresses (with the port of its endpoint) and its TXT record.
struct DBResolvedService {
  std::string name;
  std::vector<plat::SocketAddress> addresses;
  std::vector<uint8_t> txtRecord;
};

// Where a message comes from: a sender's endpoint name (message ports) or a
// datagram's source address.
using DBPeerAddress = std::variant<std::string, plat::SocketAddress>;

class DBPeer {
 public:
  enum Type : int32_t { TypeUnresolved = -1, TypeLocal = 0, TypeNetwork = 1 };
  // Messages queued for the peer and not yet sent; beyond these a message
  // is dropped. Room for a resource's 64 segments and the answers that
  // come between them.
  static constexpr size_t kQueuedMessageLimit = 128;

  // A peer for a resolved service; null when the service cannot be applied.
  // `endpoint` (not owned) may be null: such a peer cannot send.
  static std::shared_ptr<DBPeer> createWithService(const DBResolvedService& service, DBLocalEndpoint* endpoint);
  // The endpoint's peer for its own app.
  static std::shared_ptr<DBPeer> createLocal(const std::string& name, DBLocalEndpoint* endpoint);

  ~DBPeer();
  DBPeer(const DBPeer&) = delete;
  DBPeer& operator=(const DBPeer&) = delete;

  // Applies a (re-)resolved service; false, and the peer unchanged, when its
  // name does not parse or (network) no endpoint socket fits its addresses.
  bool setNetService(const DBResolvedService& service);
  // A new TXT record of the service: taken unless its sequence is older than
  // the last one taken; observers hear only of a changed dictionary.
  void didUpdateTXTRecordData(const std::vector<uint8_t>& record);

  // `address` names this peer; with `checkPort` false, a network address
  // need only name its host, and any name matches a local peer.
  bool matchesAddress(const DBPeerAddress& address, bool checkPort = true) const;
  bool isAtHostWithAddress(const DBPeerAddress& address) const { return matchesAddress(address, false); }

  // "host:port" of a socket address.
  static std::string stringFromPeerAddress(const plat::SocketAddress& address);
  // One of the service's addresses belongs to an interface of this machine.
  static bool serviceIsLocal(const DBResolvedService& service);

  // "<Peer name place 0x…>". Main thread, which alone changes what it
  // reads: like the other getters it takes no lock, so a log line never
  // waits for the send lock that a send to a receiver with a full queue
  // holds (the sender thread's own lines use descriptionLocked()).
  std::string description() const;

  Type type() const { return static_cast<Type>(type_.load(std::memory_order_relaxed)); }
  int32_t maxPacketSize() const { return maxPacketSize_.load(std::memory_order_relaxed); }
  bool present() const { return present_.load(std::memory_order_relaxed); }
  void setPresent(bool present) { present_.store(present, std::memory_order_relaxed); }

  const std::string& name() const { return name_; }
  const std::string& deviceName() const { return deviceName_; }
  const std::string& uniqueID() const { return uniqueID_; }
  // The endpoint name (local) or the chosen socket address (network).
  const DBPeerAddress& address() const { return address_; }
  uint32_t metadataSequenceNumber() const { return metadataSequenceNumber_; }
  // The decoded TXT record; none without one.
  plat::Observable<std::optional<DBMetadata>>& metadata() { return metadata_; }
  DBLocalEndpoint* localEndpoint() const { return localEndpoint_; }

  // Free for the user; not owned. Any thread.
  void* userInfo() const { return userInfo_.load(std::memory_order_acquire); }
  void setUserInfo(void* info) { userInfo_.store(info, std::memory_order_release); }

 private:
  friend void DBPeerSendMessage(DBPeer* peer, const void* bytes, size_t length);
// Queues one message for the endpoint's sender thread, which sends each
// peer's messages in order (waiting there for a held-up receiver). Beyond
// kQueuedMessageLimit waiting, the message is dropped and counted. Never
// waits for a receiver or for the peer's send lock. Any thread.
void DBPeerQueueMessage(const std::shared_ptr<DBPeer>& peer, const void* bytes, size_t length);
  friend void DBPeerQueueMessage(const std::shared_ptr<DBPeer>& peer, const void* bytes, size_t length);
  friend class DBLocalEndpoint;
  enum class PortMark { Port, None, Failed };
  struct HeldMessage {
    int sendsToWait;
    std::vector<uint8_t> bytes;
  };

  explicit DBPeer(DBLocalEndpoint* endpoint);
  std::string descriptionLocked() const;
  void buildMessagePortHeader(const std::string& endpointName);
  // Both answer whether the message left.
  bool sendThroughSocket(const void* bytes, size_t length);
  bool sendThroughMessagePort(const void* bytes, size_t length);
  void send(const void* bytes, size_t length);
  void sendWithFaults(const void* bytes, size_t length);

  DBLocalEndpoint* const localEndpoint_;

  // The send path's state, guarded by sendMutex_.
  mutable std::mutex sendMutex_;
  std::unique_ptr<plat::MessagePort> messagePort_;
  PortMark portMark_ = PortMark::None;
  // Network peers: the family of the endpoint socket to send through (0 for
  // none). The socket itself is fetched from the endpoint for each send, so
  // that a socket the endpoint rebuilt is never used after it closed.
  int socketFamily_ = 0;
  bool reportedError_ = false;
  uint8_t messagePortHeader_[kMessagePortHeaderLength] = {};
  uint8_t sendBuffer_[kSendBufferLength];
  // Messages the fault seam holds back to send later (reordering).
  std::vector<HeldMessage> heldMessages_;

  // Messages waiting for the endpoint's sender thread, in order, and
  // whether the peer is in the endpoint's list of peers to serve.
  std::mutex queueMutex_;
  std::deque<std::vector<uint8_t>> queued_;
  bool awaitingSender_ = false;
  std::string name_;
  std::string deviceName_;
  DBPeerAddress address_;

  std::string uniqueID_;
  std::optional<DBResolvedService> service_;
  uint32_t metadataSequenceNumber_ = 0;
  plat::Observable<std::optional<DBMetadata>> metadata_;

  std::atomic<int32_t> type_{TypeUnresolved};
  std::atomic<int32_t> maxPacketSize_{0};
  std::atomic<bool> present_{false};
  std::atomic<void*> userInfo_{nullptr};
};

// Sends one message to the peer; the message is lost (and the failure logged
// once per run of failures) when it cannot go. `length` must stay within the
// peer's maxPacketSize. Any thread.
void DBPeerSendMessage(DBPeer* peer, const void* bytes, size_t length);

// A test seam: faults done to outgoing messages of every peer of the
// process, for tests of what receivers make of loss, doubles and disorder.
// Decisions come from one seeded generator, so a run repeats.
struct DBSendFaults {
  // The type byte (offset 2) of the messages affected; -1: all of them.
  int messageType = -1;
  double dropRate = 0;
  double duplicateRate = 0;
  // A message held back and sent after the next one to three messages to
  // the same peer (which also delays it).
  double reorderRate = 0;
  uint64_t seed = 1;
};
// Any thread; none switches the seam off.
void DBPeerSetSendFaults(std::optional<DBSendFaults> faults);
// "type=0,drop=0.05,duplicate=0,reorder=0.05,seed=7" (any subset); none
// for text that is not of that form.
std::optional<DBSendFaults> DBParseSendFaults(std::string_view text);

// The same seams from the environment, for tests that start whole programs
// (applied as an endpoint is made): ZELVO_DATABUS_FAULTS holds faults as
// DBParseSendFaults reads them, and ZELVO_DATABUS_NETWORK=1 makes no address
// count as this machine's, so apps on it are reached over UDP.
void DBPeerApplyTestEnvironment();

// What happened to messages since the process started: done by the seam,
// and messages that could not be sent (a receiver's full queue among them).
struct DBSendCounts {
  uint64_t dropped = 0;
  uint64_t duplicated = 0;
  uint64_t reordered = 0;
  uint64_t failed = 0;
  // Dropped from a full send queue (a receiver that does not read).
  uint64_t overflowed = 0;
};
DBSendCounts DBPeerSendCounts();
