/*
 * Sends Data Bus messages to one other app and holds what discovery reports about it. A resolved
 * service fixes the route: a named message port when one of its addresses is this machine's,
 * otherwise a UDP socket fetched from the endpoint. Direct sends run on the calling thread under
 * the send lock, while queued ones collect under a separate lock until the endpoint is told that
 * the peer has work. A process-wide fault seam can sit in front of both routes, and process-wide
 * counters record what was lost.
 */
#include "interapp/databus/DBPeer.h"

#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "interapp/databus/DBLocalEndpoint.h"
#include "interapp/databus/DBLog.h"
#include "interapp/databus/DBRegistry.h"
#include "foundation/LimitedLog.h"
#include "sys/Device.h"
#include "sys/MessagePort.h"
#include "sys/Network.h"
#include "sys/UdpSocket.h"

DBPeer::DBPeer(DBLocalEndpoint* endpoint) : localEndpoint_(endpoint) {}

// Defined here, where plat::MessagePort is a complete type, because the unique_ptr member needs
// that to delete the port.
DBPeer::~DBPeer() = default;

std::shared_ptr<DBPeer> DBPeer::createWithService(const DBResolvedService& service, DBLocalEndpoint* endpoint) {
  std::shared_ptr<DBPeer> peer(new DBPeer(endpoint));
  if (!peer->setNetService(service)) return nullptr;
  return peer;
}

std::shared_ptr<DBPeer> DBPeer::createLocal(const std::string& name, DBLocalEndpoint* endpoint) {
  std::shared_ptr<DBPeer> peer(new DBPeer(endpoint));
  peer->name_ = name;
  peer->address_ = name;
  peer->deviceName_ = plat::deviceName();
  if (endpoint) peer->uniqueID_ = endpoint->uniqueID();
  peer->type_ = TypeLocal;
  peer->maxPacketSize_ = kDBLocalMaxPacketSize;
  peer->messagePort_ = plat::MessagePort::createRemote(name);
  // A port that cannot be opened does not fail the creation: the Failed mark makes a later send
  // try again.
  peer->portMark_ = peer->messagePort_ ? PortMark::Port : PortMark::Failed;
  if (!peer->messagePort_) DBLog("Couldn't create a remote message port endpoint for \"%s\"", name.c_str());
  peer->buildMessagePortHeader(name);
  peer->present_ = true;
  return peer;
}

void DBPeer::buildMessagePortHeader(const std::string& endpointName) {
  // Lengths count bytes. A 5-byte name gives a length byte of 5, the name and 123 zeros; a
  // 200-byte name is cut to 128.
  const size_t length = std::min(endpointName.size(), kMessagePortNameLength);
  std::memset(messagePortHeader_, 0, sizeof messagePortHeader_);
  messagePortHeader_[0] = static_cast<uint8_t>(length);
  std::memcpy(messagePortHeader_ + 1, endpointName.data(), length);
}

