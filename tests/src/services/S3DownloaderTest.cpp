// The entity-tag download record (which fetches nothing) and the tag cache.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "foundation/PropertyList.h"
#include "services/CacheUtils.h"
#include "services/S3Downloader.h"
#include "testsupport/ScopedPaths.h"
#include "testsupport/TempDir.h"

namespace {

namespace fs = std::filesystem;

// Counts files and directories at any depth below dir, not dir itself. A default-constructed
// iterator marks the end.
size_t entriesUnder(const std::string& dir) {
  size_t n = 0;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) ++n;
  return n;
}

TEST(S3Downloader, StartTouchesNoFileAndCallsNothing) {
  testsupport::TempDir home;
  testsupport::ScopedHome scoped(home.path());
  auto delegate = std::make_shared<int>(0);
  // Both callbacks raise the same counter, so a call to either one fails the check for zero.
  int calls = 0;
  auto record = S3Downloader::s3DownloaderWithURL(
      "http://127.0.0.1:1/ad.plist", home / "ad.plist", "key", true, delegate,
      [&](S3Downloader&) { ++calls; }, [&](S3Downloader&) { ++calls; });
  record->start();
  // A second start must be as harmless as the first, since the record fetches nothing.
  record->start();
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(entriesUnder(home.path()), 0u);
  EXPECT_EQ(record->URL(), "http://127.0.0.1:1/ad.plist");
  EXPECT_EQ(record->DestPath(), home / "ad.plist");
  EXPECT_EQ(record->ETagKey(), "key");
  EXPECT_TRUE(record->EnablePrecheck());
  // The delegate is not owned.
  delegate.reset();
  // The test held the sole owning pointer, so the delegate expires at once unless the record had
  // kept it alive.
  EXPECT_TRUE(record->delegate().expired());
}

TEST(S3Downloader, CopyAndReplacePutsTheCheckedFileInPlace) {
  testsupport::TempDir dir;
  const std::string dest = dir / "ad.plist";
  auto record = S3Downloader::s3DownloaderWithURL("u", dest, "k", true, {}, nullptr, nullptr);

  // Nothing checked: the copy fails, and the old file is gone already.
  testsupport::writeFile(dest, "old");
  EXPECT_FALSE(record->copyAndReplace());
  EXPECT_FALSE(fs::exists(dest));

  testsupport::writeFile(dest, "old");
  // The checked file is looked for beside the destination, under the same path with .prechk added;
  // a successful replace also removes it.
  testsupport::writeFile(dest + ".prechk", "new");
  EXPECT_TRUE(record->copyAndReplace());
  EXPECT_EQ(testsupport::readFile(dest), "new");
  EXPECT_FALSE(fs::exists(dest + ".prechk"));

  // A destination the file system refuses (a directory in the way).
  fs::create_directories(dir / "busy/inner");
  // The inner directory matters: an empty directory could be removed like a file, but one with
  // content stays in the way although a checked file is ready.
  testsupport::writeFile(dir / "busy.prechk", "x");
  auto blocked = S3Downloader::s3DownloaderWithURL("u", dir / "busy", "k", true, {}, nullptr, nullptr);
  EXPECT_FALSE(blocked->copyAndReplace());
}

TEST(S3Downloader, CallbacksReachOnlyALiveDelegateAndItsFailuresStayThere) {
  auto record = S3Downloader::s3DownloaderWithURL("u", "d", "k", false, {}, nullptr, nullptr);
  auto target = std::make_shared<int>(0);
  S3Downloader* seen = nullptr;
  // Stores the address of its argument, so the test can tell that the callback received this very
  // record and not a copy.
  S3Downloader::Selector selector = [&](S3Downloader& r) { seen = &r; };

  // A null selector and an empty delegate are each enough to make the call do nothing.
  record->callSelectorCallback(nullptr, target);
  record->callSelectorCallback(selector, {});
  EXPECT_EQ(seen, nullptr);
  record->callSelectorCallback(selector, target);
  EXPECT_EQ(seen, record.get());

  seen = nullptr;
  // A weak pointer does not keep the target alive, so the reset on the next line leaves it
  // expired, as when a delegate goes away before its callback.
  std::weak_ptr<int> gone = target;
  target.reset();
  record->callSelectorCallback(selector, gone);
  EXPECT_EQ(seen, nullptr);

  auto alive = std::make_shared<int>(0);
  // An exception from the callback must end inside callSelectorCallback and not reach its caller.
  EXPECT_NO_THROW(record->callSelectorCallback([](S3Downloader&) { throw std::runtime_error("delegate"); }, alive));
}

TEST(CacheUtils, TagsRoundTripThroughTheHomesXMLFile) {
  testsupport::TempDir home;
  testsupport::ScopedHome scoped(home.path());
  const std::string file = home / "Documents/.cache.plist";
  EXPECT_EQ(CacheUtils::path(), file);

  CacheUtils cache;
  cache.loadPlist();
  // "000" is the answer for an address without a stored tag, even when no cache file exists yet.
  EXPECT_EQ(cache.getETag("http://a/ad.plist"), "000");
  cache.updateETag("http://a/ad.plist", "\"e1\"");
  cache.updateETag("http://a/b.plist", "\"e2\"");
  // An empty address or an empty tag is not stored; the size of 1 checked at the end would
  // otherwise be larger.
  cache.updateETag("", "ignored");
  cache.updateETag("ignored", "");
  // Searching backwards from position 0 can match only at the very start, so this asks whether the
  // file begins with the XML declaration.
  EXPECT_EQ(testsupport::readFile(file).rfind("<?xml", 0), 0u);

  // A fresh object has to read the tags from the file, which proves that updateETag wrote them out
  // without a separate save.
  CacheUtils reread;
  reread.loadPlist();
  EXPECT_EQ(reread.getETag("http://a/ad.plist"), "\"e1\"");
  EXPECT_EQ(reread.getETag("ignored"), "000");
  // A key that is not in the cache is skipped without disturbing the rest: of the two stored tags,
  // one remains in the file.
  reread.removeCache({"http://a/ad.plist", "never there"});

  CacheUtils third;
  third.loadPlist();
  EXPECT_EQ(third.getETag("http://a/ad.plist"), "000");
  EXPECT_EQ(third.getETag("http://a/b.plist"), "\"e2\"");
  EXPECT_EQ(third.data().size(), 1u);

  // A damaged file starts an empty cache.
  testsupport::writeFile(file, "<plist><dict><key>x");
  CacheUtils damaged;
  damaged.loadPlist();
  EXPECT_EQ(damaged.data().size(), 0u);
}

}  // namespace
