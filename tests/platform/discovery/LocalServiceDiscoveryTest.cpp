#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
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
  // The damaged one and the misnamed one; the second may be held back, as
  // lines of a kind are said once a second at most.
  ASSERT_FALSE(log.lines().empty());
  EXPECT_LE(log.lines().size(), 2u);
  for (const std::string& line : log.lines()) EXPECT_TRUE(line.starts_with("Skipping unreadable service record"));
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

// The files of a type directory, by name.
std::set<std::string> filesIn(const std::string& directory) {
  std::set<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) files.insert(entry.path().filename());
  return files;
}

// A change costs what changed: a record whose file no event names is not
// read again when another record changes. Here one record's bytes are
// rewritten through a second link outside the watched directory, which the
// directory's watch does not see, while another record is updated: only the
// updated one is reported. Once an event names the first (its lock file is
// closed after writing), it is read again and its change reported.
TEST(LocalServiceDiscovery, OnlyRecordsThatChangedAreReadAgain) {
  testsupport::TempDir directory, outside;
  plat::LocalServiceDiscovery publisher(directory.path()), browser(directory.path());
  std::vector<int> outcomes;
  auto outcome = [&](int code) { outcomes.push_back(code); };
  auto quiet = publisher.publish("linkbus", "Quiet (host)", 1, {3, 'q', '=', '1'}, outcome);
  auto busy = publisher.publish("linkbus", "Busy (host)", 2, {3, 'b', '=', '1'}, outcome);
  Seen seen;
  auto browse = browser.browse("linkbus", seen.handler());
  ASSERT_TRUE(runUntil([&] { return seen.live.size() == 2; }));

  const std::string dir = directory.path() + "/linkbus/";
  const std::string quietFile = dir + plat::localServiceFileName("Quiet (host)") + ".service";
  const std::string link = outside / "quiet";
  ASSERT_EQ(::link(quietFile.c_str(), link.c_str()), 0);
  const Bytes changed = plat::serializeLocalServiceRecord({uint32_t(getpid()), 1, "Quiet (host)", {3, 'q', '=', '2'}});
  {
    const int fd = open(link.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, changed.data(), changed.size()), ssize_t(changed.size()));
    close(fd);
  }
  ASSERT_TRUE(busy->setTXTRecord({3, 'b', '=', '2'}));
  // Published after the update, so once it is seen every event of the
  // update has been handled.
  auto last = publisher.publish("linkbus", "Last (host)", 3, {}, outcome);
  ASSERT_TRUE(runUntil([&] { return seen.live.count("Last (host)"); }));
  EXPECT_EQ(seen.live["Busy (host)"], (Bytes{3, 'b', '=', '2'}));
  EXPECT_EQ(seen.live["Quiet (host)"], (Bytes{3, 'q', '=', '1'}));
  EXPECT_EQ(std::count(seen.events.begin(), seen.events.end(), "txt Quiet (host)"), 0);

  const int lock = open((dir + plat::localServiceFileName("Quiet (host)") + ".lock").c_str(), O_RDWR);
  ASSERT_GE(lock, 0);
  close(lock);
  ASSERT_TRUE(runUntil([&] { return seen.live["Quiet (host)"] == Bytes{3, 'q', '=', '2'}; }));
}

// A browse takes in at most kMaxServicesPerType services. The others are
// left out (logged) and wait, unread, until a place frees up: the count of
// services taken in never goes past the limit.
TEST(LocalServiceDiscovery, ServicesBeyondTheLimitWaitForAFreePlace) {
  constexpr size_t kLimit = plat::LocalServiceDiscovery::kMaxServicesPerType;
  const auto app = [](size_t i) { return "App" + std::to_string(i) + " (host)"; };
  testsupport::TempDir directory;
  plat::LocalServiceDiscovery publisher(directory.path()), browser(directory.path());
  std::vector<std::unique_ptr<plat::ServicePublication>> publications;
  for (size_t i = 0; i < kLimit + 3; ++i)
    publications.push_back(publisher.publish("linkbus", app(i), uint16_t(i + 1), {}, [](int) {}));
  testsupport::LogCapture log("Service discovery: more than");
  Seen seen;
  size_t most = 0;
  auto handler = seen.handler();
  auto browse = browser.browse("linkbus", [&](Event event, const std::string& name, const Bytes& txt) {
    handler(event, name, txt);
    most = std::max(most, seen.live.size());
  });
  ASSERT_TRUE(runUntil([&] { return seen.live.size() == kLimit && !log.lines().empty(); }));

  // Withdrawn one by one, each taken-in service makes room for a waiting one.
  std::set<std::string> waiting;
  for (size_t i = 0; i < kLimit + 3; ++i)
    if (!seen.live.count(app(i))) waiting.insert(app(i));
  ASSERT_EQ(waiting.size(), 3u);
  for (size_t i = 0; i < kLimit + 3 && !waiting.empty(); ++i) {
    const std::string name = app(i);
    if (!seen.live.count(name)) continue;
    publications[i].reset();
    ASSERT_TRUE(runUntil([&] {
      return !seen.live.count(name) && std::count_if(waiting.begin(), waiting.end(), [&](const std::string& w) {
               return seen.live.count(w) != 0;
             }) == 1;
    }));
    std::erase_if(waiting, [&](const std::string& w) { return seen.live.count(w) != 0; });
    EXPECT_EQ(seen.live.size(), kLimit);
  }
  EXPECT_TRUE(waiting.empty());
  EXPECT_EQ(most, kLimit);
}

// A publication withdrawn, or still live when its program exits normally,
// leaves neither its record nor its lock behind; a forked child's exit
// leaves its parent's alone.
TEST(LocalServiceDiscovery, WithdrawnOrAtANormalExitNoFilesRemain) {
  testsupport::TempDir directory;
  plat::LocalServiceDiscovery discovery(directory.path());
  const std::string dir = directory.path() + "/linkbus";
  auto gone = discovery.publish("linkbus", "Gone (host)", 1, {}, [](int) {});
  auto kept = discovery.publish("linkbus", "Kept (host)", 2, {}, [](int) {});
  const std::string keptStem = plat::localServiceFileName("Kept (host)");
  const std::set<std::string> keptFiles = {keptStem + ".lock", keptStem + ".service"};
  gone.reset();
  EXPECT_EQ(filesIn(dir), keptFiles);

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Never destroyed, as a shared instance is not.
    static plat::ServicePublication* left;
    plat::LocalServiceDiscovery own(directory.path());
    left = own.publish("linkbus", "Child (host)", 3, {}, [](int) {}).release();
    const std::string stem = plat::localServiceFileName("Child (host)");
    std::exit(std::filesystem::exists(dir + "/" + stem + ".service") && left ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(filesIn(dir), keptFiles);

  // The name is free for the next publisher, even while a browse watches.
  Seen seen;
  auto browse = discovery.browse("linkbus", seen.handler());
  std::vector<int> outcomes;
  auto again = discovery.publish("linkbus", "Gone (host)", 4, {}, [&](int code) { outcomes.push_back(code); });
  ASSERT_TRUE(runUntil([&] { return seen.live.count("Gone (host)") && outcomes.size() == 1; }));
  EXPECT_EQ(outcomes[0], 0);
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
