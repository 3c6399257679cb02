// The files of changes a run kept beside a store while another program held
// its lock: a change that waited gives way to a later one another run
// stored, and what ended runs left is merged once and gone, a file that
// does not read said at most once; runs started together on a home keep
// each other's options.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Json.h"
#include "foundation/PropertyList.h"
#include "support/ProgramSupport.h"
#include "testsupport/HeldLock.h"
#include "testsupport/TempDir.h"

namespace {

namespace fs = std::filesystem;

// A guard against a hang, not a pace.
constexpr double kPendingFilesRunBound = 90;

// The first analytics client's keychain service, which every start looks
// up.
constexpr const char* kAgentKeychainFile =
    "636f6d2e71756f7276656c2e7a656c766f6e65742e7a65706872612e6167656e74.keychain";
// A process that ended long ago.
constexpr const char* kLongEndedInstance = "99999-12345";

// The names of pending files (kept, or claimed for a merge) in `dir`.
std::vector<std::string> pendingFilesIn(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(dir, error)) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with(".pending") || name.ends_with("claimed")) names.push_back(name);
  }
  return names;
}

size_t occurrencesIn(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

class ZelvoPendingFiles : public testing::Test {
 protected:
  testsupport::TempDir temp_;
  const fs::path home_ = temp_ / "home";
  const fs::path settings_ = home_ / "Library/Preferences/com.quorvel.zelvo.plist";
  const std::vector<std::string> args_ = {"--no-window", "--input", program::defaultRecording()};
};

// A run whose A4 waits behind another program's lock, then a later run
// that stores another A4 once the lock is free: when the first run ends,
// the later A4 stays.
TEST_F(ZelvoPendingFiles, AHeldUpSettingGivesWayToALaterOneAnotherRunStored) {
  ASSERT_EQ(program::runZelvoWithin(kPendingFilesRunBound, args_, home_).status, 0) << "the run before";
  ASSERT_TRUE(fs::exists(settings_));
  // Long enough for the later run to start and end beside it.
  const std::string recording = temp_ / "long.wav";
  ASSERT_GT(program::writeRecording(recording, kAudioFileWAVEType, program::linearPCM(program::kSampleRate, 1, false),
                                    std::vector<float>(static_cast<size_t>(program::kSampleRate), 0.0f), 1, 120),
            0u);
  testsupport::HeldLock holder(settings_.string() + ".lock",
                               {.taking = "the holder taking the lock", .holdSeconds = 600});
  ASSERT_TRUE(holder.held());
  const fs::path err = temp_ / "held.err";
  program::Started held =
      program::startZelvo({"--no-window", "--tone", "A4", "--a4", "445", "--input", recording}, home_, err.string());
  ASSERT_GE(held.pid, 0);
  program::KilledUnlessWaited guard{held};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (pendingFilesIn(settings_.parent_path()).empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_FALSE(pendingFilesIn(settings_.parent_path()).empty()) << "no change of the held run waiting within 60 s\n"
                                                                << testsupport::readFile(err);
  holder.letGo();

  std::vector<std::string> later = args_;
  later.insert(later.begin() + 1, {"--a4", "447"});
  ASSERT_EQ(program::runZelvoWithin(kPendingFilesRunBound, later, home_).status, 0) << "the later run";
  ASSERT_EQ(plat::readPropertyList(settings_.string())["cA4"].realValue(), 447.0);

  ASSERT_EQ(::kill(held.pid, SIGINT), 0);
  // Its output is read to the end, so that no full pipe holds it up.
  char buffer[4096];
  while (::read(held.out, buffer, sizeof buffer) > 0) {
  }
  const int status = guard.wait();
  // An interrupted run ends as the interrupt would, once its end is done.
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status << "\n" << testsupport::readFile(err);
  EXPECT_EQ(plat::readPropertyList(settings_.string())["cA4"].realValue(), 447.0)
      << "the held-up change overwrote the later one\n"
      << testsupport::readFile(err);
  EXPECT_EQ(pendingFilesIn(settings_.parent_path()), std::vector<std::string>{});
}

// Files ended runs left beside the keychain, the settings and the
// temperament table: one that reads is merged by the next run and gone,
// and one that does not is gone too, said once by that run and never
// again.
TEST_F(ZelvoPendingFiles, WhatEndedRunsLeftIsMergedOnceAndGoneAndADamagedFileIsSaidOnce) {
  ASSERT_EQ(program::runZelvoWithin(kPendingFilesRunBound, args_, home_).status, 0) << "the run before";
  const fs::path keychains = home_ / "Library/Keychains";
  const fs::path table = home_ / "Documents/TemperamentTable.plist";
  ASSERT_TRUE(fs::exists(keychains / kAgentKeychainFile));
  ASSERT_TRUE(fs::exists(table));
  const std::string pending = std::string(".") + kLongEndedInstance + ".pending";

  plat::Value change;
  change.set("new", plat::Value(std::vector<uint8_t>{1, 2, 3}));
  ASSERT_TRUE(
      plat::writePropertyList((keychains / ("." + std::string(kAgentKeychainFile) + ".99998-12345.pending")).string(),
                              plat::Value::Dictionary{{"kept item", change}}));
  std::string noise(300, '\0');
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 7919 + 13) % 251);
  const std::vector<fs::path> damaged = {
      keychains / ("." + std::string(kAgentKeychainFile) + pending),
      settings_.parent_path() / ("." + settings_.filename().string() + pending),
      table.parent_path() / ("." + table.filename().string() + pending),
  };
  for (const fs::path& file : damaged) testsupport::writeFile(file, noise);

  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const fs::path err = temp_ / ("run" + std::to_string(run) + ".err");
    ASSERT_EQ(program::runZelvoWithin(kPendingFilesRunBound, args_, home_, "/dev/null", err).status, 0);
    const std::string said = testsupport::readFile(err);
    for (const fs::path& file : damaged) {
      EXPECT_FALSE(fs::exists(file)) << file;
      EXPECT_EQ(occurrencesIn(said, file.filename().string()), run == 1 ? 1u : 0u) << file << "\n" << said;
    }
    for (const fs::path& dir : {keychains, settings_.parent_path(), table.parent_path()}) {
      EXPECT_EQ(pendingFilesIn(dir), std::vector<std::string>{}) << dir;
    }
    EXPECT_EQ(plat::readPropertyList((keychains / kAgentKeychainFile).string())["kept item"].dataValue(),
              (std::vector<uint8_t>{1, 2, 3}));
  }
}

