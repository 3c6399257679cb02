// Two threads sharing one Graph API app-link resolver while the main thread
// runs the lookups: every answer is whole and right, and the cache ends up
// holding every URL once.

#include <gtest/gtest.h>

#include <any>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "../support/PlazaLoadFixture.h"
#include "support/AppLinkPrinting.h"
#include "foundation/Json.h"
#include "plaza/dialogs/PZAppLinkResolver.h"
#include "testsupport/PlazaServer.h"
#include "testsupport/RunLoopWait.h"

namespace {

using Links = PZAppLinkResolver::AppLinks;

class PZAppLinkResolverConcurrencyTest : public plazatest::PlazaLoadFixture {
 protected:
  void SetUp() override {
    PlazaLoadFixture::SetUp();
    useGraphApp();
  }
};

std::string urlOf(int i) { return "https://zelvo.invalid/item/" + std::to_string(i); }

FTAppLink expectedLink(int i) {
  return FTAppLink(urlOf(i), {FTAppLinkTarget("zelvo://item/" + std::to_string(i), "1000", "Zelvo")},
                   i % 2 ? std::optional<std::string>() : std::optional(urlOf(i)));
}

TEST_F(PZAppLinkResolverConcurrencyTest, TwoThreadsShareOneResolver) {
  constexpr int kURLs = 12;
  plat::Value::Dictionary entries;
  for (int i = 0; i < kURLs; ++i) {
    plat::Value entry = plat::parseJson(R"({"ios": [{"app_store_id": "1000", "app_name": "Zelvo"}]})");
    entry.mutableDictionary()["ios"].mutableArray()[0].set("url", "zelvo://item/" + std::to_string(i));
    if (i % 2) entry.set("web", plat::parseJson(R"({"should_fallback": false})"));
    entries[urlOf(i)] = entry;
  }
  server.serveAppLinks(entries);

  auto resolver = PZAppLinkResolver::create(PZAppLinkResolver::kIdiomPad);
  // Each thread asks for overlapping windows of URLs, one after the other,
  // so its calls meet the other thread's lookups and cache writes.
  constexpr int kThreads = 2;
  constexpr int kCalls = 6;
  std::atomic<int> failures{0};
  std::atomic<int> finished{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int call = 0; call < kCalls; ++call) {
        std::vector<std::string> urls;
        for (int k = 0; k < 4; ++k) urls.push_back(urlOf((call * 2 + t + k) % kURLs));
        FTTaskPtr task = resolver->appLinksFromURLsInBackground(urls);
        task->waitUntilFinished();
        const std::any result = task->result();
        const Links* links = std::any_cast<Links>(&result);
        bool right = links && links->size() == urls.size();
        for (const std::string& url : urls) {
          const int i = std::stoi(url.substr(url.rfind('/') + 1));
          right = right && links->count(url) && links->at(url) == expectedLink(i);
        }
        if (!right) ++failures;
        resolver->cachedLinks();  // reads meet the other thread's writes
      }
      ++finished;
    });
  }
  const bool done = testsupport::runMainLoopUntil([&] { return finished.load() == kThreads; });
  for (std::thread& thread : threads) thread.join();
  ASSERT_TRUE(done);
  EXPECT_EQ(failures.load(), 0);
  const Links cached = resolver->cachedLinks();
  ASSERT_EQ(cached.size(), static_cast<size_t>(kURLs));
  for (int i = 0; i < kURLs; ++i) EXPECT_EQ(cached.at(urlOf(i)), expectedLink(i));
}

}  // namespace
