// zelvo-hub, the developer hub, connecting and disconnecting two apps of
// the inter-app tests (separate processes, found through a discovery
// directory of the test's own).

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "discovery/LocalServiceDiscovery.h"
#include "discovery/LocalServiceRecord.h"
#include "interapp/databus/DBRegistry.h"
#include "interapp/databus/DBTXTRecord.h"
#include "support/DBTestSupport.h"
#include "support/ProgramEnd.h"
#include "testsupport/HubStatuses.h"
#include "testsupport/RunLoopWait.h"
#include "testsupport/ScopedEnvironment.h"
#include "testsupport/SpawnedProgram.h"
#include "testsupport/TempDir.h"

namespace {

// The program's standard output and its exit status.
std::pair<std::string, int> runHub(const std::string& arguments) {
  const std::string line = std::string("'") + ZELVO_HUB_PROGRAM + "' " + arguments + " 2>/dev/null";
  FILE* pipe = popen(line.c_str(), "r");
  std::string out;
  std::array<char, 256> buffer;
  while (pipe && fgets(buffer.data(), int(buffer.size()), pipe)) out += buffer.data();
  const int status = pipe ? pclose(pipe) : -1;
  return {out, status};
}

// Two test apps in a home and a discovery folder of the test's own, and a
// hub name of its own: hubs of other tests may run at the same time.
struct TwoApps {
  dbtest::HomeFixture home;
  testsupport::TempDir directory;
  testsupport::ScopedEnvironment variable{"ZELVO_DISCOVERY_DIR", directory.path()};
  const std::string hubName = std::string("Linkbus ").append(dbtest::uniqueName("hub"));
  testsupport::ScopedEnvironment hubNameVariable{"ZELVO_HUB_NAME", hubName};
  const std::string a = dbtest::uniqueName("a"), b = dbtest::uniqueName("b");
  dbtest::ChildPeer appA{dbtest::ChildPeer::testAppProgram(), {a}};
  dbtest::ChildPeer appB{dbtest::ChildPeer::testAppProgram(), {b}};

