#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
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
  // The timeout guards against a reader that never ends; it sets no pace.
  const std::string command = std::string("timeout 120 '") + CRASH_REPORT_DUMP + "' " + args + " > '" + (dir / "out") +
                              "' 2> '" + (dir / "err") + "'";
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

// A damaged report is refused with the reader's message; anything but a
// regular file of at most 1 MB (sixteen times the largest report the
// reporter writes) is refused unread. Either is one line naming the file.
TEST(CrashReportDumpTest, RefusesWhatItCannotReadOrDecodeInOneLine) {
  testsupport::TempDir dir;
  const std::string sample = testsupport::readFile(kSamples + "arm64.rpcrash");
  testsupport::writeFile(dir / "cut.rpcrash", sample.substr(0, sample.size() / 2));
  testsupport::writeFile(dir / "v2.rpcrash", "rpcrash\x02" + sample.substr(8));
  const std::string folder = dir / "folder.rpcrash", pipe = dir / "pipe.rpcrash", large = dir / "large.rpcrash";
  std::filesystem::create_directory(folder);
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  // One byte past the limit, sparse so quick to make; a report at its front.
  testsupport::writeFile(large, sample);
  std::filesystem::resize_file(large, (uintmax_t{1} << 20) + 1);
  const auto decoded = [](const std::string& file, const std::string& message) {
    return "crash-report-dump: " + file + ": " + message + "\n";
  };
  const auto unread = [](const std::string& file, const std::string& reason) {
    return "crash-report-dump: cannot read " + file + ": " + reason + "\n";
  };
  const struct {
    std::string file;
    std::string said;
  } cases[] = {
      {dir / "cut.rpcrash", decoded(dir / "cut.rpcrash", "An unknown error occured decoding the crash report")},
      {dir / "v2.rpcrash", decoded(dir / "v2.rpcrash", "Could not decode unsupported crash report version: 2")},
      {folder, unread(folder, "not a regular file")},
      {"/dev/zero", unread("/dev/zero", "not a regular file")},
      {pipe, unread(pipe, "not a regular file")},
      {large, unread(large, "larger than 1 MB")},
      {dir / "absent", unread(dir / "absent", "No such file or directory")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const Result result = dump(dir, "'" + c.file + "'");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.said);
  }
  EXPECT_EQ(dump(dir, "").status, 2);
}

// `crash-report-dump FILE | head -1`: the rest of the log has nowhere to
// go, and the run says so once instead of dying by SIGPIPE.
TEST(CrashReportDumpTest, AClosedOutputEndsTheRunWithOneLine) {
  EXPECT_TRUE(testsupport::endedWithOneLineForTheClosedOutput(
      testsupport::runWithClosedOutput(CRASH_REPORT_DUMP, {kSamples + "arm64.rpcrash"}), "crash-report-dump"));
}
