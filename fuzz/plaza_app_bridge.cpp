// What other programs send the Plaza app bridge. The first byte picks the
// reader, the rest is its input:
//   0  a reply URL, handed to a bridge with one pending call and a fixed
//      master key (with and without a fallback handler);
//   1  a sealed payload, opened with that key and fixed additional data;
//   2  an opened URL read for app link data;
//   3  JSON whose records the converter turns back (pasteboards live in a
//      scratch slot store);
//   4  a URL the program is opened with, through the app call entry points
//      with a fresh session that caches nothing.
// The key and additional data are those of the committed test vector, so
// that its sealed text seeds reader 1.
#include <filesystem>
#include <unistd.h>

#include "FuzzSupport.h"
#include "foundation/UserDefaults.h"
#include "plaza/core/PZAppEvents.h"
#include "plaza/core/PZSession.h"
#include "plaza/core/PZSessionTokenCachingStrategy.h"
#include "plaza/core/PZSettings.h"
#include "plaza/core/PZUtility.h"
#include "plaza/dialogs/PZAppBridgeTypeToJSONConverter.h"
#include "plaza/dialogs/PZAppCallRecord.h"
#include "plaza/dialogs/PZCrypto.h"
#include "plaza/dialogs/PZNativeAppBridge.h"

namespace {

constexpr const char* kMasterKey = "AQECAwQFBgcICQoLDA0ODxA=";
constexpr const char* kAdditionalData = "org.zelvo.app:1234567890:bridge:share:20140410";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string& home = fuzzsupport::setUpProcess();
  PZSettings::setDefaultAppID("1234567890");
  plat::UserDefaults::standardUserDefaults().setString(kMasterKey, PZAppBridgeCipherKey);
  PZAppBridgeTypeToJSONConverter::setPasteboardDirectory(home + "/pasteboards");
  // Implicit events (a web login's end) are dropped, not kept for sending.
  PZAppEvents::setImplicitEventRecorder([](const PZAppEvents::ImplicitEvent&) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 5) {
    case 0: {
      auto bridge = std::make_shared<PZNativeAppBridge>();
      size_t calls = 0;
      (void)bridge->handleOpenURL(input, PZUtility::vendorReverseDNSPrefix() + ".app", nullptr, nullptr);
      (void)bridge->handleOpenURL(input, PZUtility::vendorReverseDNSPrefix() + ".app", nullptr,
                                  [&](const std::shared_ptr<PZAppCall>& call) {
                                    ++calls;
                                    if (auto data = call->dialogData()) (void)data->results();
                                  });
      // A reply from another program replaces the key: put it back.
      (void)bridge->handleOpenURL(input, "org.other.app", nullptr, nullptr);
      plat::UserDefaults::standardUserDefaults().setString(kMasterKey, PZAppBridgeCipherKey);
      break;
    }
    case 1: {
      auto crypto = PZCrypto::createWithMasterKey(kMasterKey);
      const std::string ad = kAdditionalData;
      (void)crypto->decrypt(input, PZCrypto::Bytes(ad.begin(), ad.end()));
      break;
    }
    case 2:
      if (auto call = PZAppCallRecord::appCallFromURL(input)) (void)call->description();
      (void)PZAppLinkData::createFromURL(input);
      break;
    case 3:
      if (auto json = PZUtility::simpleJSONDecode(input); json && json->isDictionary()) {
        PZAppBridgeTypeToJSONConverter converter;
        auto back = converter.dictionaryWithAppBridgeTypesFromJSONDictionary(json->dictionaryValue());
        (void)converter.jsonDictionaryFromDictionaryWithAppBridgeTypes(back);
      }
      break;
    default: {
      auto session = PZSession::create("1234567890", std::nullopt, PZSessionDefaultAudienceNone, std::nullopt,
                                       PZSessionTokenCachingStrategy::nullCacheInstance());
      (void)PZAppCallRecord::handleOpenURL(input, PZUtility::vendorReverseDNSPrefix() + ".app", session,
                                           [](const PZAppCallRecord::Ptr& call) { (void)call->description(); });
      PZSession::resetActiveSessionForTesting();
      break;
    }
  }
  return 0;
}
