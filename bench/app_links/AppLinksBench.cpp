// What the task library costs per continuation, inline and past the depth
// limit, and what reading a page's app-link tags costs.

#include <benchmark/benchmark.h>

#include <thread>

#include "plaza/app_links/FTAppLinkNavigation.h"
#include "plaza/app_links/FTTask.h"
#include "plaza/app_links/FTWebViewAppLinkResolver.h"

namespace {

// A chain registered on a pending task, then completed: every link runs
// inline until the depth limit, the rest on the global queue.
void BM_ContinuationChain(benchmark::State& state) {
  const int length = static_cast<int>(state.range(0));
  for (auto _ : state) {
    FTTaskPtr head = FTTask::create();
    FTTaskPtr last = head;
    for (int i = 0; i < length; ++i) {
      last = last->continueWithBlock([](const FTTaskPtr& t) -> std::any { return std::any_cast<int>(t->result()) + 1; });
    }
    head->setResult(0);
    // Spun rather than waited for: a wait on the main thread logs a warning.
    while (!last->isCompleted()) std::this_thread::yield();
    benchmark::DoNotOptimize(last->result());
  }
  state.SetItemsProcessed(state.iterations() * length);
}
BENCHMARK(BM_ContinuationChain)->Arg(1)->Arg(20)->Arg(200);

std::string page(int tags) {
  std::string html = "<html><head><title>t</title>";
  for (int i = 0; i < tags; ++i) {
    html += "<meta property=\"al:ios:url\" content=\"zelvo://item/" + std::to_string(i) + "\">";
    html += "<meta property=\"al:ios:app_name\" content=\"Zelvo\">";
  }
  html += "<meta property=\"al:web:url\" content=\"https://web.zelvo.invalid/\"></head><body>";
  html += std::string(20000, 'x');
  return html + "</body></html>";
}

void BM_ReadAppLinkFromPage(benchmark::State& state) {
  const std::string html = page(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    FTAppLink link = FTWebViewAppLinkResolver::appLinkFromALData(
        FTWebViewAppLinkResolver::parseALData(FTWebViewAppLinkResolver::appLinkMetaTags(html, "UTF-8")),
        "https://zelvo.invalid/item");
    benchmark::DoNotOptimize(link);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(html.size()));
}
BENCHMARK(BM_ReadAppLinkFromPage)->Arg(4)->Arg(64);

void BM_MetaTagsOfPage(benchmark::State& state) {
  const std::string html = page(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(FTWebViewAppLinkResolver::appLinkMetaTags(html, "UTF-8"));
}
BENCHMARK(BM_MetaTagsOfPage)->Arg(4)->Arg(64);

void BM_AppLinkURL(benchmark::State& state) {
  const FTAppLinkNavigation navigation(FTAppLink("https://zelvo.invalid/item/1", {}, std::nullopt),
                                       plat::Value::Dictionary{{"note", "a&b=c/d é"}}, {});
  for (auto _ : state) benchmark::DoNotOptimize(navigation.appLinkURLWithTargetURL("zelvo://item/1", nullptr));
}
BENCHMARK(BM_AppLinkURL);

}  // namespace

BENCHMARK_MAIN();
