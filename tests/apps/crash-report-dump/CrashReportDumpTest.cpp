#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "testsupport/SpawnedProgram.h"
#include "testsupport/TempDir.h"

namespace {

struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

Result dump(const testsupport::TempDir& dir, const std::string& args) {
  const std::string command =
      std::string("'") + CRASH_REPORT_DUMP + "' " + args + " > '" + (dir / "out") + "' 2> '" + (dir / "err") + "'";
  const int status = std::system(command.c_str());
  Result result;
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  result.out = testsupport::readFile(dir / "out");
  result.err = testsupport::readFile(dir / "err");
  return result;
}

const std::string kSamples = std::string(ZELVO_FIXTURES_DIR) + "/crash_reporter/";

}  // namespace

TEST(CrashReportDumpTest, PrintsTheSampleAsItsLog) {
  testsupport::TempDir dir;
  const Result result = dump(dir, "'" + kSamples + "arm64.rpcrash'");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, testsupport::readFile(kSamples + "arm64.txt"));
  EXPECT_EQ(result.err, "");
}

TEST(CrashReportDumpTest, RefusesDamagedFilesWithTheReadersMessage) {
  testsupport::TempDir dir;
  const std::string sample = testsupport::readFile(kSamples + "arm64.rpcrash");
  testsupport::writeFile(dir / "cut.rpcrash", sample.substr(0, sample.size() / 2));
  testsupport::writeFile(dir / "v2.rpcrash", "rpcrash\x02" + sample.substr(8));
  const struct {
    std::string file;
    std::string message;
  } cases[] = {
      {dir / "cut.rpcrash", "An unknown error occured decoding the crash report"},
      {dir / "v2.rpcrash", "Could not decode unsupported crash report version: 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const Result result = dump(dir, "'" + c.file + "'");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "crash-report-dump: " + c.file + ": " + c.message + "\n");
  }
  EXPECT_EQ(dump(dir, "'" + (dir / "absent") + "'").status, 1);
  EXPECT_EQ(dump(dir, "").status, 2);
}

// `crash-report-dump FILE | head -1`: the rest of the log has nowhere to
// go, and the run says so once instead of dying by SIGPIPE.
TEST(CrashReportDumpTest, AClosedOutputEndsTheRunWithOneLine) {
  EXPECT_TRUE(testsupport::endedWithOneLineForTheClosedOutput(
      testsupport::runWithClosedOutput(CRASH_REPORT_DUMP, {kSamples + "arm64.rpcrash"}), "crash-report-dump"));
}