  // Whether both started and each sees the other.
  bool seeEachOther() {
    return appA.started() && appB.started() &&
           testsupport::runMainLoopUntil(
               [&] { return appA.command("sees " + b) == "yes" && appB.command("sees " + a) == "yes"; }, 60);
  }
};

TEST(ZelvoHubProgram, ConnectsTwoAppsWhileItRunsAndDisconnectsThem) {
  TwoApps two;
  ASSERT_TRUE(two.seeEachOther());
  const std::string &a = two.a, &b = two.b, &hubName = two.hubName;
  dbtest::ChildPeer &appA = two.appA, &appB = two.appB;
  testsupport::TempDir& directory = two.directory;
  const std::map<std::string, int> zero = {{a, 0}, {b, 0}};

  // The apps stay connected while the hub runs; stopped, it disconnects
  // them before it ends.
  testsupport::SpawnedProgram hub =
      testsupport::spawnProgram(ZELVO_HUB_PROGRAM, {"connect", a + ":Zelvo Output", b + ":Zelvo Input"}, {});
  ASSERT_GT(hub.pid, 0);
  EXPECT_EQ(testsupport::readHubStatuses(hub.out, {a, b}), zero);
  EXPECT_EQ(appA.command("connected"), "yes");
  EXPECT_EQ(appB.command("connected"), "yes");
  kill(hub.pid, SIGINT);
  EXPECT_EQ(testsupport::readHubStatuses(hub.out, {a, b}), zero);
  const int status = testsupport::finishProgram(hub, false);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
  EXPECT_EQ(appA.command("connected"), "no");
  EXPECT_EQ(appB.command("connected"), "no");
  // Ended, it left neither its record nor its lock in the discovery folder.
  const std::string hubFiles = plat::localServiceFileName(hubName + " (");
  for (const auto& entry : std::filesystem::directory_iterator(directory.path() + "/linkbus"))
    EXPECT_FALSE(entry.path().filename().string().starts_with(hubFiles)) << entry.path();

  // Told to disconnect apps, it sends them a graph without them at once.
  auto [disconnected, after] = runHub("disconnect " + a + " " + b);
  EXPECT_EQ(after, 0) << disconnected;
  EXPECT_NE(disconnected.find(a + ": status 0\n"), std::string::npos) << disconnected;
  EXPECT_NE(disconnected.find(b + ": status 0\n"), std::string::npos) << disconnected;

  EXPECT_NE(runHub("connect nothing").second, 0);
}

// What `counts` tells of a test app: the apps its registry holds, those
// present, and its controller's peers.
struct Counts {
  size_t registry = 0, present = 0, peers = 0;
};
Counts countsOf(dbtest::ChildPeer& app) {
  Counts counts;
  std::sscanf(app.command("counts").c_str(), "registry %zu present %zu peers %zu", &counts.registry, &counts.present,
              &counts.peers);
  return counts;
}

// A hub a failed test leaves behind is killed.
struct HubEnded {
  testsupport::SpawnedProgram& hub;
  ~HubEnded() { testsupport::finishProgram(hub, hub.pid > 0); }
};

// Two hubs on one machine, the second under a name of its own: each
// touches only the apps it connected. The second one's disconnect of the
// first one's apps is answered 3 and leaves them connected; the apps it
// connects itself it disconnects as it ends, and its going leaves the
// first one's; stopped, the first one ends at once with both answers.
TEST(ZelvoHubProgram, ASecondHubTouchesOnlyTheAppsItConnected) {
  TwoApps two;
  const std::string &a = two.a, &b = two.b;
  dbtest::ChildPeer &appA = two.appA, &appB = two.appB;
  const std::string c = dbtest::uniqueName("c"), d = dbtest::uniqueName("d");
  dbtest::ChildPeer appC{dbtest::ChildPeer::testAppProgram(), {c}};
  dbtest::ChildPeer appD{dbtest::ChildPeer::testAppProgram(), {d}};
  ASSERT_TRUE(two.seeEachOther());
  ASSERT_TRUE(appC.started() && appD.started());
  ASSERT_TRUE(testsupport::runMainLoopUntil(
      [&] { return appC.command("sees " + d) == "yes" && appD.command("sees " + c) == "yes"; }, 60))
      << "C and D seeing each other";
  const std::map<std::string, int> zero = {{a, 0}, {b, 0}};

  testsupport::SpawnedProgram first =
      testsupport::spawnProgram(ZELVO_HUB_PROGRAM, {"connect", a + ":Zelvo Output", b + ":Zelvo Input"}, {});
  HubEnded firstEnded{first};
  ASSERT_GT(first.pid, 0);
  ASSERT_EQ(testsupport::readHubStatuses(first.out, {a, b}), zero);
  ASSERT_EQ(appB.command("sources"), "sources " + a);

  const std::string secondName = "ZELVO_HUB_NAME=Linkbus-" + dbtest::uniqueName("second");
  testsupport::SpawnedProgram asked = testsupport::spawnProgram(ZELVO_HUB_PROGRAM, {"disconnect", a, b}, {secondName});
  HubEnded askedEnded{asked};
  ASSERT_GT(asked.pid, 0);
  EXPECT_EQ(testsupport::readHubStatuses(asked.out, {a, b}), (std::map<std::string, int>{{a, 3}, {b, 3}}));
  EXPECT_EQ(lbtest::endWithin(asked, 30), 0);
  EXPECT_EQ(appA.command("connected"), "yes");
  EXPECT_EQ(appB.command("sources"), "sources " + a);
  // Without names it asks the apps it sees, never the first hub.
  testsupport::SpawnedProgram everyone = testsupport::spawnProgram(ZELVO_HUB_PROGRAM, {"disconnect"}, {secondName});
  HubEnded everyoneEnded{everyone};
  ASSERT_GT(everyone.pid, 0);
  EXPECT_EQ(lbtest::endWithin(everyone, 60), 0);
  const std::string said = testsupport::readAll(everyone.out);
  EXPECT_EQ(said.find(two.hubName + ": "), std::string::npos) << said;
  EXPECT_EQ(said.find(a + ": status 0"), std::string::npos) << said;
  EXPECT_EQ(appB.command("sources"), "sources " + a);

  testsupport::SpawnedProgram second = testsupport::spawnProgram(
      ZELVO_HUB_PROGRAM, {"connect", c + ":Zelvo Output", d + ":Zelvo Input"}, {secondName});
  HubEnded secondEnded{second};
  ASSERT_GT(second.pid, 0);
  ASSERT_EQ(testsupport::readHubStatuses(second.out, {c, d}), (std::map<std::string, int>{{c, 0}, {d, 0}}));
  EXPECT_EQ(appD.command("sources"), "sources " + c);
  const size_t present = countsOf(appB).present;
  kill(second.pid, SIGTERM);
  EXPECT_EQ(testsupport::readHubStatuses(second.out, {c, d}), (std::map<std::string, int>{{c, 0}, {d, 0}}));
  EXPECT_EQ(lbtest::endWithin(second, 30), 0);
  EXPECT_EQ(appC.command("connected"), "no");
  EXPECT_EQ(appD.command("sources"), "sources");
  // B heard the second hub go, and still hears A.
  EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return countsOf(appB).present == present - 1; }, 60))
      << "B seeing the second hub go";
  EXPECT_EQ(appB.command("sources"), "sources " + a);
  EXPECT_EQ(appA.command("connected"), "yes");

  // Well within its patience of 30 s.
  kill(first.pid, SIGTERM);
  EXPECT_EQ(testsupport::readHubStatuses(first.out, {a, b}, 10), zero);
  EXPECT_EQ(lbtest::endWithin(first, 10), 0);
  EXPECT_EQ(appB.command("connected"), "no");
}

