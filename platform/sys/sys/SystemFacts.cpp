#include "sys/SystemFacts.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <utility>

#include "sys/DarwinNumbers.h"
#include "sys/Device.h"

namespace plat {
namespace {

std::optional<utsname> unameInfo() {
  utsname info{};
  if (uname(&info) != 0) return std::nullopt;
  return info;
}

std::optional<int64_t> readInteger(const std::string& path) {
  const auto text = readSystemFile(path);
  if (!text) return std::nullopt;
  int64_t value = 0;
  const char* end = text->data() + text->size();
  if (std::from_chars(text->data(), end, value).ec != std::errc()) return std::nullopt;
  return value;
}

constexpr std::pair<uint64_t, uint64_t> buildCpu() {
#if defined(__x86_64__)
  return {darwin::kCpuTypeX86_64, darwin::kCpuSubtypeX86_64All};
#elif defined(__aarch64__)
  return {darwin::kCpuTypeARM64, darwin::kCpuSubtypeARM64All};
#elif defined(__i386__)
  return {darwin::kCpuTypeX86, 3};
#elif defined(__arm__)
  return {darwin::kCpuTypeARM, darwin::kCpuSubtypeARMV7};
#else
#error "no Mach CPU numbers for this architecture"
#endif
}

// Distinct (package, core) pairs of the possible processors; the count of
// configured processors when the topology cannot be read.
int32_t physicalCores() {
  const long configured = sysconf(_SC_NPROCESSORS_CONF);
  std::set<std::pair<int64_t, int64_t>> cores;
  for (long cpu = 0; cpu < configured; ++cpu) {
    const std::string topology = "/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/topology/";
    const auto package = readInteger(topology + "physical_package_id");
    const auto core = readInteger(topology + "core_id");
    if (!package || !core) return int32_t(configured);
    cores.emplace(*package, *core);
  }
  return cores.empty() ? int32_t(configured) : int32_t(cores.size());
}

std::optional<int64_t> bootTime() {
  const auto stat = readSystemFile("/proc/stat");
  if (!stat) return std::nullopt;
  const size_t at = stat->find("\nbtime ");
  if (at == std::string::npos) return std::nullopt;
  int64_t seconds = 0;
  const char* begin = stat->data() + at + 7;
  if (std::from_chars(begin, stat->data() + stat->size(), seconds).ec != std::errc()) return std::nullopt;
  return seconds;
}

}  // namespace

std::optional<std::string> systemStringValue(std::string_view name) {
  if (name == "hw.machine") return machineIdentifier();
  if (name == "kern.osrelease" || name == "kern.osversion") {
    const auto info = unameInfo();
    if (!info) return std::nullopt;  // errno from uname
    return name == "kern.osrelease" ? info->release : info->version;
  }
  errno = ENOENT;
  return std::nullopt;
}

std::optional<int32_t> systemInt32Value(std::string_view name) {
  if (name == "hw.cputype") return int32_t(buildCpu().first);
  if (name == "hw.cpusubtype") return int32_t(buildCpu().second);
  if (name == "hw.physicalcpu_max") return physicalCores();
  if (name == "hw.logicalcpu_max") return int32_t(sysconf(_SC_NPROCESSORS_CONF));
  if (name == "sysctl.proc_native") return 1;
  errno = ENOENT;
  return std::nullopt;
}

std::optional<std::string> readSystemFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

namespace {

// The fields of /proc/<pid>/stat that callers need.
struct StatFields {
  std::string name;
  char state = '?';
  int64_t parent = 0;
  uint64_t cpuTicks = 0;  // user and system time (fields 14 and 15)
  uint64_t startTicks = 0;
};

// None with errno ESRCH when there is no such process.
std::optional<StatFields> statFields(int32_t pid) {
  const auto stat = pid > 0 ? readSystemFile("/proc/" + std::to_string(pid) + "/stat") : std::nullopt;
  if (!stat) {
    errno = ESRCH;
    return std::nullopt;
  }
  // "pid (name) state ppid …": the name may hold anything, ")" too, so it
  // ends at the last ")".
  const size_t open = stat->find('(');
  const size_t close = stat->rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  StatFields out;
  out.name = stat->substr(open + 1, close - open - 1);
  std::istringstream fields(stat->substr(close + 1));
  std::string state;
  fields >> state >> out.parent;
  if (!state.empty()) out.state = state[0];
  // Fields 5 to 13 lie between the parent and the processor times (14 and
  // 15), fields 16 to 21 between those and the start time (field 22).
  std::string skipped;
  for (int field = 5; field <= 13; ++field) fields >> skipped;
  uint64_t user = 0, system = 0;
  fields >> user >> system;
  out.cpuTicks = user + system;
  for (int field = 16; field <= 21; ++field) fields >> skipped;
  fields >> out.startTicks;
  if (!fields) return std::nullopt;
  return out;
}

}  // namespace

std::optional<uint64_t> processStartTicks(int32_t pid) {
  const auto fields = statFields(pid);
  if (!fields) return std::nullopt;
  return fields->startTicks;
}

std::optional<ProcessActivity> processActivity(int32_t pid) {
  const auto fields = statFields(pid);
  if (!fields) return std::nullopt;
  ProcessActivity activity;
  activity.state = fields->state;
  // Clock ticks are coarse (a hundredth of a second): a process that wakes
  // for a moment now and then gains one every few seconds. The scheduler
  // counts each thread's time in nanoseconds.
  uint64_t nanoseconds = 0;
  bool counted = false;
  std::error_code error;
  for (std::filesystem::directory_iterator task("/proc/" + std::to_string(pid) + "/task", error), end;
       !error && task != end; task.increment(error)) {
    const auto schedstat = readSystemFile(task->path().string() + "/schedstat");
    uint64_t onCpu = 0;
    // A thread that ended meanwhile is passed by.
    if (!schedstat ||
        std::from_chars(schedstat->data(), schedstat->data() + schedstat->size(), onCpu).ec != std::errc())
      continue;
    nanoseconds += onCpu;
    counted = true;
  }
  const long ticksPerSecond = sysconf(_SC_CLK_TCK);
  if (counted)
    activity.cpuNanoseconds = nanoseconds;
  else if (ticksPerSecond > 0)
    activity.cpuNanoseconds = fields->cpuTicks * (1000000000 / uint64_t(ticksPerSecond));
  return activity;
}

std::optional<int32_t> localSocketListener(std::string_view pathEnd) {
  // /proc/net/unix: "Num RefCount Protocol Flags Type St Inode Path", a
  // listening socket's state 01 with the accepting flag (0x10000).
  const auto table = readSystemFile("/proc/net/unix");
  if (!table || pathEnd.empty()) return std::nullopt;
  std::istringstream lines(*table);
  std::string line, inode;
  while (inode.empty() && std::getline(lines, line)) {
    if (!line.ends_with(pathEnd)) continue;
    std::istringstream fields(line);
    std::string slot, count, protocol, flags, type, state, node;
    fields >> slot >> count >> protocol >> flags >> type >> state >> node;
    unsigned long bits = 0;
    const bool read = std::from_chars(flags.data(), flags.data() + flags.size(), bits, 16).ec == std::errc();
    if (fields && read && (bits & 0x10000) != 0) inode = node;
  }
  if (inode.empty()) return std::nullopt;
  const std::string target = "socket:[" + inode + "]";
  // Processes come and go meanwhile: whatever cannot be read is passed by.
  std::error_code error;
  for (std::filesystem::directory_iterator process("/proc", error), end; !error && process != end;
       process.increment(error)) {
    const std::string name = process->path().filename().string();
    int32_t pid = 0;
    if (std::from_chars(name.data(), name.data() + name.size(), pid).ptr != name.data() + name.size()) continue;
    std::error_code unreadable;
    for (std::filesystem::directory_iterator fd(process->path() / "fd", unreadable); !unreadable && fd != end;
         fd.increment(unreadable)) {
      std::error_code gone;
      if (std::filesystem::read_symlink(fd->path(), gone).native() == target) return pid;
    }
  }
  return std::nullopt;
}

std::optional<ProcessRecord> processRecord(int32_t pid) {
  const auto fields = statFields(pid);
  if (!fields) return std::nullopt;
  const long ticksPerSecond = sysconf(_SC_CLK_TCK);
  const auto boot = bootTime();
  if (ticksPerSecond <= 0 || !boot) return std::nullopt;
  ProcessRecord record;
  record.name = fields->name;
  record.parentProcessID = int32_t(fields->parent);
  record.startSeconds = *boot + int64_t(fields->startTicks / uint64_t(ticksPerSecond));
  record.startMicroseconds =
      int32_t((fields->startTicks % uint64_t(ticksPerSecond)) * 1000000 / uint64_t(ticksPerSecond));
  return record;
}

}  // namespace plat