bool DBPeer::setNetService(const DBResolvedService& service) {
  std::string name, deviceName;
  if (!DBRegistry::parseRegistryName(service.name, &name, &deviceName)) {
    static plat::LimitedLog invalid("Invalid service name");
    invalid.log("Invalid service name %s", service.name.c_str());
    return false;
  }
  auto metadata = DBMetadataFromTXTRecord(service.txtRecord);
  if (!metadata) {
    static plat::LimitedLog none("Warning: No peer metadata available");
    none.log("Warning: No peer metadata available");
  }

  // The send path reads the route on other threads, so the lock lets a send in progress finish
  // with the route it began with. The main thread may wait here for that send.
  std::unique_lock lock(sendMutex_);
  service_ = service;
  name_ = name;
  deviceName_ = deviceName;
  uniqueID_.clear();
  if (metadata) {
    if (const auto id = metadata->find("deviceID"); id != metadata->end()) {
      uniqueID_.assign(id->second.begin(), id->second.end());
    }
    // Taken without a comparison: a resolve sets the base against which didUpdateTXTRecordData
    // measures later records.
    if (const auto sequence = DBMetadataSequence(*metadata)) metadataSequenceNumber_ = *sequence;
  }

  // A peer that was local once stays local, whatever addresses a later resolve brings.
  if (type() == TypeLocal || serviceIsLocal(service)) {
    type_ = TypeLocal;
    address_ = name_;
    // Zero is what makes send() choose the message port.
    socketFamily_ = 0;
    if (localEndpoint_) {
      messagePort_ = plat::MessagePort::createRemote(name_);
      portMark_ = messagePort_ ? PortMark::Port : PortMark::Failed;
      if (!messagePort_) DBLog("Couldn't create a remote message port endpoint for \"%s\"", name_.c_str());
      // The header names this app's endpoint, not the peer's, because it tells the receiver who
      // sent the frame.
      buildMessagePortHeader(localEndpoint_->name());
      maxPacketSize_ = kDBLocalMaxPacketSize;
    }
  } else {
    type_ = TypeNetwork;
    messagePort_.reset();
    portMark_ = PortMark::None;
    if (!localEndpoint_) {
      if (!service.addresses.empty()) address_ = service.addresses.front();
    } else {
      // The service's own order decides: the first address whose family has an endpoint socket
      // wins. With an IPv6 address listed first and only an IPv4 socket open, the IPv6 entry is
      // passed over.
      const auto usable = std::find_if(service.addresses.begin(), service.addresses.end(), [&](const auto& address) {
        const int family = address.family();
        return (family == AF_INET || family == AF_INET6) && localEndpoint_->socketForFamily(family) != nullptr;
      });
      if (usable == service.addresses.end()) {
        lock.unlock();
        DBLog("No available socket");
        return false;
      }
      socketFamily_ = usable->family();
      address_ = *usable;
      maxPacketSize_ = kDBNetworkMaxPacketSize;
    }
  }
  lock.unlock();
  // Set after the send lock is released, so that an observer that sends to this peer from its
  // callback does not meet a lock its own thread already holds.
  if (metadata != metadata_.get()) metadata_.set(std::move(metadata));
  present_ = true;
  return true;
}

void DBPeer::didUpdateTXTRecordData(const std::vector<uint8_t>& record) {
  auto metadata = DBMetadataFromTXTRecord(record);
  if (metadata) {
    // A record of another program under the name (one started again after
    // a crash, whose record a resolve answered with the old one's): its
    // sequence counts from its own start, and its identifier is the peer's.
    std::string id;
    if (const auto found = metadata->find("deviceID"); found != metadata->end())
      id.assign(found->second.begin(), found->second.end());
    // A record without a deviceID counts as the same program's, so its sequence still has to pass
    // the check below.
    const bool otherProgram = !id.empty() && id != uniqueID_;
    if (const auto sequence = DBMetadataSequence(*metadata)) {
      if (!otherProgram && !DBSequenceIsNewer(*sequence, metadataSequenceNumber_)) return;
      metadataSequenceNumber_ = *sequence;
    }
    if (otherProgram) {
      std::lock_guard lock(sendMutex_);
      uniqueID_ = std::move(id);
    }
  }
  // A record that does not decode arrives here as no metadata and clears the old dictionary, while
  // the identifier and the last sequence stay.
  if (metadata != metadata_.get()) metadata_.set(std::move(metadata));
}

bool DBPeer::matchesAddress(const DBPeerAddress& address, bool checkPort) const {
  if (const auto* text = std::get_if<std::string>(&address)) {
    if (type() != TypeLocal) return false;
    return !checkPort || *text == name_;
  }
  const auto& socketAddress = std::get<plat::SocketAddress>(address);
  const int family = socketAddress.family();
  if (family != AF_INET && family != AF_INET6) return false;
  if (type() != TypeNetwork || !service_) return false;
  // Every resolved address is compared, not just the one chosen for sending, since a datagram may
  // come from another address of the same app.
  return std::any_of(service_->addresses.begin(), service_->addresses.end(), [&](const auto& candidate) {
    return candidate.family() == family && candidate.hostBytes() == socketAddress.hostBytes() &&
           (!checkPort || candidate.port() == socketAddress.port());
  });
}

std::string DBPeer::stringFromPeerAddress(const plat::SocketAddress& address) {
  return address.numericHost() + ":" + std::to_string(address.port());
}

// Ports play no part: one host address shared with an interface makes the whole service local. An
// empty interface list, as the test environment can set it, makes every service remote.
bool DBPeer::serviceIsLocal(const DBResolvedService& service) {
  for (const auto& interface : plat::interfaceAddresses()) {
    const auto host = interface.hostBytes();
    for (const auto& address : service.addresses) {
      if (address.family() == interface.family() && address.hostBytes() == host) return true;
    }
  }
  return false;
}

