// Crash report files: read, and whatever reads printed in every text form.
#include "FuzzSupport.h"
#include "crash_reporter/ZephraRPCrashReport.h"
#include "crash_reporter/ZephraRPCrashReportTextFormatter.h"

// Parses the input as a crash report and, when that gives one, formats it once per string
// encoding. The texts are dropped, as only a crash or a sanitizer's finding matters.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::setUpProcess();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  plat::Error error;
  const auto report = ZephraRPCrashReport::createWithData(fuzzsupport::bytesOf(data, size), &error);
  // Bytes that give no report are an ordinary outcome, not a failure.
  if (!report) return 0;
  using Encoding = ZephraRPCrashReportTextFormatter::StringEncoding;
  for (Encoding encoding : {Encoding::UTF8, Encoding::ASCII}) {
    const ZephraRPCrashReportTextFormatter formatter(ZephraRPCrashReportTextFormatter::TextFormatiOS, encoding);
    (void)formatter.formatReport(*report, &error);
  }
  return 0;
}
