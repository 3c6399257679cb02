// The Graph API's app-link index reply: the input is the body. Each of its
// entries is read as the Graph app-link resolver reads it, for a phone, a
// pad and another device. Whatever the bytes, a link keeps the URL it is
// for, takes no more targets than the entry lists, and falls back to the
// entry's web URL, the URL itself or nothing.
#include <cstdlib>

#include "FuzzSupport.h"
#include "foundation/Json.h"
#include "plaza/dialogs/PZAppLinkResolver.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::setUpProcess();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const plat::Value reply = plat::parseJson(fuzzsupport::bytesOf(data, size));
  for (const auto& [url, entry] : reply.dictionaryValue()) {
    for (int64_t idiom : {PZAppLinkResolver::kIdiomPhone, PZAppLinkResolver::kIdiomPad, int64_t{2}}) {
      const FTAppLink link = PZAppLinkResolver::appLinkFromReplyEntry(entry, url, idiom);
      const size_t listed = entry["ios"].arrayValue().size() + entry["iphone"].arrayValue().size() +
                            entry["ipad"].arrayValue().size();
      if (link.sourceURL() != url || link.targets().size() > listed) std::abort();
      const plat::Value& web = entry["web"]["url"];
      if (link.webURL() && *link.webURL() != url && !(web.isString() && web.stringValue() == *link.webURL())) {
        std::abort();
      }
    }
  }
  return 0;
}