std::string DBPeer::description() const { return descriptionLocked(); }

std::string DBPeer::descriptionLocked() const {
  std::string place;
  switch (type()) {
    case TypeLocal:
      place = "(local)";
      break;
    case TypeNetwork: {
      // Before a socket address is applied the variant holds a string, so get_if gives null and
      // the place shows only the device name.
      const auto* socketAddress = std::get_if<plat::SocketAddress>(&address_);
      place = (socketAddress ? stringFromPeerAddress(*socketAddress) : std::string()) + " (" + deviceName_ + ")";
      break;
    }
    default:
      place = "(standin)";
  }
  char identity[32];
  std::snprintf(identity, sizeof identity, "%p", static_cast<const void*>(this));
  return "<Peer " + name_ + " " + place + " " + identity + ">";
}

namespace {

// A copy of faults.has_value() that can be read without faultsMutex, so that ordinary sends need
// not take that lock.
std::atomic<bool> faultsActive{false};
std::mutex faultsMutex;
std::optional<DBSendFaults> faults;  // guarded by faultsMutex
std::mt19937_64 faultRandom;         // guarded by faultsMutex
std::atomic<uint64_t> droppedCount{0}, duplicatedCount{0}, reorderedCount{0}, failedCount{0}, overflowedCount{0};

enum class Fault { None, Drop, Duplicate, Reorder };

// One roll decides among the faults by stacking their rates. With drop 0.1, duplicate 0.2 and
// reorder 0.3, a roll of 0.05 drops, 0.25 duplicates, 0.45 reorders and 0.7 sends normally.
Fault chooseFault(const void* bytes, size_t length, int* holdFor) {
  std::lock_guard lock(faultsMutex);
  if (!faults) return Fault::None;
  const auto* message = static_cast<const uint8_t*>(bytes);
  // Messages of other types leave before anything is drawn, so they do not shift the random
  // sequence. A message under 3 bytes has no type byte to compare.
  if (faults->messageType >= 0 && (length < 3 || message[2] != faults->messageType)) return Fault::None;
  // Both values are drawn whatever the outcome, so a changed rate does not move the rolls of later
  // messages.
  const double roll = std::uniform_real_distribution<double>(0, 1)(faultRandom);
  *holdFor = 1 + int(faultRandom() % 3);
  if (roll < faults->dropRate) return Fault::Drop;
  if (roll < faults->dropRate + faults->duplicateRate) return Fault::Duplicate;
  if (roll < faults->dropRate + faults->duplicateRate + faults->reorderRate) return Fault::Reorder;
  return Fault::None;
}

}  // namespace

void DBPeerSetSendFaults(std::optional<DBSendFaults> newFaults) {
  std::lock_guard lock(faultsMutex);
  // Setting the same faults again restarts their random sequence from the seed.
  if (newFaults) faultRandom.seed(newFaults->seed);
  faults = std::move(newFaults);
  faultsActive.store(faults.has_value(), std::memory_order_relaxed);
}

std::optional<DBSendFaults> DBParseSendFaults(std::string_view text) {
  DBSendFaults parsed;
  // Empty text gives the defaults, and a trailing comma is accepted because nothing is left to
  // read after it. An empty item between commas has no equals sign and fails.
  while (!text.empty()) {
    const size_t comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    const size_t equals = item.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    const std::string key(item.substr(0, equals));
    const std::string value(item.substr(equals + 1));
    char* end = nullptr;
    const double number = std::strtod(value.c_str(), &end);
    // Written as a negated comparison so that NaN is refused along with negative numbers. It also
    // means that "type=-1" is refused: all types are chosen by leaving the key out.
    if (value.empty() || *end != '\0' || !(number >= 0)) return std::nullopt;
    if (key == "type") {
      parsed.messageType = int(number);
    } else if (key == "drop") {
      parsed.dropRate = number;
    } else if (key == "duplicate") {
      parsed.duplicateRate = number;
    } else if (key == "reorder") {
      parsed.reorderRate = number;
    } else if (key == "seed") {
      parsed.seed = uint64_t(number);
    } else {
      return std::nullopt;
    }
  }
  return parsed;
}

