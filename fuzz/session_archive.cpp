// Bytes read as a download's resume data, then as an archived session
// manager (HTTP or plain) under secure coding and not, as a caller restoring
// saved state would. A decoded manager is only inspected, then its session
// is ended and the manager let go before the next input.
#include <thread>
#include <variant>

#include "FuzzSupport.h"
#include "networking/NKHTTPSessionManager.h"
#include "sys/HostTime.h"

namespace {

void release(std::shared_ptr<NKURLSessionManager> manager) {
  manager->invalidateSessionCancelingTasks(true);
  // The session lets go of its delegate on a worker of its own; wait for
  // it (bounded) so that nothing is left running into the next input.
  const double deadline = plat::hostTimeSeconds() + 10;
  while (manager.use_count() > 1 && plat::hostTimeSeconds() < deadline) std::this_thread::yield();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::setUpProcess();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (auto resume = plat::URLSession::decodeResumeData(plat::Value::Data(data, data + size))) {
    (void)resume->request.url();
    (void)plat::URLSession::encodeResumeData(*resume);
  }
  auto archive =
      plat::KeyedUnarchiver::create(fuzzsupport::bytesOf(data, size), plat::KeyedUnarchiver::Mode::Objects);
  if (!archive) return 0;
  for (bool secure : {true, false}) {
    archive->setRequiresSecureCoding(secure);
    auto item = archive->topLevel().decodeItemOfClasses("root", {"NKURLSessionManager"});
    if (!item) continue;
    const auto* object = std::get_if<plat::KeyedUnarchiver::ObjectDecoder>(&*item);
    if (!object) continue;
    std::shared_ptr<NKURLSessionManager> manager;
    if (object->isKindOfClass("NKHTTPSessionManager")) {
      auto http = NKHTTPSessionManager::decode(*object);
      if (http) {
        (void)http->absoluteURLString("presets");
        (void)http->description();
      }
      manager = http;
    } else {
      manager = NKURLSessionManager::decode(*object);
    }
    if (!manager) continue;
    (void)manager->session()->configuration();
    release(std::move(manager));
  }
  return 0;
}