// An app that stops answering (SIGSTOP) holds a stopped hub until its
// patience; a second SIGTERM, a second after the first, ends it at once
// with the line naming that app, status 1.
TEST(ZelvoHubProgram, ASecondStopEndsTheWaitForAnAppThatDoesNotAnswer) {
  TwoApps two;
  const std::string &a = two.a, &b = two.b;
  ASSERT_TRUE(two.seeEachOther());
  testsupport::SpawnedProgram hub =
      lbtest::spawnSayingAll(ZELVO_HUB_PROGRAM, {"connect", a + ":Zelvo Output", b + ":Zelvo Input"}, {});
  HubEnded hubEnded{hub};
  ASSERT_GT(hub.pid, 0);
  ASSERT_EQ(testsupport::readHubStatuses(hub.out, {a, b}), (std::map<std::string, int>{{a, 0}, {b, 0}}));
  struct Continued {
    pid_t pid;
    ~Continued() { kill(pid, SIGCONT); }
  } stopped{two.appB.pid()};
  ASSERT_EQ(kill(stopped.pid, SIGSTOP), 0);
  kill(hub.pid, SIGTERM);
  EXPECT_EQ(testsupport::readHubStatuses(hub.out, {a}), (std::map<std::string, int>{{a, 0}}));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  kill(hub.pid, SIGTERM);
  const std::optional<int> status = lbtest::endWithin(hub, 10);
  ASSERT_TRUE(status) << "the hub ending within 10 s of the second SIGTERM";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << "wait status " << *status;
  // Its last line, after the log lines of its Data Bus, if any.
  const std::string said = testsupport::readAll(hub.out);
  EXPECT_TRUE(said.ends_with("zelvo-hub: no answer from " + b + "\n")) << said;
}

// 200 apps that come and go, their records 50 at a time in the discovery
// folder, leave room in two running apps: a hub started afterwards is
// heard and connects them. No record of theirs gives the port of either
// running app: an app takes a live record at its own port for its own
// service, and would count one peer short in every batch.
TEST(ZelvoHubProgram, ConnectsTwoAppsAfter200OthersCameAndWent) {
  TwoApps two;
  ASSERT_TRUE(two.seeEachOther());
  const std::string &a = two.a, &b = two.b;
  dbtest::ChildPeer &appA = two.appA, &appB = two.appB;

  plat::LocalServiceDiscovery discovery(two.directory.path());
  const std::vector<uint8_t> record =
      DBTXTRecordFromMetadata({{"version", {'1'}}, {"launchURL", {'x', ':', '/', '/'}}}).value();
  const std::string flood = dbtest::uniqueName("gone");
  std::vector<uint16_t> ports;
  for (uint16_t port = 50000; ports.size() < 50; ++port)
    if (port != appA.port() && port != appB.port()) ports.push_back(port);
  for (int batch = 0; batch < 4; ++batch) {
    std::vector<std::unique_ptr<plat::ServicePublication>> published;
    int outcomes = 0, failures = 0;
    for (int i = 0; i < 50; ++i) {
      const std::string name = flood + "." + std::to_string(batch * 50 + i) + " (elsewhere)";
      published.push_back(discovery.publish("linkbus", name, ports[size_t(i)], record, [&](int error) {
        ++outcomes;
        failures += error != 0;
      }));
    }
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return outcomes == 50; }, 30));
    ASSERT_EQ(failures, 0);
    // Each app has the other and these 50 present.
    EXPECT_TRUE(testsupport::runMainLoopUntil(
        [&] { return countsOf(appA).present == 51 && countsOf(appB).present == 51; }, 30))
        << "batch " << batch;
    published.clear();
  }
  // All gone: every place is held, by the other app and apps that went.
  EXPECT_TRUE(testsupport::runMainLoopUntil(
      [&] { return countsOf(appA).present == 1 && countsOf(appB).present == 1; }, 30));
  for (dbtest::ChildPeer* app : {&appA, &appB}) {
    const Counts counts = countsOf(*app);
    EXPECT_EQ(counts.registry, DBRegistry::kMaxPeers);
    EXPECT_LE(counts.peers, DBRegistry::kMaxPeers);
  }

  testsupport::SpawnedProgram hub =
      testsupport::spawnProgram(ZELVO_HUB_PROGRAM, {"connect", a + ":Zelvo Output", b + ":Zelvo Input"}, {});
  ASSERT_GT(hub.pid, 0);
  EXPECT_EQ(testsupport::readHubStatuses(hub.out, {a, b}, 60), (std::map<std::string, int>{{a, 0}, {b, 0}}));
  EXPECT_EQ(appA.command("connected"), "yes");
  EXPECT_EQ(appB.command("connected"), "yes");
  kill(hub.pid, SIGINT);
  const int status = testsupport::finishProgram(hub, false);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
}

