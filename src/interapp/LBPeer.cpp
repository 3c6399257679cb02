#include "interapp/LBPeer.h"

#include <algorithm>
#include <cstdlib>

#include "foundation/Format.h"
#include "foundation/LimitedLog.h"
#include "foundation/SystemLog.h"
#include "interapp/LBPeerResourceManager.h"
#include "interapp/LBPort.h"
#include "interapp/LBTrigger.h"
#include "interapp/databus/DBLog.h"
#include "interapp/databus/DBPeer.h"
#include "sys/HostTime.h"

namespace {

// A TXT entry has a single length byte, and key, equals sign and value share it.
constexpr size_t kTXTEntryLimit = 255;

std::vector<uint8_t> bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// Adds `record` as key[index] when "key[index]=record" fits a TXT entry;
// false (and nothing added) otherwise.
bool addIndexed(DBMetadata& metadata, const char* key, int index, const std::optional<std::vector<uint8_t>>& record) {
  const std::string entry = plat::format("%s[%d]", key, index);
  // The 1 is the equals sign: "inputs[0]" has 9 characters and leaves 245 bytes for the record,
  // "inputs[10]" leaves 244.
  if (!record || entry.size() + 1 + record->size() > kTXTEntryLimit) return false;
  metadata[entry] = *record;
  return true;
}

// Returns the first match, or null. The pointer belongs to the list, so it may dangle once a
// metadata update drops that port.
LBPort* withIdentifier(const std::vector<std::shared_ptr<LBPort>>& ports, uint32_t identifier) {
  for (const auto& port : ports)
    if (port->numericIdentifier() == identifier) return port.get();
  return nullptr;
}

}  // namespace

// The record is read before this returns, so ports and triggers already present in the metadata
// are there at once.
std::shared_ptr<LBPeer> LBPeer::peerWithDBPeer(std::shared_ptr<DBPeer> peer) {
  std::shared_ptr<LBPeer> made(new LBPeer());
  made->setPeer(std::move(peer));
  return made;
}

// Until setPeer() gives it a DBPeer, such a peer is not present and has the placeholder type.
// Afterwards the DBPeer's name replaces the one given here, while the launch URL remains the
// fallback for a record without one.
std::shared_ptr<LBPeer> LBPeer::localStandInPeerWithName(std::string name, std::string launchURL) {
  std::shared_ptr<LBPeer> made(new LBPeer());
  made->name_ = std::move(name);
  made->launchURL_ = std::move(launchURL);
  return made;
}

LBPeer::~LBPeer() {
  // The observer's callback captures this object, so it must not outlive it.
  if (peer_) peer_->metadata().removeObserver(metadataToken_);
}

// Accepts null, which turns the peer back into one without a record. The old observer goes first,
// while peer_ still names the object its token belongs to.
void LBPeer::setPeer(std::shared_ptr<DBPeer> peer) {
  if (peer_) peer_->metadata().removeObserver(metadataToken_);
  {
    // Guards against senders copying the pointer on other threads. The remaining methods read
    // peer_ without the lock, so they belong on the thread that calls setPeer().
    std::lock_guard lock(peerMutex_);
    peer_ = std::move(peer);
  }
  if (peer_) {
    metadataToken_ = peer_->metadata().observe(
        [this](const std::optional<DBMetadata>&, const std::optional<DBMetadata>&) { updateValuesFromPeerMetadata(); });
  }
  updateValuesFromPeerMetadata();
}

// Returns a shared copy, so the DBPeer lives on for a sender even when setPeer() replaces it
// meanwhile.
std::shared_ptr<DBPeer> LBPeer::peer() const {
  std::lock_guard lock(peerMutex_);
  return peer_;
}

std::optional<DBMetadata> LBPeer::metadata() const { return peer_ ? peer_->metadata().get() : std::nullopt; }

// Gives nothing when the peer, its metadata or the key is absent. An entry with an empty value is
// still a value, so callers' fallbacks do not apply to it.
std::optional<std::string> LBPeer::text(const char* key) const {
  if (!peer_) return std::nullopt;
  const auto& metadata = peer_->metadata().get();
  if (!metadata) return std::nullopt;
  const auto found = metadata->find(key);
  if (found == metadata->end()) return std::nullopt;
  return std::string(found->second.begin(), found->second.end());
}

