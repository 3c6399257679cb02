/*
 * Builds a process description from one kernel record; the current process takes the same path
 * with its own id, and a record that cannot be read gives an empty result.
 */
#include "crash_reporter/ZephraRPCrashProcessInfo.h"

#include <unistd.h>

#include "sys/SystemFacts.h"

std::optional<ZephraRPCrashProcessInfo> ZephraRPCrashProcessInfo::currentProcessInfo() {
  return createWithProcessID(getpid());
}

std::optional<ZephraRPCrashProcessInfo> ZephraRPCrashProcessInfo::createWithProcessID(int32_t processID) {
  auto record = plat::processRecord(processID);
  if (!record) return std::nullopt;
  return ZephraRPCrashProcessInfo(processID, std::move(record->name), record->parentProcessID,
                                  TimeValue{record->startSeconds, record->startMicroseconds});
}
