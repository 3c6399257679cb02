#pragma once
// Service discovery driven by a test: it records what is published and
// fires browse and resolve events when told, on the main run loop.

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "discovery/ServiceDiscovery.h"

namespace plat {

class ScriptedServiceDiscovery : public ServiceDiscovery, public std::enable_shared_from_this<ScriptedServiceDiscovery> {
 public:
  struct Publication {
    std::string name;
    uint16_t port = 0;
    std::vector<uint8_t> txtRecord;
    int txtUpdates = 0;   // setTXTRecord calls taken
    bool live = true;     // false once withdrawn
  };

  std::string backendName() const override { return "scripted"; }
  std::unique_ptr<ServicePublication> publish(const std::string& type, const std::string& name, uint16_t port,
                                              const std::vector<uint8_t>& txtRecord, PublishHandler handler) override;
  std::unique_ptr<ServiceOperation> browse(const std::string& type, BrowseHandler handler) override;
  std::unique_ptr<ServiceOperation> resolve(const std::string& type, const std::string& name, double timeout,
                                            ResolveHandler handler) override;

  // The outcomes of the next publish calls, in order (0 when none is left).
  std::deque<int> publishResults;
  // Refuse TXT updates (as a back end refuses an oversized record).
  bool refuseTXT = false;
  // Every publish call, in order.
  std::vector<Publication> publications;

  // What resolving a name gives; a name not here does not resolve.
  std::map<std::string, ResolvedServiceRecord> records;
  // Fire browse events at every live browser.
  void found(const std::string& name);
  void removed(const std::string& name);
  void txtChanged(const std::string& name, const std::vector<uint8_t>& txtRecord);
  int browseCount() const { return int(browsers_.size()); }

 private:
  std::vector<std::pair<std::shared_ptr<bool>, BrowseHandler>> browsers_;
  void fire(BrowseEvent event, const std::string& name, const std::vector<uint8_t>& txt);
};

}  // namespace plat
