/*
 * Keeps one process-wide table of addresses by host and port behind a mutex, and lists it as curl
 * resolve entries.
 */
#include "net/HostOverride.h"

#include <map>
#include <mutex>
#include <utility>

namespace plat {
namespace {

struct Overrides {
  std::mutex mutex;
  // (host, port) -> address; an empty address marks a removed override.
  std::map<std::pair<std::string, int>, std::string> entries;
};

Overrides& overrides() {
  // Never destroyed, so threads still running at exit can use it.
  static Overrides* shared = new Overrides();
  return *shared;
}

}  // namespace

void setHostOverride(const std::string& host, int port, const std::string& address) {
  std::lock_guard guard(overrides().mutex);
  overrides().entries[{host, port}] = address;
}

void removeHostOverride(const std::string& host, int port) {
  std::lock_guard guard(overrides().mutex);
  auto it = overrides().entries.find({host, port});
  // The emptied entry stays so that later lists still carry the removal; a pair never set adds
  // none.
  if (it != overrides().entries.end()) it->second.clear();
}

std::vector<std::string> hostOverrideEntries() {
  std::lock_guard guard(overrides().mutex);
  std::vector<std::string> out;
  for (const auto& [key, address] : overrides().entries) {
    const std::string hostPort = key.first + ":" + std::to_string(key.second);
    out.push_back(address.empty() ? "-" + hostPort : hostPort + ":" + address);
  }
  return out;
}

}  // namespace plat
