/*
 * Reads a program's output line by line until each named app has a status other than 4, and
 * returns the last status seen per app. At the deadline or the end of the output it returns what
 * it has.
 */
#include "testsupport/HubStatuses.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "testsupport/SpawnedProgram.h"

namespace testsupport {

std::map<std::string, int> readHubStatuses(int out, const std::vector<std::string>& apps, double timeoutSeconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
  std::map<std::string, int> last;
  const auto settled = [&] {
    return std::all_of(apps.begin(), apps.end(), [&](const std::string& app) {
      const auto status = last.find(app);
      return status != last.end() && status->second != 4;
    });
  };
  while (!settled()) {
    const double left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
    const std::string line = left > 0 ? readLine(out, left) : std::string();
    if (line.empty()) break;
    // From "synth: status 2" the key is "synth", and the number starts 9 characters after the
    // colon's position, the length of ": status ".
    if (const size_t at = line.rfind(": status "); at != std::string::npos)
      last[line.substr(0, at)] = std::atoi(line.c_str() + at + 9);
  }
  return last;
}

}  // namespace testsupport
