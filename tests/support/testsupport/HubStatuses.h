#pragma once
// What zelvo-hub, the developers' hub, prints: one line "NAME: status N" per
// acknowledgement an app sends it.

#include <map>
#include <string>
#include <vector>

namespace testsupport {

// Reads the hub's lines from `out` until each app of `apps` has answered
// something other than 4 (on 4 the hub sends the graph again), the output
// ends or `timeoutSeconds` passed (a guard against a hub that hangs): each
// app's last status.
std::map<std::string, int> readHubStatuses(int out, const std::vector<std::string>& apps, double timeoutSeconds = 120);

}  // namespace testsupport
