#pragma once
// Host names that connections reach at a given address instead of through
// the resolver: a test points a name (say "zelvo.test") at its loopback
// server, so that requests, certificates and trust checks carry that name
// while the bytes go to 127.0.0.1. Changes apply to connections started
// afterwards; every member is safe from any thread.

#include <string>
#include <vector>

namespace plat {

void setHostOverride(const std::string& host, int port, const std::string& address);
void removeHostOverride(const std::string& host, int port);
// The overrides as curl's resolve entries: "host:port:address" for each one
// set, "-host:port" for each one removed since (so that a cached address
// is forgotten).
std::vector<std::string> hostOverrideEntries();

}  // namespace plat
