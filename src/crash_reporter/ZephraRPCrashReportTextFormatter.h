#pragma once
// The plain-text crash log of a decoded report: header, exception,
// backtraces of every thread, the crashed thread's registers and the binary
// images, laid out as the phone platform's own crash logs are.

#include <cstdint>
#include <string>

#include "crash_reporter/RPCrashReportFormatter.h"

class ZephraRPCrashReportStackFrameInfo;

class ZephraRPCrashReportTextFormatter : public RPCrashReportFormatter {
 public:
  // The layouts; there is one.
  enum TextFormat : int32_t { TextFormatiOS = 0 };
  // How the text becomes bytes. ASCII replaces every other character by
  // "?".
  enum class StringEncoding : uint64_t { UTF8, ASCII };

  ZephraRPCrashReportTextFormatter(int32_t textFormat, StringEncoding stringEncoding)
      : textFormat_(textFormat), stringEncoding_(stringEncoding) {}

  // The text in the stored encoding; never fails.
  std::optional<std::string> formatReport(const ZephraRPCrashReport& report, plat::Error* error) const override;

  // The text of `report` in UTF-8; the format does not change it.
  static std::string stringValueForCrashReport(const ZephraRPCrashReport& report, int32_t textFormat);

  // One backtrace line: index, image, instruction pointer, symbol (C++
  // names demangled) or image offset. `lp64` chooses 16 or 8 hexadecimal
  // digits. A name whose "_" prefix has no rule for the report's system is
  // logged once while `*prefixRuleLogged` is false, which it then sets.
  static std::string formatStackFrame(const ZephraRPCrashReportStackFrameInfo& frame, int64_t frameIndex,
                                      const ZephraRPCrashReport& report, bool lp64,
                                      bool* prefixRuleLogged = nullptr);

 private:
  int32_t textFormat_;
  StringEncoding stringEncoding_;
};
