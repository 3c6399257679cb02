// Pages a web view shows: the input is a charset name, a newline, then the
// page. The page model (title, blocks, links) is read from it; every block
// that names a link names one that exists.
#include "FuzzSupport.h"
#include "foundation/HTMLElements.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::setUpProcess();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto [charset, page] = fuzzsupport::splitAt(fuzzsupport::bytesOf(data, size), "\n");
  const plat::HTMLPage read = plat::htmlPage(page, charset);
  for (const plat::HTMLBlock& block : read.blocks) {
    if (block.link >= static_cast<int>(read.links.size())) __builtin_trap();
  }
  return 0;
}
