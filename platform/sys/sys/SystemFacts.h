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

// The whole text of a file of the kernel's (/proc, /sys); none when it
// cannot be opened. The file of a process that ends while it is read reads
// as empty (its read fails with ESRCH, which the stream's copy takes).
std::optional<std::string> readSystemFile(const std::string& path);

}  // namespace plat
