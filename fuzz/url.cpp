// URL texts from replies and pages: relative references resolved against a
// base (the input is base, newline, reference), and query parts parsed.
#include "FuzzSupport.h"
#include "net/URLResolution.h"
#include "plaza/core/PZUtility.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::setUpProcess();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = fuzzsupport::bytesOf(data, size);
  const auto [base, reference] = fuzzsupport::splitAt(input, "\n");
  if (const auto resolved = plat::resolveURL(std::string(base), std::string(reference))) {
    // A resolved URL is absolute: resolving it again changes nothing.
    (void)plat::resolveURL(*resolved, *resolved);
  }
  (void)PZUtility::queryParamsDictionaryFromPZURL(input);
  (void)PZUtility::dictionaryByParsingURLQueryPart(input);
  return 0;
}
