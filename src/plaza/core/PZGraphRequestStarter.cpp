#include "plaza/core/PZGraphRequestStarter.h"

#include <mutex>

#include "plaza/core/PZConstants.h"

namespace {

class NoRequestLayer : public PZGraphRequestStarter {
 public:
  void startPost(const std::string&, const PZGraphObject::Ptr&, Completion completion) override { fail(completion); }
  void startGet(const std::string&, Completion completion) override { fail(completion); }

 private:
  static void fail(const Completion& completion) {
    plat::Value::Dictionary info{{plat::kErrorDescriptionKey, plat::Value("No Graph request layer is installed.")}};
    completion({}, plat::Error(PZSDKDomain, PZErrorHTTPError, std::move(info)));
  }
};

std::mutex gMutex;
std::shared_ptr<PZGraphRequestStarter>& installed() {
  static auto* starter = new std::shared_ptr<PZGraphRequestStarter>;
  return *starter;
}

}  // namespace

std::shared_ptr<PZGraphRequestStarter> PZGraphRequestStarter::shared() {
  std::lock_guard lock(gMutex);
  if (!installed()) return std::make_shared<NoRequestLayer>();
  return installed();
}

void PZGraphRequestStarter::setShared(std::shared_ptr<PZGraphRequestStarter> starter) {
  std::lock_guard lock(gMutex);
  installed() = std::move(starter);
}
