#include "interapp/databus/DBPeer.h"

#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "interapp/databus/DBLocalEndpoint.h"
#include "interapp/databus/DBLog.h"
#include "interapp/databus/DBRegistry.h"
#include "sys/Device.h"
#include "sys/MessagePort.h"
#include "sys/Network.h"
#include "sys/UdpSocket.h"

DBPeer::DBPeer(DBLocalEndpoint* endpoint) : localEndpoint_(endpoint) {}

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
  peer->portMark_ = peer->messagePort_ ? PortMark::Port : PortMark::Failed;
  if (!peer->messagePort_) DBLog("Couldn't create a remote message port endpoint for \"%s\"", name.c_str());
  peer->buildMessagePortHeader(name);
  peer->present_ = true;
  return peer;
}

void DBPeer::buildMessagePortHeader(const std::string& endpointName) {
  const size_t length = std::min(endpointName.size(), kMessagePortNameLength);
  std::memset(messagePortHeader_, 0, sizeof messagePortHeader_);
  messagePortHeader_[0] = static_cast<uint8_t>(length);
  std::memcpy(messagePortHeader_ + 1, endpointName.data(), length);
}

bool DBPeer::setNetService(const DBResolvedService& service) {
  std::string name, deviceName;
  if (!DBRegistry::parseRegistryName(service.name, &name, &deviceName)) {
    DBLog("Invalid service name %s", service.name.c_str());
    return false;
  }
  auto metadata = DBMetadataFromTXTRecord(service.txtRecord);
  if (!metadata) DBLog("Warning: No peer metadata available");

  std::unique_lock lock(sendMutex_);
  service_ = service;
  name_ = name;
  deviceName_ = deviceName;
  uniqueID_.clear();
  if (metadata) {
    if (const auto id = metadata->find("deviceID"); id != metadata->end()) {
      uniqueID_.assign(id->second.begin(), id->second.end());
    }
    if (const auto sequence = DBMetadataSequence(*metadata)) metadataSequenceNumber_ = *sequence;
  }

  if (type() == TypeLocal || serviceIsLocal(service)) {
    type_ = TypeLocal;
    address_ = name_;
    socketFamily_ = 0;
    if (localEndpoint_) {
      messagePort_ = plat::MessagePort::createRemote(name_);
      portMark_ = messagePort_ ? PortMark::Port : PortMark::Failed;
      if (!messagePort_) DBLog("Couldn't create a remote message port endpoint for \"%s\"", name_.c_str());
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
  if (metadata != metadata_.get()) metadata_.set(std::move(metadata));
  present_ = true;
  return true;
}

void DBPeer::didUpdateTXTRecordData(const std::vector<uint8_t>& record) {
  auto metadata = DBMetadataFromTXTRecord(record);
  if (metadata) {
    if (const auto sequence = DBMetadataSequence(*metadata)) {
      if (!DBSequenceIsNewer(*sequence, metadataSequenceNumber_)) return;
      metadataSequenceNumber_ = *sequence;
    }
  }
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
  return std::any_of(service_->addresses.begin(), service_->addresses.end(), [&](const auto& candidate) {
    return candidate.family() == family && candidate.hostBytes() == socketAddress.hostBytes() &&
           (!checkPort || candidate.port() == socketAddress.port());
  });
}

std::string DBPeer::stringFromPeerAddress(const plat::SocketAddress& address) {
  return address.numericHost() + ":" + std::to_string(address.port());
}

bool DBPeer::serviceIsLocal(const DBResolvedService& service) {
  for (const auto& interface : plat::interfaceAddresses()) {
    const auto host = interface.hostBytes();
    for (const auto& address : service.addresses) {
      if (address.family() == interface.family() && address.hostBytes() == host) return true;
    }
  }
  return false;
}

std::string DBPeer::description() const {
  std::lock_guard lock(sendMutex_);
  return descriptionLocked();
}

std::string DBPeer::descriptionLocked() const {
  std::string place;
  switch (type()) {
    case TypeLocal:
      place = "(local)";
      break;
    case TypeNetwork: {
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

void DBPeerSendMessage(DBPeer* peer, const void* bytes, size_t length) {
  DB_REQUIRE(length < kSendBufferLength, "length < kSendBufferLength");
  if (peer == nullptr) return;
  std::lock_guard lock(peer->sendMutex_);
  if (peer->socketFamily_ != 0) {
    peer->sendThroughSocket(bytes, length);
  } else {
    peer->sendThroughMessagePort(bytes, length);
  }
}

void DBPeer::sendThroughSocket(const void* bytes, size_t length) {
  const auto socket = localEndpoint_->socketForFamily(socketFamily_);
  const int error = socket ? socket->sendTo(bytes, length, std::get<plat::SocketAddress>(address_)) : EBADF;
  if (error == 0) {
    reportedError_ = false;
  } else if (!reportedError_) {
    reportedError_ = true;
    DBLog("Couldn't send message to %s: %s", descriptionLocked().c_str(), std::strerror(error));
  }
}

void DBPeer::sendThroughMessagePort(const void* bytes, size_t length) {
  if (portMark_ == PortMark::None) return;
  if (portMark_ == PortMark::Failed) {
    if (!present()) return;
    messagePort_ = plat::MessagePort::createRemote(name_);
    if (!messagePort_) return;
    portMark_ = PortMark::Port;
  }
  DB_REQUIRE(length + kMessagePortHeaderLength <= kSendBufferLength,
             "length + messagePortHeaderBufferLength <= kSendBufferLength");
  const size_t frameLength = kMessagePortHeaderLength + length;
  std::memcpy(sendBuffer_, messagePortHeader_, kMessagePortHeaderLength);
  std::memcpy(sendBuffer_ + kMessagePortHeaderLength, bytes, length);
  if (messagePort_->send(sendBuffer_, frameLength) == 0) {
    reportedError_ = false;
    return;
  }
  messagePort_.reset();
  if (!present()) {
    portMark_ = PortMark::Failed;
    return;
  }
  messagePort_ = plat::MessagePort::createRemote(name_);
  if (!messagePort_) {
    if (!reportedError_) {
      DBLog("Couldn't recreate message port for peer %s", name_.c_str());
      reportedError_ = true;
    }
    portMark_ = PortMark::Failed;
    return;
  }
  // A failed retry while the run of failures is already logged stays quiet,
  // so a receiver that keeps its queue full cannot flood the log.
  if (const int error = messagePort_->send(sendBuffer_, frameLength); error == 0) {
    reportedError_ = false;
  } else if (!reportedError_) {
    DBLog("Couldn't send message to %s: Error %d", descriptionLocked().c_str(), error);
    reportedError_ = true;
  }
}