// The hub's largest resident size over a `disconnect APP` run, in
// kilobytes (-1 when it did not run), and the statuses it printed.
std::pair<long, std::map<std::string, int>> disconnectMeasuringTheHub(const std::string& app) {
  testsupport::SpawnedProgram hub = testsupport::spawnProgram(ZELVO_HUB_PROGRAM, {"disconnect", app}, {});
  if (hub.pid <= 0) return {-1, {}};
  auto statuses = testsupport::readHubStatuses(hub.out, {app});
  close(hub.in);
  testsupport::readAll(hub.out);
  close(hub.out);
  int status = 0;
  rusage usage{};
  if (wait4(hub.pid, &status, 0, &usage) != hub.pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {-1, {}};
  return {usage.ru_maxrss, statuses};
}

// An app whose icon declares 7999 x 7999 pixels in 17 KB (a decode would
// take 256 MB): the hub refuses it before decoding and costs no more than
// with an app of an ordinary icon.
TEST(ZelvoHubProgram, AnAppsHugeIconCostsTheHubNothing) {
  dbtest::HomeFixture home;
  testsupport::TempDir directory, bundle;
  std::filesystem::copy_file(std::string(ZELVO_RESOURCES_DIR) + "/Info.plist", bundle.path() + "/Info.plist");
  std::filesystem::copy_file(std::string(ZELVO_FIXTURES_DIR) + "/interapp/huge-icon.png", bundle.path() + "/Icon.png");
  testsupport::ScopedEnvironment variable{"ZELVO_DISCOVERY_DIR", directory.path()};
  testsupport::ScopedEnvironment hubName{"ZELVO_HUB_NAME", std::string("Linkbus ").append(dbtest::uniqueName("hub"))};
  const std::string plain = dbtest::uniqueName("plain"), huge = dbtest::uniqueName("huge");
  dbtest::ChildPeer plainApp(dbtest::ChildPeer::testAppProgram(), {plain});
  ASSERT_TRUE(plainApp.started());
  // The hub loads the icon of every app it sees: the huge one comes after.
  const auto [plainPeak, plainStatuses] = disconnectMeasuringTheHub(plain);
  std::optional<dbtest::ChildPeer> hugeApp;
  {
    testsupport::ScopedEnvironment resources{"ZELVO_RESOURCES", bundle.path()};
    hugeApp.emplace(dbtest::ChildPeer::testAppProgram(), std::vector<std::string>{huge});
  }
  ASSERT_TRUE(hugeApp->started());
  const auto [hugePeak, hugeStatuses] = disconnectMeasuringTheHub(huge);
  EXPECT_EQ(plainStatuses, (std::map<std::string, int>{{plain, 0}}));
  EXPECT_EQ(hugeStatuses, (std::map<std::string, int>{{huge, 0}}));
  ASSERT_GT(plainPeak, 0);
  ASSERT_GT(hugePeak, 0);
  EXPECT_LT(hugePeak - plainPeak, 50 * 1024);
}

// `zelvo-hub identifier | head -1` once head is gone: one line and status
// 1, not death by SIGPIPE.
TEST(ZelvoHubProgram, AClosedOutputEndsTheRunWithOneLine) {
  EXPECT_TRUE(testsupport::endedWithOneLineForTheClosedOutput(
      testsupport::runWithClosedOutput(ZELVO_HUB_PROGRAM, {"identifier"}), "zelvo-hub"));
}

}  // namespace
