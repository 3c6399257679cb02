#include "testsupport/PlazaServer.h"

#include "net/HostOverride.h"
#include "net/ServerTrust.h"
#include "testsupport/TestCertificates.h"

namespace testsupport {

PlazaServer::PlazaServer(std::vector<std::string> hostNames) : hostNames_(std::move(hostNames)) {
  server_ = std::make_unique<LoopbackServer>(TestCertificates::leafFor(hostNames_));
  plat::ServerTrust::setSystemAnchorCertificates(std::vector<std::string>{TestCertificates::shared().authorityDer});
  for (const std::string& host : hostNames_) plat::setHostOverride(host, server_->port(), "127.0.0.1");
}

PlazaServer::~PlazaServer() {
  for (const std::string& host : hostNames_) plat::removeHostOverride(host, server_->port());
  plat::ServerTrust::setSystemAnchorCertificates(std::nullopt);
}

std::string PlazaServer::url(const std::string& host, const std::string& path) const {
  std::string url = "https://";
  url.append(host).append(":").append(std::to_string(server_->port())).append(path);
  return url;
}

}  // namespace testsupport
