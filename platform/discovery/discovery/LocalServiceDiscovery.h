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
// main run loop. A change costs what changed: only the records an event
// names are looked at again, and only those whose file changed are read. A
// browse takes in at most kMaxServicesPerType services; the others wait,
// unread, until a place frees up. Services resolve to 127.0.0.1 and their
// port; resolving reads the one record.
//
// A publication withdrawn (destroyed, or still live when the process exits
// normally) removes its record and lock files.
//
// The directory must be this user's own and written by nobody else (not a
// symbolic link either): otherwise publishing fails, browsing fails and
// nothing resolves, logged once. This matters for the fallback in /tmp,
// where another user could have made it first.

#include <cstddef>
#include <string>

#include "discovery/ServiceDiscovery.h"

namespace plat {

class LocalServiceDiscovery : public ServiceDiscovery {
 public:
  // `directory` holds one subdirectory per service type; made when needed.
  explicit LocalServiceDiscovery(std::string directory);

  // The most services of one type a browse takes in at a time.
  static constexpr size_t kMaxServicesPerType = 64;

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
