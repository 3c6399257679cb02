#pragma once
// Service discovery through the machine's Avahi daemon, so that programs on
// other machines of the network are found too.
//
// A published service is an entry group of its own; its TXT record is
// updated in place and its collision state is our name collision. A type
// "linkbus" is announced as "_linkbus._udp". Browsing reports a name once,
// however many interfaces and protocols it shows up on, and goes on
// watching its TXT record; resolving asks every interface and protocol the
// name was seen on and gathers their addresses into one answer, given when
// all of them answered or at the time-out. The client runs on a thread of
// its own; every handler is called on the main run loop.

#include <memory>
#include <string>

#include "discovery/ServiceDiscovery.h"

namespace plat {

class AvahiServiceDiscovery : public ServiceDiscovery {
 public:
  // Connects to the daemon; null, with the reason in *error, when it does
  // not answer.
  static std::shared_ptr<AvahiServiceDiscovery> connect(std::string* error);
  ~AvahiServiceDiscovery() override;

  std::string backendName() const override { return "avahi"; }
  std::unique_ptr<ServicePublication> publish(const std::string& type, const std::string& name, uint16_t port,
                                              const std::vector<uint8_t>& txtRecord, PublishHandler handler) override;
  std::unique_ptr<ServiceOperation> browse(const std::string& type, BrowseHandler handler) override;
  std::unique_ptr<ServiceOperation> resolve(const std::string& type, const std::string& name, double timeout,
                                            ResolveHandler handler) override;

  // "_type._udp".
  static std::string wireType(const std::string& type);
  // A TXT record's bytes as the client library's entry list and back; none
  // for bytes that are no TXT record.
  static std::optional<std::vector<uint8_t>> roundTripTXT(const std::vector<uint8_t>& txtRecord);

  struct Core;

 private:
  explicit AvahiServiceDiscovery(std::shared_ptr<Core> core);
  std::shared_ptr<Core> core_;
};

}  // namespace plat
