#pragma once
// Service discovery: a program publishes itself as a named service with a
// port and a TXT record, browses for the services of a type, and resolves
// one to its addresses and TXT record.
//
// Back ends: the machine's Avahi daemon (AvahiServiceDiscovery.h), the
// local one (record files in a runtime directory, for the programs of this
// machine; see LocalServiceDiscovery.h) and a scripted one for tests. Every handler is called on the main run loop, never after its
// handle was destroyed.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sys/SocketAddress.h"

namespace plat {

// The error code of a name another live service already holds.
constexpr int kServiceDiscoveryNameCollision = -72001;
// Any other failure to publish.
constexpr int kServiceDiscoveryFailed = -72000;

struct ResolvedServiceRecord {
  std::string name;
  uint16_t port = 0;
  std::vector<SocketAddress> addresses;  // each with the port
  std::vector<uint8_t> txtRecord;
};

// A published service; destroying it withdraws the service.
class ServicePublication {
 public:
  virtual ~ServicePublication() = default;
  // Replaces the TXT record in place; false when the back end refuses it.
  virtual bool setTXTRecord(const std::vector<uint8_t>& txtRecord) = 0;
  // Why the publish failed, in words, once its handler heard a failure;
  // empty when the back end cannot tell. Main thread.
  virtual std::string failureReason() const { return {}; }
};

// A running browse or resolution; destroying it stops it.
class ServiceOperation {
 public:
  virtual ~ServiceOperation() = default;
};

class ServiceDiscovery {
 public:
  // errorCode is 0 when published.
  using PublishHandler = std::function<void(int errorCode)>;
  enum class BrowseEvent { Found, Removed, TXTChanged, Failed };
  // The name and, for Found and TXTChanged, the service's TXT record.
  using BrowseHandler =
      std::function<void(BrowseEvent event, const std::string& name, const std::vector<uint8_t>& txtRecord)>;
  // None when the service could not be resolved in time.
  using ResolveHandler = std::function<void(const std::optional<ResolvedServiceRecord>& record)>;

  virtual ~ServiceDiscovery() = default;
  virtual std::string backendName() const = 0;

  // `type` is the bare service type ("linkbus").
  virtual std::unique_ptr<ServicePublication> publish(const std::string& type, const std::string& name, uint16_t port,
                                                      const std::vector<uint8_t>& txtRecord,
                                                      PublishHandler handler) = 0;
  virtual std::unique_ptr<ServiceOperation> browse(const std::string& type, BrowseHandler handler) = 0;
  virtual std::unique_ptr<ServiceOperation> resolve(const std::string& type, const std::string& name, double timeout,
                                                    ResolveHandler handler) = 0;

  // The process's discovery, made on first use (main thread): Avahi when
  // its daemon answers, else the local back end (logged once).
  // ZELVO_DISCOVERY=local forces the local one, =avahi asks for Avahi only
  // (still falling back, logged, when the daemon does not answer).
  static std::shared_ptr<ServiceDiscovery> shared();
  // Whether ZELVO_DISCOVERY=local keeps the programs to this machine (then
  // nothing beyond it needs to reach them).
  static bool staysOnThisMachine();
  // Replaces it (tests).
  static void setShared(std::shared_ptr<ServiceDiscovery> discovery);
};

}  // namespace plat