void DBPeerApplyTestEnvironment() {
  if (const char* spec = std::getenv("ZELVO_DATABUS_FAULTS"); spec && *spec) {
    const auto faults = DBParseSendFaults(spec);
    if (!faults) DBLog("ZELVO_DATABUS_FAULTS: not a fault description: %s", spec);
    // Text that does not parse is passed on as none, which switches the seam off; an unset or
    // empty variable leaves the current setting alone.
    DBPeerSetSendFaults(faults);
  }
  if (const char* network = std::getenv("ZELVO_DATABUS_NETWORK"); network && std::strcmp(network, "1") == 0)
    plat::setInterfaceAddressesOverride(std::vector<plat::SocketAddress>{});
}

DBSendCounts DBPeerSendCounts() {
  // The counters are read one after another, so under traffic the values may come from slightly
  // different moments.
  return {droppedCount.load(std::memory_order_relaxed), duplicatedCount.load(std::memory_order_relaxed),
          reorderedCount.load(std::memory_order_relaxed), failedCount.load(std::memory_order_relaxed),
          overflowedCount.load(std::memory_order_relaxed)};
}

void DBPeerSendMessage(DBPeer* peer, const void* bytes, size_t length) {
  // Checked before the null test, so an oversized message stops the process even when there is no
  // peer.
  DB_REQUIRE(length < kSendBufferLength, "length < kSendBufferLength");
  if (peer == nullptr) return;
  std::lock_guard lock(peer->sendMutex_);
  // Held messages keep this path in use after the seam is switched off, because only
  // sendWithFaults counts them down and releases them. Without the second test they would stay
  // behind for good.
  if (faultsActive.load(std::memory_order_relaxed) || !peer->heldMessages_.empty()) {
    peer->sendWithFaults(bytes, length);
  } else {
    peer->send(bytes, length);
  }
}

void DBPeerQueueMessage(const std::shared_ptr<DBPeer>& peer, const void* bytes, size_t length) {
  DB_REQUIRE(length < kSendBufferLength, "length < kSendBufferLength");
  if (!peer || !peer->localEndpoint_) return;
  const auto* begin = static_cast<const uint8_t*>(bytes);
  {
    // This lock is separate from sendMutex_, so a queueing thread does not wait while a send is
    // held up by a full receiver.
    std::lock_guard lock(peer->queueMutex_);
    // The newest message is the one refused: with 128 waiting, the next is dropped and the earlier
    // ones keep their order.
    if (peer->queued_.size() >= DBPeer::kQueuedMessageLimit) {
      overflowedCount.fetch_add(1, std::memory_order_relaxed);
      static plat::LimitedLog overflow("A peer's send queue is full");
      overflow.log("Dropped a message to %s: its send queue is full", peer->name_.c_str());
      return;
    }
    peer->queued_.emplace_back(begin, begin + length);
    // The peer is already in the endpoint's list, and this message will be served with the rest.
    // Without the flag the peer would be listed once per message.
    if (peer->awaitingSender_) return;
    peer->awaitingSender_ = true;
  }
  // Called with queueMutex_ released, so that no lock the endpoint takes is nested inside it here.
  peer->localEndpoint_->awaitSender(peer);
}

void DBPeer::send(const void* bytes, size_t length) {
  const bool sent = socketFamily_ != 0 ? sendThroughSocket(bytes, length) : sendThroughMessagePort(bytes, length);
  // Counts attempts, not messages: a duplicated message that fails both times adds two.
  if (!sent) failedCount.fetch_add(1, std::memory_order_relaxed);
}

