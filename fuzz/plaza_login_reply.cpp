// A login reply as the Plaza client reads it: a reply URL, the part
// separator, then a permissions response. Any bytes give reply parameters,
// a client state, token data (from the URL, or from the response read as a
// cached token's dictionary form) or nothing; wrongly typed members count
// as absent.
#include "FuzzSupport.h"
#include "plaza/core/PZAccessTokenData.h"
#include "plaza/core/PZSessionUtility.h"
#include "plaza/core/PZUtility.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::setUpProcess();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto [url, response] = fuzzsupport::splitAt(fuzzsupport::bytesOf(data, size), fuzzsupport::kPartSeparator);
  for (const auto& appID : {std::optional<std::string>("123"), std::optional<std::string>()}) {
    if (const auto params = PZSessionUtility::queryParamsFromLoginURL(url, appID, std::nullopt)) {
      (void)PZSessionUtility::clientStateFromQueryParams(*params);
      (void)PZSessionUtility::expirationDateFromResponseParams(*params);
    }
  }
  (void)PZSessionUtility::isOpenSessionResponseURL(url);
  if (const auto token = PZAccessTokenData::createTokenFromPlazaURL(url, std::string("123"), std::nullopt)) {
    (void)token->dictionary();
    (void)token->hash();
  }
  if (const auto decoded = PZUtility::simpleJSONDecode(response)) {
    std::vector<std::string> all;
    std::vector<std::string> granted;
    PZSessionUtility::extractPermissionsFromResponse(*decoded, all, granted);
    if (const auto token = PZAccessTokenData::createTokenFromDictionary(*decoded)) (void)token->dictionary();
  }
  return 0;
}
