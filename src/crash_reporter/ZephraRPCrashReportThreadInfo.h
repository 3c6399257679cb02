/*
 * Keeps a thread's number, frames, crash flag and registers together, moved in once and read-only
 * afterwards. The text formatter prints the frames in stored order and words the thread's heading
 * by the crash flag.
 */
#pragma once
// One thread of a crash report: its frames, innermost first, and for the
// crashed thread its registers.

#include <cstdint>
#include <vector>

#include "crash_reporter/ZephraRPCrashReportRegisterInfo.h"
#include "crash_reporter/ZephraRPCrashReportStackFrameInfo.h"

class ZephraRPCrashReportThreadInfo {
 public:
  ZephraRPCrashReportThreadInfo(int64_t threadNumber, std::vector<ZephraRPCrashReportStackFrameInfo> stackFrames,
                                bool crashed, std::vector<ZephraRPCrashReportRegisterInfo> registers)
      : threadNumber_(threadNumber),
        stackFrames_(std::move(stackFrames)),
        crashed_(crashed),
        registers_(std::move(registers)) {}

  int64_t threadNumber() const { return threadNumber_; }
  const std::vector<ZephraRPCrashReportStackFrameInfo>& stackFrames() const { return stackFrames_; }
  bool crashed() const { return crashed_; }
  const std::vector<ZephraRPCrashReportRegisterInfo>& registers() const { return registers_; }

 private:
  int64_t threadNumber_;
  std::vector<ZephraRPCrashReportStackFrameInfo> stackFrames_;
  bool crashed_;
  // Not tied to crashed_ here: registers given for a thread that did not crash are kept, but the
  // text formatter does not print them.
  std::vector<ZephraRPCrashReportRegisterInfo> registers_;
};
