#include "testsupport/HubStatuses.h"

#include <algorithm>
#include <cstdlib>

#include "testsupport/SpawnedProgram.h"

namespace testsupport {

std::map<std::string, int> readHubStatuses(int out, const std::vector<std::string>& apps) {
  std::map<std::string, int> last;
  const auto settled = [&] {
    return std::all_of(apps.begin(), apps.end(), [&](const std::string& app) {
      const auto status = last.find(app);
      return status != last.end() && status->second != 4;
    });
  };
  while (!settled()) {
    const std::string line = readLine(out);
    if (line.empty()) break;
    if (const size_t at = line.rfind(": status "); at != std::string::npos)
      last[line.substr(0, at)] = std::atoi(line.c_str() + at + 9);
  }
  return last;
}

}  // namespace testsupport
