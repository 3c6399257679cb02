#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "discovery/LocalServiceDiscovery.h"
#include "discovery/LocalServiceRecord.h"
#include "foundation/RunLoop.h"
#include "testsupport/LogCapture.h"
#include "testsupport/RunLoopWait.h"
#include "testsupport/TempDir.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Event = plat::ServiceDiscovery::BrowseEvent;

bool runUntil(const std::function<bool()>& done) {
  return testsupport::runMainLoopUntil(done, 10);
}

struct Seen {
  std::map<std::string, Bytes> live;
  std::vector<std::string> events;
  plat::ServiceDiscovery::BrowseHandler handler() {
    return [this](Event event, const std::string& name, const Bytes& txt) {
      switch (event) {
        case Event::Found: live[name] = txt; events.push_back("found " + name); break;
        case Event::TXTChanged: live[name] = txt; events.push_back("txt " + name); break;
        case Event::Removed: live.erase(name); events.push_back("removed " + name); break;
        case Event::Failed: events.push_back("failed"); break;
      }
    };
  }
};

TEST(LocalServiceDiscovery, PublishBrowseResolveUpdateAndWithdraw) {
  testsupport::TempDir directory;
  plat::LocalServiceDiscovery publisher(directory.path()), browser(directory.path());
  Seen seen;
  auto browse = browser.browse("linkbus", seen.handler());

  std::vector<int> outcomes;
  auto first = publisher.publish("linkbus", "Zelvo (host)", 40000, {3, 'a', '=', '1'},
                                 [&](int code) { outcomes.push_back(code); });
  ASSERT_TRUE(runUntil([&] { return seen.live.count("Zelvo (host)"); }));
  EXPECT_EQ(seen.live["Zelvo (host)"], (Bytes{3, 'a', '=', '1'}));
  EXPECT_EQ(outcomes, (std::vector<int>{0}));

  // A live name cannot be taken twice.
  auto second = publisher.publish("linkbus", "Zelvo (host)", 40001, {}, [&](int code) { outcomes.push_back(code); });
  ASSERT_TRUE(runUntil([&] { return outcomes.size() == 2; }));
  EXPECT_EQ(outcomes[1], plat::kServiceDiscoveryNameCollision);

  std::optional<plat::ResolvedServiceRecord> resolved;
  bool answered = false;
  auto resolution = browser.resolve("linkbus", "Zelvo (host)", 5.0, [&](const auto& record) {
    resolved = record;
    answered = true;
  });
  ASSERT_TRUE(runUntil([&] { return answered; }));
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->port, 40000);
  ASSERT_EQ(resolved->addresses.size(), 1u);
  EXPECT_EQ(resolved->addresses[0].port(), 40000);

  ASSERT_TRUE(first->setTXTRecord({3, 'a', '=', '2'}));
  ASSERT_TRUE(runUntil([&] { return seen.live["Zelvo (host)"] == Bytes{3, 'a', '=', '2'}; }));

  first.reset();
  ASSERT_TRUE(runUntil([&] { return !seen.live.count("Zelvo (host)"); }));
  // Withdrawn, the name is free again.
  auto third = publisher.publish("linkbus", "Zelvo (host)", 40002, {}, [&](int code) { outcomes.push_back(code); });
  ASSERT_TRUE(runUntil([&] { return outcomes.size() == 3; }));
  EXPECT_EQ(outcomes[2], 0);
}

