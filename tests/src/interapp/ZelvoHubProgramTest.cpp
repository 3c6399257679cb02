// zelvo-hub, the developer hub, connecting and disconnecting two apps of
// the inter-app tests (separate processes, found through a discovery
// directory of the test's own).

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

#include "support/DBTestSupport.h"
#include "testsupport/RunLoopWait.h"
#include "testsupport/ScopedEnvironment.h"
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

TEST(ZelvoHubProgram, ConnectsTwoAppsAndDisconnectsThem) {
  dbtest::HomeFixture home;
  testsupport::TempDir directory;
  testsupport::ScopedEnvironment variable{"ZELVO_DISCOVERY_DIR", directory.path()};
  const std::string a = dbtest::uniqueName("a"), b = dbtest::uniqueName("b");
  dbtest::ChildPeer appA(dbtest::ChildPeer::testAppProgram(), {a});
  dbtest::ChildPeer appB(dbtest::ChildPeer::testAppProgram(), {b});
  ASSERT_TRUE(appA.started() && appB.started());
  ASSERT_TRUE(testsupport::runMainLoopUntil(
      [&] { return appA.command("sees " + b) == "yes" && appB.command("sees " + a) == "yes"; }, 60));

  auto [connected, status] = runHub("connect '" + a + ":Zelvo Output' '" + b + ":Zelvo Input'");
  EXPECT_EQ(status, 0) << connected;
  EXPECT_NE(connected.find(a + ": status 0\n"), std::string::npos) << connected;
  EXPECT_NE(connected.find(b + ": status 0\n"), std::string::npos) << connected;

  auto [disconnected, after] = runHub("disconnect " + a + " " + b);
  EXPECT_EQ(after, 0) << disconnected;
  EXPECT_NE(disconnected.find(a + ": status 0\n"), std::string::npos) << disconnected;
  EXPECT_NE(disconnected.find(b + ": status 0\n"), std::string::npos) << disconnected;

  EXPECT_NE(runHub("connect nothing").second, 0);
}

}  // namespace
