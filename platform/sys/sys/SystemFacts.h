#pragma once
// Facts of the system read by name, as the phone platform's kernel offers
// them, and the kernel's record of a process. Backed by uname, sysconf,
// /proc and /sys.
//
// Names with a string value: "hw.machine" (the machine identifier, see
// Device.h), "kern.osrelease" (the kernel release, e.g. "6.1.0-18-amd64"),
// "kern.osversion" (the kernel's build description).
// Names with a 32-bit value: "hw.cputype" and "hw.cpusubtype" (the Mach
// numbers of the architecture this program was built for, DarwinNumbers.h),
// "hw.physicalcpu_max" (processor cores), "hw.logicalcpu_max" (hardware
// threads), "sysctl.proc_native" (1: the process runs natively).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace plat {

// None with errno set when the name is unknown (ENOENT) or the value cannot
// be read.
std::optional<std::string> systemStringValue(std::string_view name);
std::optional<int32_t> systemInt32Value(std::string_view name);

struct ProcessRecord {
  // The command name as the kernel keeps it (at most 15 bytes); it may hold
  // spaces and parentheses.
  std::string name;
  int32_t parentProcessID = 0;
  // Wall-clock time the process started.
  int64_t startSeconds = 0;
  int32_t startMicroseconds = 0;
};

// The record of process `pid`; none when there is no such process or its
// record cannot be read.
std::optional<ProcessRecord> processRecord(int32_t pid);

// The start time of process `pid` in the kernel's clock ticks since boot,
// as /proc keeps it: with the process identifier, a name no later process
// shares. None when there is no such process (errno ESRCH).
std::optional<uint64_t> processStartTicks(int32_t pid);

// What the kernel shows of a process at work: whether it is stopped and how
// much processor time it has used. A process that is neither stopped nor
// dead, and whose processor time grows, is at work.
struct ProcessActivity {
  // The state's letter as /proc keeps it: 'R' running, 'S' or 'D' asleep,
  // 'T' or 't' stopped, 'Z' or 'X' ended.
  char state = '?';
  // Processor time of all its threads, in nanoseconds: by the scheduler's
  // own count where the kernel keeps one, else by its clock ticks.
  uint64_t cpuNanoseconds = 0;
  bool stopped() const { return state == 'T' || state == 't'; }
  bool ended() const { return state == 'Z' || state == 'X'; }
};

// What process `pid` shows of its work; none when there is no such process.
std::optional<ProcessActivity> processActivity(int32_t pid);

// The process that listens on the local socket whose path ends in
// `pathEnd` (one of the user's own: others' descriptors cannot be read);
// none when no process can be found.
std::optional<int32_t> localSocketListener(std::string_view pathEnd);

// The whole text of a file of the kernel's (/proc, /sys); none when it
// cannot be opened. The file of a process that ends while it is read reads
// as empty (its read fails with ESRCH, which the stream's copy takes).
std::optional<std::string> readSystemFile(const std::string& path);

}  // namespace plat
