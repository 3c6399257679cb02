// The first analytics client's upload side reads two kinds of outside bytes:
// the report server's reply bodies and its own index file read back from
// disk. Each input is tried as both: a reply ends read or as "Malformed
// data", an index file reads or gives a fresh index.
#include "FuzzSupport.h"
#include "analytics/zephra/ZephraDataSender.h"
#include "analytics/zephra/ZephraDataSenderIndex.h"
#include "analytics/zephra/ZephraException.h"
#include "analytics/zephra/ZephraGlobalVariableStorage.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::setUpProcess();
  ZephraGlobalVariableStorage::sharedInstance().setApiKey("FUZZKEY");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const plat::Value::Data body(data, data + size);
  try {
    ZephraDataSender::parseResponse(ZephraHTTPResponse(body, 200, {}, std::nullopt));
  } catch (const ZephraException&) {
  }
  // The cookies read stay bounded by the cookie rule; start each input afresh.
  ZephraGlobalVariableStorage::sharedInstance().persistentCookiesMap().clear();

  static const std::string path = ZephraDataSenderIndex::filePath();
  if (fuzzsupport::writeFile(path, fuzzsupport::bytesOf(data, size))) {
    const ZephraDataSenderIndex index = ZephraDataSenderIndex::instantiatedIndex();
    for (const auto& [key, blocks] : index.indexMap()) {
      // Only plain file names in the client's directory are ever named.
      for (const auto& block : blocks) {
        if (block.identifier().find('/') != std::string::npos) __builtin_trap();
      }
    }
  }
  fuzzsupport::removeAll(path);
  return 0;
}