// Runs started together on one home, each with its own option: on the
// home's first start each stores the first start's defaults, and on a new
// version's first start that version's, decided on the settings as read
// early in its start and written later; a default goes in only where no
// other run's option went in meanwhile, so every option stays.
TEST_F(ZelvoPendingFiles, RunsStartedTogetherEachWithItsOwnOptionKeepEveryOption) {
  struct Option {
    std::vector<std::string> args;
    const char* key;
    plat::Value stored;
  };
  const Option a4{{"--a4", "445"}, "cA4", 445.0};
  const Option notation{{"--notation", "Flats"}, "cNotation", plat::Value::Dictionary{{"sec", 0}, {"row", 1}}};
  const Option transposition{{"--transposition", "3"}, "cTransposition", 3};
  const Option tile{{"--tile", "strobe"}, "cTiles", plat::Value::Dictionary{{"sec", 0}, {"row", 2}}};
  struct Round {
    const char* what;
    bool newVersion;  // on a home an earlier version made
    std::vector<Option> options;
  };
  const Round rounds[] = {
      {"two runs on a new home", false, {a4, notation}},
      {"four runs on a new home", false, {a4, notation, transposition, tile}},
      {"four runs on a new version's first start", true, {a4, notation, transposition, tile}},
  };
  // Short: what is looked at is stored during the start.
  const std::string recording = temp_ / "short.wav";
  ASSERT_GT(program::writeRecording(recording, kAudioFileWAVEType, program::linearPCM(program::kSampleRate, 1, false),
                                    std::vector<float>(static_cast<size_t>(program::kSampleRate / 2), 0.0f), 1, 1),
            0u);
  const std::vector<std::string> args = {"--no-window", "--input", recording};
  int made = 0;
  for (const Round& round : rounds) {
    SCOPED_TRACE(round.what);
    const fs::path home = temp_ / ("home" + std::to_string(++made));
    const fs::path settings = home / "Library/Preferences/com.quorvel.zelvo.plist";
    if (round.newVersion) {
      ASSERT_EQ(program::runZelvoWithin(kPendingFilesRunBound, args, home).status, 0) << "the earlier version's run";
      plat::Value earlier = plat::readPropertyList(settings.string());
      ASSERT_TRUE(earlier["version"].isString()) << "no version stored";
      earlier.set("version", "0");
      ASSERT_TRUE(plat::writePropertyList(settings.string(), earlier));
    }
    std::vector<std::future<program::Run>> runs;
    std::vector<fs::path> errs;
    for (const Option& option : round.options) {
      std::vector<std::string> withOption = args;
      withOption.insert(withOption.begin() + 1, option.args.begin(), option.args.end());
      errs.push_back(temp_ / ("run" + std::to_string(++made) + ".err"));
      runs.push_back(std::async(std::launch::async, [withOption, home, err = errs.back(), n = round.options.size()] {
        // They share the processors.
        return program::runZelvoWithin(kPendingFilesRunBound * static_cast<double>(n), withOption, home, "/dev/null",
                                       err);
      }));
    }
    for (size_t i = 0; i < runs.size(); ++i) {
      EXPECT_EQ(runs[i].get().status, 0) << round.options[i].args[0] << "\n" << testsupport::readFile(errs[i]);
    }
    const plat::Value stored = plat::readPropertyList(settings.string());
    for (const Option& option : round.options) {
      EXPECT_TRUE(stored[option.key] == option.stored)
          << option.args[0] << " lost: " << option.key << " is " << plat::toJson(stored[option.key]);
    }
    EXPECT_NE(stored["version"], plat::Value("0")) << "the new version not recorded";
  }
}

}  // namespace