void LBPeer::updateValuesFromPeerMetadata() {
  ++recordReads_;
  const std::optional<DBMetadata> metadata = this->metadata();
  // Logs when the record lists more than `limit` entries of `key`.
  auto logIfBeyondLimit = [&](const char* key, int limit) {
    // Reading covers indices 0 to limit - 1, so an entry at index `limit` proves there are more.
    // Must be called only when there is metadata.
    if (!metadata->count(plat::format("%s[%d]", key, limit))) return;
    static plat::LimitedLog tooMany("Too many ports or triggers in a peer's record");
    tooMany.log("Peer %s lists more than %d %s; reading the first %d", description().c_str(), limit, key, limit);
  };
  // Indices are read from 0 up to the first gap: with inputs[0], inputs[1] and inputs[3] two ports
  // are read. An unreadable record is skipped without ending the list.
  auto readPorts = [&](const char* key, int32_t type) {
    std::vector<std::shared_ptr<LBPort>> ports;
    if (!metadata) return ports;
    for (int i = 0;; ++i) {
      if (i == kMaxPortsPerKind) {
        logIfBeyondLimit(key, kMaxPortsPerKind);
        break;
      }
      const auto found = metadata->find(plat::format("%s[%d]", key, i));
      if (found == metadata->end()) break;
      auto port = LBPort::portWithPeer(this, found->second, type);
      if (!port) {
        static plat::LimitedLog invalid("Invalid data representation for port");
        invalid.log("Invalid data representation for port of peer %s", description().c_str());
        continue;
      }
      ports.push_back(std::move(port));
    }
    return ports;
  };
  auto inputs = readPorts("inputs", LBPortTypeInput);
  // Runs before the assignment because it needs both lists: the fresh ports are exchanged for the
  // objects already in use, which keeps pointers held elsewhere current.
  replacePortsInArray(inputs, inputPorts_);
  inputPorts_ = std::move(inputs);
  auto outputs = readPorts("outputs", LBPortTypeOutput);
  replacePortsInArray(outputs, outputPorts_);
  outputPorts_ = std::move(outputs);
  auto filters = readPorts("filters", LBPortTypeFilter);
  replacePortsInArray(filters, filterPorts_);
  filterPorts_ = std::move(filters);

  std::vector<std::shared_ptr<LBRemoteTrigger>> triggers;
  if (metadata) {
    for (int i = 0;; ++i) {
      if (i == kMaxTriggers) {
        logIfBeyondLimit("triggers", kMaxTriggers);
        break;
      }
      const auto found = metadata->find(plat::format("triggers[%d]", i));
      if (found == metadata->end()) break;
      if (auto trigger = LBRemoteTrigger::remoteTriggerWithPeer(this, found->second)) triggers.push_back(trigger);
    }
  }
  const double now = plat::hostTimeSeconds();
  // A trigger that is already known keeps its object, so whoever holds it sees the new values.
  for (auto& trigger : triggers) {
    for (const auto& old : triggers_) {
      if (!old->sameTrigger(*trigger)) continue;
      // A state update that arrived within the hold time may be newer than this record, so its
      // values are kept. Only after that does the record count again.
      if (old->lastStateUpdate() < now - kTriggerUpdateHold) old->takeValuesFrom(*trigger);
      trigger = old;
      break;
    }
  }
  triggers_ = std::move(triggers);

  // Sent last, so an observer of one list finds the others updated too. It goes out on every read,
  // whether or not anything changed.
  for (const char* key : {"triggers", "inputPorts", "outputPorts", "filterPorts"}) observers_.changed(key);
}

void LBPeer::replacePortsInArray(std::vector<std::shared_ptr<LBPort>>& ports,
                                 const std::vector<std::shared_ptr<LBPort>>& oldPorts) {
  for (auto& port : ports) {
    const auto equal = std::find_if(oldPorts.begin(), oldPorts.end(),
                                    [&](const auto& old) { return old->samePort(*port); });
    if (equal != oldPorts.end()) {
      (*equal)->takeValuesFrom(*port);
      port = *equal;
    } else if (!oldPorts.empty() && oldPorts.front()->isStandin()) {
      oldPorts.front()->takeValuesFrom(*port);
      port = oldPorts.front();
    }
  }
  for (const auto& old : oldPorts) {
    if (old->isStandin() && std::find(ports.begin(), ports.end(), old) == ports.end()) ports.push_back(old);
  }
}

