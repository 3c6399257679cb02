// The inter-app name of the tuner (zelvo --interapp=NAME) and of the hub
// (ZELVO_HUB_NAME): one that some discovery back end could not publish is
// refused before the run, and a run whose publish the back end refuses
// ends with the reason said and status 1 (local discovery, in a folder of
// the test's own).

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "discovery/LocalServiceRecord.h"
#include "interapp/databus/DBRegistry.h"
#include "support/DBTestSupport.h"
#include "support/ProgramEnd.h"
#include "sys/Device.h"
#include "testsupport/HubStatuses.h"
#include "testsupport/ScopedEnvironment.h"
#include "testsupport/SpawnedProgram.h"
#include "testsupport/TempDir.h"

namespace fs = std::filesystem;

namespace {

// A silent mono WAV file of `seconds` at 8 kHz.
void writeSilence(const std::string& path, int seconds) {
  const uint32_t rate = 8000, bytes = rate * 2 * uint32_t(seconds);
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out.write("RIFF", 4);
  u32(36 + bytes);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(1);
  u32(rate);
  u32(rate * 2);
  u16(2);
  u16(16);
  out.write("data", 4);
  u32(bytes);
  const std::vector<char> zeros(bytes, 0);
  out.write(zeros.data(), std::streamsize(zeros.size()));
}

// `text` repeated until it has `bytes` bytes, after `start`.
std::string filled(std::string start, const std::string& text, size_t bytes) {
  while (start.size() < bytes) start += text;
  return start;
}

struct Ran {
  std::optional<int> status;  // none: killed at the bound
  std::string said;           // standard output and error
};

// The tuner, without a window, on a recording, ended within `bound` s.
class ZelvoInterAppName : public ::testing::Test {
 protected:
  testsupport::SpawnedProgram startZelvo(const std::string& name, const std::string& input) {
    return lbtest::spawnSayingAll(ZELVO_PROGRAM, {"--no-window", "--interapp=" + name, "--input", input},
                                  {"ZELVO_HOME=" + home.path()});
  }
  Ran runZelvo(const std::string& name, const std::string& input, double bound) {
    testsupport::SpawnedProgram zelvo = startZelvo(name, input);
    Ran ran;
    ran.status = lbtest::endWithin(zelvo, bound);
    ran.said = testsupport::readAll(zelvo.out);
    testsupport::finishProgram(zelvo, false);
    return ran;
  }
  // The files of the discovery folder's services.
  std::vector<std::string> published() const {
    std::vector<std::string> files;
    if (fs::exists(discovery.path() + "/linkbus"))
      for (const auto& entry : fs::directory_iterator(discovery.path() + "/linkbus"))
        files.push_back(entry.path().filename().string());
    return files;
  }