TEST(LocalServiceDiscovery, RecordsWithoutALiveLockOrThatDoNotParseAreSkipped) {
  testsupport::TempDir directory;
  plat::LocalServiceDiscovery discovery(directory.path());
  // Publish once so that the type directory exists, then plant files there.
  std::vector<int> outcomes;
  auto real = discovery.publish("linkbus", "Real (host)", 1, {}, [&](int code) { outcomes.push_back(code); });
  const std::string dir = directory.path() + "/linkbus/";
  auto plant = [&](const std::string& stem, const Bytes& bytes, bool locked) {
    const int fd = open((dir + stem + ".service").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    close(fd);
    const int lock = open((dir + stem + ".lock").c_str(), O_RDWR | O_CREAT, 0600);
    if (locked) {
      struct flock l = {};
      l.l_type = F_WRLCK;
      ASSERT_EQ(fcntl(lock, F_OFD_SETLK, &l), 0);
      return;  // held until the test ends
    }
    close(lock);
  };
  // A dead publisher's record, a damaged one, and one whose name does not
  // match its file.
  plant(plat::localServiceFileName("Dead (host)"),
        plat::serializeLocalServiceRecord({1, 2, "Dead (host)", {}}), false);
  plant("Damaged", Bytes{'Z', 'D', 'R', '1', 0, 0}, true);
  plant("Other", plat::serializeLocalServiceRecord({1, 2, "Elsewhere (host)", {}}), true);

  testsupport::LogCapture log;
  Seen seen;
  auto browse = discovery.browse("linkbus", seen.handler());
  ASSERT_TRUE(runUntil([&] { return seen.live.count("Real (host)"); }));
  EXPECT_EQ(seen.live.size(), 1u);
  EXPECT_EQ(log.lines().size(), 2u);
}

// A directory that others may write to, or that is another user's, is not
// used: publishing fails, browsing fails, nothing resolves. Anyone could
// make the fallback in /tmp first.
TEST(LocalServiceDiscovery, ADirectoryOthersOwnOrMayWriteIsRefused) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> spoil;
    bool needsRoot;
  };
  const Case cases[] = {
      {"written by the group", [](const std::string& path) { chmod(path.c_str(), 0770); }, false},
      {"written by anyone", [](const std::string& path) { chmod(path.c_str(), 01777); }, false},
      {"another user's", [](const std::string& path) { ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0); }, true},
      {"a link to this user's own",
       [](const std::string& path) {
         const std::string real = path + ".real";
         ASSERT_EQ(rename(path.c_str(), real.c_str()), 0);
         ASSERT_EQ(symlink(real.c_str(), path.c_str()), 0);
       },
       false},
  };
  for (const Case& c : cases) {
    if (c.needsRoot && geteuid() != 0) continue;  // only root can give a directory away
    SCOPED_TRACE(c.what);
    testsupport::TempDir parent;
    const std::string directory = parent.path() + "/zelvo-discovery";
    ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);
    c.spoil(directory);
    testsupport::LogCapture log;
    plat::LocalServiceDiscovery discovery(directory);
    Seen seen;
    auto browse = discovery.browse("linkbus", seen.handler());
    std::vector<int> outcomes;
    auto publication = discovery.publish("linkbus", "Zelvo (host)", 40000, {}, [&](int code) { outcomes.push_back(code); });
    bool answered = false;
    std::optional<plat::ResolvedServiceRecord> resolved;
    auto resolution = discovery.resolve("linkbus", "Zelvo (host)", 5.0, [&](const auto& record) {
      resolved = record;
      answered = true;
    });
    ASSERT_TRUE(runUntil([&] { return answered && !outcomes.empty() && !seen.events.empty(); }));
    EXPECT_EQ(outcomes, (std::vector<int>{plat::kServiceDiscoveryFailed}));
    EXPECT_EQ(seen.events, (std::vector<std::string>{"failed"}));
    EXPECT_FALSE(resolved);
    EXPECT_FALSE(std::filesystem::exists(directory + "/linkbus"));
    EXPECT_EQ(log.lines().size(), 1u);
  }
}

TEST(LocalServiceRecord, BytesAsTheyAreLaidOut) {
  const Bytes record = plat::serializeLocalServiceRecord({0x01020304, 0x0506, "ab", {9}});
  EXPECT_EQ(record, (Bytes{'Z', 'D', 'R', '1', 4, 3, 2, 1, 6, 5, 2, 0, 'a', 'b', 1, 0, 9}));
  EXPECT_TRUE(plat::parseLocalServiceRecord(record));
  for (size_t cut = 0; cut < record.size(); ++cut)
    EXPECT_FALSE(plat::parseLocalServiceRecord(std::span(record).first(cut))) << cut;
  Bytes longer = record;
  longer.push_back(0);
  EXPECT_FALSE(plat::parseLocalServiceRecord(longer));
  EXPECT_TRUE(plat::serializeLocalServiceRecord({1, 1, std::string(256, 'x'), {}}).empty());
  EXPECT_EQ(plat::localServiceFileName("Zelvo (a/b) \xE2\x80\xA6"), "Zelvo%20%28a%2Fb%29%20%E2%80%A6");
}

}  // namespace