// Writes the keys that updateValuesFromPeerMetadata() and the text getters read on the other side,
// so names and index format must agree with them. Without a display name the entry is omitted, and
// the reader falls back to the peer's name.
DBMetadata LBPeer::registrationMetadata(const std::string& launchURL, const std::optional<std::string>& displayName,
                                        const std::vector<std::shared_ptr<LBTrigger>>& triggers,
                                        const std::vector<LBPort*>& inputs, const std::vector<LBPort*>& outputs,
                                        const std::vector<LBPort*>& filters, bool allowsMultipleInstances,
                                        LBPeerResourceHost* host) {
  DBMetadata metadata;
  metadata["version"] = bytes("1");
  metadata["SDK version"] = bytes("1.0.2");
  metadata["launchURL"] = bytes(launchURL);
  if (displayName) metadata["displayName"] = bytes(*displayName);
  int index = 0;
  for (const auto& trigger : triggers) {
    if (addIndexed(metadata, "triggers", index, trigger->dataRepresentationWithResourceHost(host))) {
      // Advances only for an entry that was added, because readers stop at the first gap. If the
      // second of three triggers is too long, the third becomes triggers[1] and is still found.
      ++index;
    } else {
      DBLog("Leaving trigger \"%s\" out of the published metadata: its record is too long",
            plat::logExcerpt(trigger->title().value_or(std::string())).c_str());
    }
  }
  for (const auto& [key, ports] : {std::pair{"inputs", &inputs}, {"outputs", &outputs}, {"filters", &filters}}) {
    // Each kind counts from 0 under its own key.
    index = 0;
    for (const LBPort* port : *ports) {
      if (addIndexed(metadata, key, index, port->dataRepresentationWithResourceHost(host))) {
        ++index;
      } else {
        DBLog("Leaving port \"%s\" out of the published metadata: its record is too long",
              plat::logExcerpt(port->name().value_or(std::string())).c_str());
      }
    }
  }
  metadata["allowsMultipleInstances"] = bytes(allowsMultipleInstances ? "1" : "0");
  return metadata;
}

std::string LBPeer::name() const { return peer_ ? peer_->name() : name_; }

std::string LBPeer::uniqueID() const { return peer_ ? peer_->uniqueID() : uniqueID_; }

std::string LBPeer::deviceName() const { return peer_ ? peer_->deviceName() : uniqueID_; }

int32_t LBPeer::type() const { return peer_ ? peer_->type() : kTypePlaceholder; }

bool LBPeer::present() const { return peer_ && peer_->present(); }

std::string LBPeer::displayName() const { return text("displayName").value_or(name()); }

std::string LBPeer::launchURL() const { return text("launchURL").value_or(launchURL_); }

std::optional<std::string> LBPeer::linkbusSDKVersion() const { return text("SDK version"); }

// 0 stands for no version entry as well as for one that does not start with a number.
int LBPeer::linkbusProtocolVersion() const {
  const auto version = text("version");
  return version ? std::atoi(version->c_str()) : 0;
}

bool LBPeer::allowsMultipleInstancesInConnectionGraph() const {
  // The stored flag counts only while there is no metadata. Once there is, a missing entry means
  // no.
  if (!metadata()) return allowsMultipleInstances_;
  const auto value = text("allowsMultipleInstances");
  return value && std::atoi(value->c_str()) != 0;
}

LBPort* LBPeer::inputPortWithNumericIdentifier(uint32_t identifier) const {
  return withIdentifier(inputPorts_, identifier);
}

LBPort* LBPeer::outputPortWithNumericIdentifier(uint32_t identifier) const {
  return withIdentifier(outputPorts_, identifier);
}

LBPort* LBPeer::filterPortWithNumericIdentifier(uint32_t identifier) const {
  return withIdentifier(filterPorts_, identifier);
}

plat::Image LBPeer::icon() const { return LBPeerResourceManager::sharedManager().imageResourceWithID(1, this); }

// The address tells apart peers that share a name.
std::string LBPeer::description() const {
  if (peer_) return plat::format("<%s %p>", peer_->description().c_str(), static_cast<const void*>(this));
  return plat::format("<%s %s %p>", name_.c_str(), uniqueID_.empty() ? "no id" : uniqueID_.c_str(),
                      static_cast<const void*>(this));
}

// For messages that may wait: the shared pointer is passed on, so the queue can keep the DBPeer. A
// null peer or one without a DBPeer drops the message without a sign to the caller.
void LBPeerSendMessage(LBPeer* peer, const void* bytes, size_t length) {
  if (!peer) return;
  if (const std::shared_ptr<DBPeer> target = peer->peer()) DBPeerQueueMessage(target, bytes, length);
}

// Sends within the call, as transmit() needs for the buffer it rewrites. `target` keeps the DBPeer
// alive until the send returns, since only a plain pointer is passed.
void LBPeerSendMessageNow(LBPeer* peer, const void* bytes, size_t length) {
  if (!peer) return;
  if (const std::shared_ptr<DBPeer> target = peer->peer()) DBPeerSendMessage(target.get(), bytes, length);
}
