/*
 * Reads memory figures, CPU load, time zone and locale from the Linux /proc and /etc files and the
 * environment. Each method opens its sources afresh and keeps nothing between calls, so they can
 * be called in whatever order. On failure the memory figures come back as nullopt and the load as
 * -1, while the two names fall back to "UTC" and "en_US".
 */
#include "analytics/internal/zephra/ZephraDeviceMetrics.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>

namespace {

// A kernel line of /proc/<pid>/task/<tid>/stat: fields after the command
// name (which may hold blanks and parentheses) start at the last ')'.
std::optional<std::pair<double, double>> threadTimes(const std::filesystem::path& stat, double clockTicks,
                                                     double uptime) {
  std::ifstream in(stat);
  std::string line;
  if (!std::getline(in, line) || line.size() > 4096) return std::nullopt;
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(line.substr(close + 1));
  std::string field;
  // Fields 3 on: state is 3, utime 14, stime 15, starttime 22.
  double utime = 0, stime = 0, start = 0;
  // The text after ')' begins with field 3, so counting starts there. A line that ends early
  // leaves the fields not reached at 0.
  for (int number = 3; number <= 22 && fields >> field; ++number) {
    if (number == 14) utime = std::strtod(field.c_str(), nullptr);
    if (number == 15) stime = std::strtod(field.c_str(), nullptr);
    if (number == 22) start = std::strtod(field.c_str(), nullptr);
  }
  // Both results are in seconds. With 100 ticks a second, utime 150 and stime 50 give 2 s of CPU;
  // a start at tick 1000 and an uptime of 20 s give an age of 10 s.
  const double cpu = (utime + stime) / clockTicks;
  const double age = uptime - start / clockTicks;
  return std::make_pair(cpu, age);
}

std::string firstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

}  // namespace

std::optional<ZephraMemoryFigures> ZephraDeviceMetrics::memory(const std::string& meminfoPath) {
  std::ifstream in(meminfoPath);
  if (!in) return std::nullopt;
  ZephraMemoryFigures figures;
  int found = 0;
  std::string line;
  for (int lines = 0; lines < 512 && std::getline(in, line); ++lines) {
    std::istringstream words(line);
    std::string name;
    uint64_t kilobytes = 0;
    if (!(words >> name >> kilobytes)) continue;
    uint64_t* target = nullptr;
    // The whole first word is compared, colon included, so "Active(anon):" is not taken for
    // "Active:".
    if (name == "Unevictable:") target = &figures.wired;
    if (name == "Active:") target = &figures.active;
    if (name == "Inactive:") target = &figures.inactive;
    if (name == "MemFree:") target = &figures.free;
    if (target == nullptr) continue;
    *target = kilobytes * 1024;
    ++found;
  }
  // Fewer than four matched lines give no result, so a caller does not take a figure left unread
  // for a real one.
  if (found < 4) return std::nullopt;
  return figures;
}

// Adds up each thread's CPU share averaged over its whole life, not its current load. A thread
// with 2 s of CPU in 10 s adds 20 and one busy throughout adds 100, so the sum can pass 100.
double ZephraDeviceMetrics::cpuLoad(const std::string& taskDirectory) {
  const long ticks = ::sysconf(_SC_CLK_TCK);
  if (ticks <= 0) return -1;
  std::ifstream uptimeFile("/proc/uptime");
  double uptime = 0;
  if (!(uptimeFile >> uptime)) return -1;
  std::error_code ec;
  std::filesystem::directory_iterator threads(taskDirectory, ec);
  if (ec) return -1;
  double load = 0;
  for (const auto& thread : threads) {
    const auto times = threadTimes(thread.path() / "stat", static_cast<double>(ticks), uptime);
    // A thread that ended while the directory was read no longer counts.
    if (!times) continue;
    // A thread younger than one clock tick has used no measurable time.
    if (times->second > 1.0 / static_cast<double>(ticks)) load += times->first / times->second * 100.0;
  }
  return load;
}

std::string ZephraDeviceMetrics::timeZoneName() {
  if (const char* tz = std::getenv("TZ"); tz != nullptr && *tz != '\0') {
    std::string_view name(tz);
    // POSIX allows a leading colon: ":Europe/Paris" gives "Europe/Paris". An absolute path is no
    // zone name, so the search goes on to the system files.
    if (name.front() == ':') name.remove_prefix(1);
    if (!name.empty() && name.front() != '/') return std::string(name);
  }
  const std::string configured = firstLine("/etc/timezone");
  if (!configured.empty()) return configured;
  std::error_code ec;
  const std::string target = std::filesystem::read_symlink("/etc/localtime", ec).string();
  const size_t zoneinfo = target.find("zoneinfo/");
  // The 9 is the length of "zoneinfo/": a link to "/usr/share/zoneinfo/Europe/Paris" gives
  // "Europe/Paris".
  if (!ec && zoneinfo != std::string::npos) return target.substr(zoneinfo + 9);
  return "UTC";
}

std::string ZephraDeviceMetrics::localeIdentifier() {
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value == nullptr || *value == '\0') continue;
    std::string name(value);
    // Cuts off encoding and modifier: "de_DE.UTF-8@euro" becomes "de_DE".
    name = name.substr(0, name.find_first_of(".@"));
    // The first variable that is set decides. "C.UTF-8" in LC_ALL therefore ends the search with
    // "en_US", even when LANG names a language.
    if (name == "C" || name == "POSIX") break;
    return name;
  }
  return "en_US";
}
