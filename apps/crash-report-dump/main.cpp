// crash-report-dump FILE: reads a crash report file and prints it as a text
// crash log. A file the reader refuses gives its message on standard error
// and status 1; a mistake on the command line gives status 2.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "crash_reporter/ZephraRPCrashReport.h"
#include "crash_reporter/ZephraRPCrashReportTextFormatter.h"
#include "foundation/StandardOutput.h"

int main(int argc, char** argv) {
  // A closed pipe ends the run with a line and status 1, not by SIGPIPE.
  plat::keepRunningOnClosedOutput();
  if (argc != 2 || argv[1][0] == '-') {
    std::fprintf(stderr, "usage: crash-report-dump FILE\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "crash-report-dump: cannot open %s\n", argv[1]);
    return 1;
  }
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) {
    std::fprintf(stderr, "crash-report-dump: cannot read %s\n", argv[1]);
    return 1;
  }

  plat::Error error;
  const auto report = ZephraRPCrashReport::createWithData(bytes, &error);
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