void DBPeer::sendWithFaults(const void* bytes, size_t length) {
  int holdFor = 1;
  switch (chooseFault(bytes, length, &holdFor)) {
    case Fault::Drop:
      droppedCount.fetch_add(1, std::memory_order_relaxed);
      break;
    case Fault::Duplicate:
      duplicatedCount.fetch_add(1, std::memory_order_relaxed);
      send(bytes, length);
      send(bytes, length);
      break;
    case Fault::Reorder: {
      reorderedCount.fetch_add(1, std::memory_order_relaxed);
      const auto* begin = static_cast<const uint8_t*>(bytes);
      // Counted down by the messages sent after it; it goes before any held later.
      heldMessages_.push_back({holdFor + 1, std::vector<uint8_t>(begin, begin + length)});
      break;
    }
    case Fault::None:
      send(bytes, length);
      break;
  }
  // This also runs in the call that held the message, hence the extra 1 above. With holdFor 2 the
  // entry starts at 3, falls to 2 at once, and reaches 0 in the second later call, which sends it
  // after its own message. Calls whose message was dropped count too.
  for (auto& held : heldMessages_) --held.sendsToWait;
  for (auto it = heldMessages_.begin(); it != heldMessages_.end();) {
    if (it->sendsToWait > 0) {
      ++it;
      continue;
    }
    // Goes straight to send(), so a released message is not given a second fault.
    send(it->bytes.data(), it->bytes.size());
    it = heldMessages_.erase(it);
  }
}

bool DBPeer::sendThroughSocket(const void* bytes, size_t length) {
  const auto socket = localEndpoint_->socketForFamily(socketFamily_);
  // A missing socket is reported as EBADF, like any send error. The std::get holds because a
  // nonzero socketFamily_ is set together with a socket address and cleared when the peer becomes
  // local.
  const int error = socket ? socket->sendTo(bytes, length, std::get<plat::SocketAddress>(address_)) : EBADF;
  if (error == 0) {
    reportedError_ = false;
  } else if (!reportedError_) {
    reportedError_ = true;
    DBLog("Couldn't send message to %s: %s", descriptionLocked().c_str(), std::strerror(error));
  }
  return error == 0;
}

// Sends one frame, and after an error other than a full queue opens the port anew and tries once
// more. Runs under sendMutex_, which also guards the shared frame buffer.
bool DBPeer::sendThroughMessagePort(const void* bytes, size_t length) {
  if (portMark_ == PortMark::None) return false;
  if (portMark_ == PortMark::Failed) {
    // Only an app that is present is worth opening a port for; otherwise each message to a gone
    // app would cost an attempt.
    if (!present()) return false;
    messagePort_ = plat::MessagePort::createRemote(name_);
    if (!messagePort_) return false;
    portMark_ = PortMark::Port;
  }
  // Stricter than the check at the public entry, since the header needs room as well: at most
  // 16384 - 129 = 16255 bytes of message.
  DB_REQUIRE(length + kMessagePortHeaderLength <= kSendBufferLength,
             "length + messagePortHeaderBufferLength <= kSendBufferLength");
  const size_t frameLength = kMessagePortHeaderLength + length;
  std::memcpy(sendBuffer_, messagePortHeader_, kMessagePortHeaderLength);
  std::memcpy(sendBuffer_ + kMessagePortHeaderLength, bytes, length);
  const int first = messagePort_->send(sendBuffer_, frameLength);
  if (first == 0) {
    reportedError_ = false;
    return true;
  }
  // A receiver that keeps its queue full is there: neither a new port nor
  // a second wait would get the message through.
  if (first == EAGAIN || first == EWOULDBLOCK) {
    if (!reportedError_) {
      DBLog("Couldn't send message to %s: its queue stays full", descriptionLocked().c_str());
      reportedError_ = true;
    }
    return false;
  }
  // The old port may lead to a receiver that has ended. A new one under the same name can reach
  // the app if it was started again.
  messagePort_.reset();
  if (!present()) {
    // Failed rather than None, so that sending recovers by itself once the app is present again.
    portMark_ = PortMark::Failed;
    return false;
  }
  messagePort_ = plat::MessagePort::createRemote(name_);
  if (!messagePort_) {
    if (!reportedError_) {
      DBLog("Couldn't recreate message port for peer %s", name_.c_str());
      reportedError_ = true;
    }
    portMark_ = PortMark::Failed;
    return false;
  }
  // A failed retry while the run of failures is already logged stays quiet,
  // so a receiver that keeps its queue full cannot flood the log.
  const int error = messagePort_->send(sendBuffer_, frameLength);
  // The port is kept even if this second try failed, so the next message starts with it and goes
  // through the same recovery.
  if (error == 0) {
    reportedError_ = false;
  } else if (!reportedError_) {
    DBLog("Couldn't send message to %s: Error %d", descriptionLocked().c_str(), error);
    reportedError_ = true;
  }
  return error == 0;
}
