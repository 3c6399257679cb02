#pragma once
// A processor of a crash report: a CPU type and subtype, Mach numbers when
// the type encoding says so.

#include <cstdint>

class ZephraRPCrashReportProcessorInfo {
 public:
  ZephraRPCrashReportProcessorInfo(int32_t typeEncoding, uint64_t type, uint64_t subtype)
      : typeEncoding_(typeEncoding), type_(type), subtype_(subtype) {}

  // 0 unknown, 1 Mach (plat::darwin::kTypeEncoding…).
  int32_t typeEncoding() const { return typeEncoding_; }
  uint64_t type() const { return type_; }
  uint64_t subtype() const { return subtype_; }

 private:
  int32_t typeEncoding_;
  uint64_t type_;
  uint64_t subtype_;
};
