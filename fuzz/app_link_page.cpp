// Pages fetched for app links: the input is the reply's charset name, a
// newline, then the page. Its tags are read, made a tree and turned into
// the app link for each kind of device.
#include "FuzzSupport.h"
#include "plaza/app_links/FTAppLink.h"
#include "plaza/app_links/FTWebViewAppLinkResolver.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::setUpProcess();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto [charset, page] = fuzzsupport::splitAt(fuzzsupport::bytesOf(data, size), "\n");
  const plat::Value tags = FTWebViewAppLinkResolver::appLinkMetaTags(page, charset);
  const plat::Value tree = FTWebViewAppLinkResolver::parseALData(tags);
  for (auto idiom : {FTUserInterfaceIdiom::Phone, FTUserInterfaceIdiom::Pad}) {
    FTWebViewAppLinkResolver::setUserInterfaceIdiom(idiom);
    (void)FTWebViewAppLinkResolver::appLinkFromALData(tree, "http://127.0.0.1/page");
  }
  return 0;
}