  dbtest::HomeFixture ownHome;
  testsupport::TempDir home, discovery, files;
  testsupport::ScopedEnvironment folder{"ZELVO_DISCOVERY_DIR", discovery.path()};
  testsupport::ScopedEnvironment hubName{"ZELVO_HUB_NAME", "Linkbus-" + dbtest::uniqueName("hub")};
};

bool exitedWith(const std::optional<int>& status, int code) {
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == code;
}

// A name of the bound, 51 bytes, is published and found by the hub; one
// byte more, whatever its letters, is refused before anything is published,
// in one line giving the bound, status 2; so is a hub name one byte over.
TEST_F(ZelvoInterAppName, ANameOfTheBoundIsFoundAndOneByteMoreIsRefused) {
  ASSERT_EQ(DBRegistry::kMaxAppNameBytes, 51u);
  const std::string silence = files.path() + "/silence.wav", longSilence = files.path() + "/long.wav";
  writeSilence(silence, 2);
  writeSilence(longSilence, 60);

  const std::string bound = filled(dbtest::uniqueName("n"), "x", 51);
  ASSERT_EQ(bound.size(), 51u);
  testsupport::SpawnedProgram zelvo = startZelvo(bound, longSilence);
  ASSERT_GT(zelvo.pid, 0);
  // Published before the hub starts, so that the hub's own patience (30 s)
  // is not spent on the tuner's start on a loaded machine.
  const std::string record = plat::localServiceFileName(bound + " (");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  bool there = false;
  while (!there && std::chrono::steady_clock::now() < deadline) {
    for (const std::string& file : published()) there = there || (file.starts_with(record) && file.ends_with(".service"));
    if (!there) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(there) << "zelvo publishing " << bound << " within 120 s";
  // A hub finds it and has its answer; on a loaded machine the tuner may
  // answer the hub's requests for its picture too late for the hub's own
  // patience, so a few hubs may try.
  std::map<std::string, int> statuses;
  for (int attempt = 0; attempt < 4 && statuses.empty(); ++attempt) {
    testsupport::SpawnedProgram hub = testsupport::spawnProgram(ZELVO_HUB_PROGRAM, {"disconnect", bound}, {});
    ASSERT_GT(hub.pid, 0);
    statuses = testsupport::readHubStatuses(hub.out, {bound}, 60);
    const std::optional<int> status = lbtest::endWithin(hub, 30);
    testsupport::finishProgram(hub, false);
    if (!statuses.empty()) {
      EXPECT_TRUE(exitedWith(status, 0));
    }
  }
  EXPECT_EQ(statuses, (std::map<std::string, int>{{bound, 0}}));
  kill(zelvo.pid, SIGTERM);
  EXPECT_TRUE(lbtest::endWithin(zelvo, 30)) << "zelvo ending within 30 s of SIGTERM";
  testsupport::finishProgram(zelvo, false);

  const std::string line = "the name may have at most 51 bytes of UTF-8";
  const struct {
    const char* what;
    std::string name;
  } over[] = {
      {"ASCII", filled({}, "a", 52)},
      {"two-byte accented Latin", filled({}, "\u00e9", 52)},
      {"two-byte Cyrillic", filled({}, "\u0436", 52)},
      {"accented Latin and Cyrillic", filled(filled({}, "\u00e9", 26), "\u0436", 52)},
      {"three-byte letters", filled("a", "\u97f3", 52)},
  };
  for (const auto& name : over) {
    SCOPED_TRACE(name.what);
    ASSERT_EQ(name.name.size(), 52u);
    const Ran ran = runZelvo(name.name, silence, 30);
    EXPECT_TRUE(exitedWith(ran.status, 2)) << ran.said;
    EXPECT_TRUE(ran.said.starts_with("zelvo: --interapp=NAME is 52 bytes long; " + line + "\n")) << ran.said;
    EXPECT_EQ(published(), std::vector<std::string>{});
  }

  testsupport::SpawnedProgram refused = lbtest::spawnSayingAll(ZELVO_HUB_PROGRAM, {"disconnect"},
                                                               {"ZELVO_HUB_NAME=" + filled("Linkbus-", "h", 52)});
  ASSERT_GT(refused.pid, 0);
  EXPECT_TRUE(exitedWith(lbtest::endWithin(refused, 30), 2));
  EXPECT_EQ(testsupport::readAll(refused.out), "zelvo-hub: ZELVO_HUB_NAME is 52 bytes long; " + line + "\n");
  testsupport::finishProgram(refused, false);
}

// A publish the back end refuses for good (the record's lock file cannot
// be made: a folder holds its place) is said once, with the reason, and
// the run, which tunes on to the end of its recording, ends with status 1.
TEST_F(ZelvoInterAppName, APublishRefusedForGoodIsSaidWithItsReasonAndEndsTheRunWithStatusOne) {
  const std::string silence = files.path() + "/silence.wav";
  writeSilence(silence, 2);
  const std::string name = dbtest::uniqueName("refused");
  const std::string service = DBRegistry::registryName(name, plat::deviceName(), 1);
  fs::create_directories(discovery.path() + "/linkbus/" + plat::localServiceFileName(service) + ".lock");

  const Ran ran = runZelvo(name, silence, 60);
  EXPECT_TRUE(exitedWith(ran.status, 1)) << ran.said;
  EXPECT_EQ(ran.said, "Could not publish \"" + service + "\" for the other programs to find: its lock file " +
                          discovery.path() + "/linkbus/" + plat::localServiceFileName(service) +
                          ".lock cannot be opened: Is a directory\n");
}

}  // namespace
