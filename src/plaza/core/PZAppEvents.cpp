#include "plaza/core/PZAppEvents.h"

#include <mutex>

namespace {

std::mutex gMutex;

PZAppEvents::ImplicitEventRecorder& recorder() {
  static PZAppEvents::ImplicitEventRecorder instance;
  return instance;
}

}  // namespace

void PZAppEvents::logImplicitEvent(std::string eventName, std::optional<double> valueToSum, plat::Value parameters,
                                   const std::shared_ptr<PZSession>& session) {
  ImplicitEventRecorder current;
  {
    std::lock_guard lock(gMutex);
    current = recorder();
  }
  // Called outside the lock, so that a recorder may log again.
  if (current) current(ImplicitEvent{std::move(eventName), valueToSum, std::move(parameters), session});
}

void PZAppEvents::setImplicitEventRecorder(ImplicitEventRecorder recorder) {
  std::lock_guard lock(gMutex);
  ::recorder() = std::move(recorder);
}
