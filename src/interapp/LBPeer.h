#pragma once
// An app on the Data Bus as inter-app audio sees it: its ports, remote
// triggers, launch URL, display name and versions, read from the metadata
// it publishes; and the metadata record this app publishes the same way.
//
// Metadata record keys: "version" ("1"), "SDK version", "launchURL",
// "displayName" (when the bundle has one), "triggers[i]", "inputs[i]",
// "outputs[i]", "filters[i]" (records of LBTrigger and LBPort, i = 0, 1, …
// without gaps; a reader stops at the first missing index) and
// "allowsMultipleInstances" ("1" or "0"); the registry adds "deviceID" and
// "sequence".
//
// Main thread, but for LBPeerSendMessage.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Observable.h"
#include "graphics/Image.h"
#include "interapp/LBChangeObservers.h"
#include "interapp/databus/DBTXTRecord.h"

class DBPeer;
class LBPeerResourceHost;
class LBPort;
class LBRemoteTrigger;
class LBTrigger;

class LBPeer {
 public:
  // The `state` bit the controller sets while the peer is announced.
  static constexpr uint32_t kStateAppeared = 2;
  // The bit the controller sets on a peer it let go to make room for a new
  // app: what was still under way for it is dropped.
  static constexpr uint32_t kStateLetGo = 4;
  // The type of a placeholder peer without a Data Bus peer.
  static constexpr int32_t kTypePlaceholder = 5;
  // A re-read of the metadata leaves a trigger alone this long after an
  // update message for it, which is newer than the published record.
  static constexpr double kTriggerUpdateHold = 10.0;
  // The most ports of each kind and the most triggers read from an app's
  // record; more are left out (logged). Any app may publish a record full of
  // them, and each becomes objects that the controller walks.
  static constexpr int kMaxPortsPerKind = 32;
  static constexpr int kMaxTriggers = 32;

  static std::shared_ptr<LBPeer> peerWithDBPeer(std::shared_ptr<DBPeer> peer);
  static std::shared_ptr<LBPeer> localStandInPeerWithName(std::string name, std::string launchURL);
  ~LBPeer();
  LBPeer(const LBPeer&) = delete;
  LBPeer& operator=(const LBPeer&) = delete;

  // Binds the peer to a (new) Data Bus peer, observes its metadata and
  // re-reads it.
  void setPeer(std::shared_ptr<DBPeer> peer);
  std::shared_ptr<DBPeer> peer() const;

  // Rebuilds the port and trigger lists from the metadata (up to the
  // limits above), keeping the objects of ports and triggers that stay
  // (observers hold them).
  void updateValuesFromPeerMetadata();
  // Puts old port objects in place of equal new ones (taking the new
  // values), fills an old leading placeholder with the first new port that
  // has no equal, and keeps the old placeholders left over.
  static void replacePortsInArray(std::vector<std::shared_ptr<LBPort>>& ports,
                                  const std::vector<std::shared_ptr<LBPort>>& oldPorts);

  // The metadata record of an app with these ports and triggers. A port or
  // trigger whose record would not fit a TXT entry (or would wrap its own
  // length fields) is left out, logged by name, and the ones after it are
  // numbered on without a gap.
  static DBMetadata registrationMetadata(const std::string& launchURL, const std::optional<std::string>& displayName,
                                         const std::vector<std::shared_ptr<LBTrigger>>& triggers,
                                         const std::vector<LBPort*>& inputs, const std::vector<LBPort*>& outputs,
                                         const std::vector<LBPort*>& filters, bool allowsMultipleInstances,
                                         LBPeerResourceHost* host);

  std::string name() const;
  void setName(std::string name) { name_ = std::move(name); }
  std::string uniqueID() const;
  std::string deviceName() const;
  int32_t type() const;
  bool present() const;
  std::string displayName() const;
  std::string launchURL() const;
  void setLaunchURL(std::string url) { launchURL_ = std::move(url); }
  std::optional<std::string> linkbusSDKVersion() const;
  int linkbusProtocolVersion() const;
  bool allowsMultipleInstancesInConnectionGraph() const;
  uint32_t state() const { return state_; }
  // The app's icon (picture 1) from the shared peer resource manager's
  // caches; null until it has been loaded.
  plat::Image icon() const;
  void setState(uint32_t state) { state_ = state; }

  const std::vector<std::shared_ptr<LBPort>>& inputPorts() const { return inputPorts_; }
  const std::vector<std::shared_ptr<LBPort>>& outputPorts() const { return outputPorts_; }
  const std::vector<std::shared_ptr<LBPort>>& filterPorts() const { return filterPorts_; }
  const std::vector<std::shared_ptr<LBRemoteTrigger>>& triggers() const { return triggers_; }
  LBPort* inputPortWithNumericIdentifier(uint32_t identifier) const;
  LBPort* outputPortWithNumericIdentifier(uint32_t identifier) const;
  LBPort* filterPortWithNumericIdentifier(uint32_t identifier) const;

  size_t hashValue() const { return reinterpret_cast<size_t>(this); }
  std::string description() const;

  // Told "inputPorts", "outputPorts", "filterPorts" and "triggers" after
  // every re-read of the metadata.
  LBChangeObservers& observers() { return observers_; }
  // How many times the metadata was read: a new value for each record.
  uint64_t recordReads() const { return recordReads_; }

 private:
  LBPeer() = default;
  std::optional<DBMetadata> metadata() const;
  std::optional<std::string> text(const char* key) const;

  bool allowsMultipleInstances_ = false;
  uint32_t state_ = 0;
  std::string name_;
  std::string launchURL_;
  std::vector<std::shared_ptr<LBPort>> inputPorts_, outputPorts_, filterPorts_;
  mutable std::mutex peerMutex_;  // guards peer_ against LBPeerSendMessage
  std::shared_ptr<DBPeer> peer_;
  plat::Observable<std::optional<DBMetadata>>::Token metadataToken_ = 0;
  std::string uniqueID_;
  std::vector<std::shared_ptr<LBRemoteTrigger>> triggers_;
  LBChangeObservers observers_;
  uint64_t recordReads_ = 0;
};

// Queues one finished Data Bus message for the peer's app (DBPeerQueueMessage:
// it never waits for the app); nothing without a Data Bus peer. Any thread.
void LBPeerSendMessage(LBPeer* peer, const void* bytes, size_t length);
// Sends it at once on the calling thread, which may wait for an app that
// is held up (DBPeerSendMessage): for the ports' transmission threads,
// whose audio must not queue behind other messages.
void LBPeerSendMessageNow(LBPeer* peer, const void* bytes, size_t length);
