/*
 * Chooses how Graph requests are sent: through the installed starter, or through a stand-by that
 * fails each request. The installed pointer is shared by all callers and guarded by one mutex,
 * which is released before any request starts. Until setShared() has run, callers of shared() get
 * the failing one.
 */
#include "plaza/core/PZGraphRequestStarter.h"

#include <mutex>

#include "plaza/core/PZConstants.h"
#include "plaza/core/PZRequest.h"
#include "plaza/core/PZRequestConnection.h"

namespace {

class NoRequestLayer : public PZGraphRequestStarter {
 public:
  void startPost(const std::string&, const PZGraphObject::Ptr&, Completion completion) override { fail(completion); }
  void startGet(const std::string&, Completion completion) override { fail(completion); }

 private:
  // Runs the completion before startPost() or startGet() returns, so callers must be ready for it
  // inside their own call.
  static void fail(const Completion& completion) {
    plat::Value::Dictionary info{{plat::kErrorDescriptionKey, plat::Value("No Graph request layer is installed.")}};
    completion({}, plat::Error(PZSDKDomain, PZErrorHTTPError, std::move(info)));
  }
};

class RequestConnectionStarter : public PZGraphRequestStarter {
 public:
  void startPost(const std::string& graphPath, const PZGraphObject::Ptr& graphObject, Completion completion) override {
    PZRequest::createForPost(nullptr, graphPath, graphObject)->startWithCompletionHandler(handler(std::move(completion)));
  }
  void startGet(const std::string& graphPath, Completion completion) override {
    auto request = std::make_shared<PZRequest>(nullptr, graphPath);
    request->setSkipClientToken(true);
    request->setCanCloseSessionOnError(false);
    request->startWithCompletionHandler(handler(std::move(completion)));
  }

 private:
  // Captures only the completion, not the starter, so replacing the starter does not affect
  // handlers already made. A null result becomes a null graph value, and an empty completion is
  // skipped.
  static PZRequest::CompletionHandler handler(Completion completion) {
    return [completion = std::move(completion)](const PZRequestConnection::Ptr&, const PZGraphObject::Ptr& result,
                                                const std::optional<plat::Error>& error) {
      if (completion) completion(result ? PZGraphValue(result) : PZGraphValue(), error);
    };
  }
};

std::mutex gMutex;
// Never destroyed, so requests made during program exit still find it.
std::shared_ptr<PZGraphRequestStarter>& installedStarter() {
  static auto* starter = new std::shared_ptr<PZGraphRequestStarter>;
  return *starter;
}

}  // namespace

// Returning a shared pointer keeps the starter alive for the caller even if another is installed
// meanwhile.
std::shared_ptr<PZGraphRequestStarter> PZGraphRequestStarter::shared() {
  std::lock_guard lock(gMutex);
  if (!installedStarter()) return std::make_shared<NoRequestLayer>();
  return installedStarter();
}

// Passing null brings the failing starter back. The previous starter may be destroyed while the
// lock is held, so its destructor must not call shared() or setShared().
void PZGraphRequestStarter::setShared(std::shared_ptr<PZGraphRequestStarter> starter) {
  std::lock_guard lock(gMutex);
  installedStarter() = std::move(starter);
}

std::shared_ptr<PZGraphRequestStarter> PZGraphRequestStarter::requestConnectionStarter() {
  return std::make_shared<RequestConnectionStarter>();
}
