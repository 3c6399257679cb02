// URLs this program is opened with by other programs: the whole input is
// the URL. Its parameters are split and its app-link data read.
#include <cstdlib>

#include "FuzzSupport.h"
#include "plaza/app_links/FTURL.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::setUpProcess();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const FTURL url(std::string(fuzzsupport::bytesOf(data, size)));
  // Without data nothing moves the target; a referer always has its one target.
  if (url.appLinkData().isNull() && url.targetURL() != url.inputURL()) std::abort();
  if (url.appLinkReferer() && url.appLinkReferer()->targets().size() != 1) std::abort();
  return 0;
}
