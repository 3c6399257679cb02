#pragma once
// Service discovery among the programs of this machine, without a daemon.
//
// Each published service is a record file <dir>/<type>/<name>.service
// (LocalServiceRecord.h), replaced atomically by rename, beside a lock file
// <name>.lock on which the publisher holds an open-file-description write
// lock for as long as the service lives. A live lock is the service's life:
// a second publisher of the name fails to take it (a name collision), and a
// record whose lock nobody holds (its program was killed) counts as gone.
// Browsers watch the directory with inotify and each publisher's exit
// through a pidfd, on a thread of their own, and hand their events to the
// main run loop. Services resolve to 127.0.0.1 and their port.
//
// The directory must be this user's own and written by nobody else (not a
// symbolic link either): otherwise publishing fails, browsing fails and
// nothing resolves, logged once. This matters for the fallback in /tmp,
// where another user could have made it first.

#include <string>

#include "discovery/ServiceDiscovery.h"

namespace plat {

class LocalServiceDiscovery : public ServiceDiscovery {
 public:
  // `directory` holds one subdirectory per service type; made when needed.
  explicit LocalServiceDiscovery(std::string directory);

  // $ZELVO_DISCOVERY_DIR, else $XDG_RUNTIME_DIR/zelvo-discovery, else
  // /tmp/zelvo-discovery-<uid>.
  static std::string defaultDirectory();

  std::string backendName() const override { return "local"; }
  std::unique_ptr<ServicePublication> publish(const std::string& type, const std::string& name, uint16_t port,
                                              const std::vector<uint8_t>& txtRecord, PublishHandler handler) override;
  std::unique_ptr<ServiceOperation> browse(const std::string& type, BrowseHandler handler) override;
  std::unique_ptr<ServiceOperation> resolve(const std::string& type, const std::string& name, double timeout,
                                            ResolveHandler handler) override;

 private:
  std::string directory_;
};

}  // namespace plat
