#include "audio_engine/AGLinkbusOutputPort.h"

#include <memory>

uint64_t AGLinkbusOutputPort::addConnectionObserver(ConnectionObserver observer) {
  // One callback behind both halves, so that what it captures stays one.
  auto callback = std::make_shared<ConnectionObserver>(std::move(observer));
  return observers_.add([callback](const void*, const void*) { (*callback)(false); },
                        [callback](const void*, const void*) { (*callback)(true); });
}

void AGLinkbusOutputPort::removeConnectionObserver(uint64_t token) { observers_.remove(token); }

void AGLinkbusOutputPort::connectionsChange(bool prior) {
  // A snapshot: an observer may remove itself while told.
  const plat::ObserverList::Snapshot snapshot = observers_.snapshot();
  if (prior) {
    plat::ObserverList::notifyBefore(snapshot, nullptr, nullptr);
  } else {
    plat::ObserverList::notifyAfter(snapshot, nullptr, nullptr);
  }
}
