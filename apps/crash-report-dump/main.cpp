// crash-report-dump FILE: reads a crash report file and prints it as a text
// crash log. A file that cannot be read (missing, not a regular file, larger
// than kMaxReportFileBytes) or that the reader refuses gives one line on
// standard error and status 1; a mistake on the command line gives status 2.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "crash_reporter/ZephraRPCrashReport.h"
#include "crash_reporter/ZephraRPCrashReportTextFormatter.h"
#include "crash_reporter/ZephraRPCrashReporter.h"
#include "foundation/Files.h"
#include "foundation/StandardOutput.h"

namespace {

// The largest file read: sixteen times the largest report the reporter
// writes, so that any report (and one a little grown) is read, while a
// stray large file is refused unread.
constexpr uintmax_t kMaxReportFileBytes = uintmax_t{1} << 20;
static_assert(kMaxReportFileBytes >= 16 * ZephraRPCrashReporter::kReportByteLimit);

}  // namespace

int main(int argc, char** argv) {
  // A closed pipe ends the run with a line and status 1, not by SIGPIPE.
  plat::keepRunningOnClosedOutput();
  if (argc != 2 || argv[1][0] == '-') {
    std::fprintf(stderr, "usage: crash-report-dump FILE\n");
    return 2;
  }
  std::string why;
  const std::optional<std::string> bytes = plat::readRegularFile(argv[1], kMaxReportFileBytes, &why);
  if (!bytes) {
    std::fprintf(stderr, "crash-report-dump: cannot read %s: %s\n", argv[1], why.c_str());
    return 1;
  }

  plat::Error error;
  const auto report = ZephraRPCrashReport::createWithData(*bytes, &error);
  if (!report) {
    std::fprintf(stderr, "crash-report-dump: %s: %s\n", argv[1], error.localizedDescription().c_str());
    return 1;
  }
  const ZephraRPCrashReportTextFormatter formatter(ZephraRPCrashReportTextFormatter::TextFormatiOS,
                                                   ZephraRPCrashReportTextFormatter::StringEncoding::UTF8);
  const auto text = formatter.formatReport(*report, &error);
  if (!text) {
    std::fprintf(stderr, "crash-report-dump: %s\n", error.localizedDescription().c_str());
    return 1;
  }
  std::fwrite(text->data(), 1, text->size(), stdout);
  return plat::finishStandardOutput("crash-report-dump", 0);
}
