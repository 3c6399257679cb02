#pragma once
// The device figures a session records at its start and at each finish:
// memory from /proc/meminfo and the process's CPU load from its threads'
// times. The files are parameters so tests can hand in their own.

#include <cstdint>
#include <optional>
#include <string>

struct ZephraMemoryFigures {
  // Bytes. Linux keeps no "wired" count; the memory that can never be paged
  // out ("Unevictable") stands in for it. "Active", "Inactive" and "MemFree"
  // give the other three.
  uint64_t wired = 0;
  uint64_t active = 0;
  uint64_t inactive = 0;
  uint64_t free = 0;
  uint64_t total() const { return wired + active + inactive + free; }
};

class ZephraDeviceMetrics {
 public:
  // None when the file cannot be read or lacks a field.
  static std::optional<ZephraMemoryFigures> memory(const std::string& meminfoPath = "/proc/meminfo");
  // The process's CPU time over its threads' ages, summed over the threads
  // of the task directory, in percent; -1 when it cannot be read, 0 with no
  // threads.
  static double cpuLoad(const std::string& taskDirectory = "/proc/self/task");
  // The local time zone's name ("Europe/Vienna"; "UTC" when none is set)
  // and the locale identifier of the environment ("de_AT"; "en_US" for a
  // neutral locale).
  static std::string timeZoneName();
  static std::string localeIdentifier();
};
