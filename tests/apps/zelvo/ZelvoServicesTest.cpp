// The program against a content service and analytics collectors on
// loopback whose replies never end: each reply stops at its ceiling, the
// run ends as it does without them, and no part of a download outgrows the
// configuration file's ceiling.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/ProgramSupport.h"
#include "testsupport/LoopbackServer.h"
#include "testsupport/ScopedEnvironment.h"
#include "testsupport/TempDir.h"

namespace {

namespace fs = std::filesystem;
using testsupport::RecordedRequest;
using testsupport::Reply;

// The configuration files' ceiling: the property-list reader's cap.
constexpr uintmax_t kLargestFile = uintmax_t{8} << 20;

TEST(ZelvoServices, RepliesThatNeverEndStopAtTheirCeilingsAndTheRunEndsAsUsual) {
  testsupport::TempDir temp;
  const std::vector<std::string> args = {"--no-window", "--input", program::defaultRecording()};
  const program::Run alone = program::runZelvo(args, temp / "alone");
  ASSERT_EQ(alone.status, 0);

  testsupport::LoopbackServer collectors;
  collectors.serveRepeated("/app_logs", "{\"success\": ");
  collectors.serveRepeated("/check_config_update", "{\"online_params\":{");
  collectors.serveRepeated("/api/check_app_update", "{\"update\":");
  collectors.serveRepeated("/zephra/report", "cookie");
  testsupport::LoopbackServer service;
  service.serveRepeated("/files/Presets.plist", "<plist>");
  service.handle("/api/.*", [&service](const RecordedRequest&) {
    return Reply(200,
                 R"({"status":1,"version":2,"files":[{"name":"Presets.plist","url":")" +
                     service.url("/files/Presets.plist") + R"(","crc":"1","version":1}]})",
                 "application/json");
  });

  testsupport::ScopedEnvironment orivo("ZELVO_ORIVO_URL", collectors.url(""));
  testsupport::ScopedEnvironment zephra("ZELVO_ANALYTICS_URL", collectors.url("/zephra/report"));
  testsupport::ScopedEnvironment content("ZELVO_CONTENT_SERVICE", service.url(""));
  const fs::path home = temp / "home";
  const program::Run run = program::runZelvo(args, home);
  ASSERT_EQ(run.status, 0);
  EXPECT_GE(service.hits("/files/Presets.plist"), 1);
  EXPECT_GE(collectors.hits("/app_logs"), 1);

  // What the replies left in memory is far below what one of them held
  // before it was stopped.
  EXPECT_LT(run.peakKilobytes, alone.peakKilobytes + (64 << 10)) << alone.peakKilobytes << " kB alone";
  EXPECT_FALSE(fs::exists(home / "Library/Caches/config/Presets.plist"));
  std::error_code ignored;
  for (const auto& entry : fs::recursive_directory_iterator(home / "tmp", ignored)) {
    if (entry.is_regular_file(ignored)) {
      EXPECT_LE(entry.file_size(ignored), kLargestFile) << entry.path();
    }
  }
  // One collector is no second host: no job went to it twice in the run.
  std::set<std::string> bodies;
  for (const RecordedRequest& upload : collectors.requests("/app_logs")) {
    EXPECT_TRUE(bodies.insert(upload.body).second) << "a job was posted twice";
  }
}

}  // namespace
