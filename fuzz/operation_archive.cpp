// Bytes decoded as an archived operation under secure coding, as a caller
// restoring saved downloads would: the root object must be an operation.
// A decoded operation is only inspected, never started.
#include <variant>

#include "FuzzSupport.h"
#include "networking/NKHTTPRequestOperation.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::setUpProcess();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto archive =
      plat::KeyedUnarchiver::create(fuzzsupport::bytesOf(data, size), plat::KeyedUnarchiver::Mode::Objects);
  if (!archive) return 0;
  for (bool secure : {true, false}) {
    archive->setRequiresSecureCoding(secure);
    auto item = archive->topLevel().decodeItemOfClasses("root", NKURLConnectionOperation::archiveClasses());
    if (!item) continue;
    const auto* object = std::get_if<plat::KeyedUnarchiver::ObjectDecoder>(&*item);
    if (!object) continue;
    std::shared_ptr<NKURLConnectionOperation> operation = NKURLConnectionOperation::decode(*object);
    if (!operation) continue;
    (void)operation->request();
    (void)operation->response();
    (void)operation->error();
    if (auto http = std::dynamic_pointer_cast<NKHTTPRequestOperation>(operation)) (void)http->responseSerializer();
  }
  return 0;
}
