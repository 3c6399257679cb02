/*
 * Keeps registrations in one list under a mutex and delivers each post from a copy of the matching
 * ones. Handlers are called and destroyed with the mutex free, so they can call back into the
 * centre. The list and the copies share the registrations, so one removed during a post stays
 * alive until that post is done, and its `removed` flag tells the post to skip it.
 */
#include "foundation/NotificationCenter.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace plat {

struct NotificationCenter::Impl {
  struct Registration {
    uint64_t id;
    const void* observer;
    std::string name;
    const void* object;
    Handler handler;
    // Set under the lock by a removal; read without it during delivery, so
    // that a removal made by an earlier handler of the same post is seen
    // (release/acquire make that removal happen before the check).
    std::atomic<bool> removed{false};
  };

  std::mutex mutex;
  std::vector<std::shared_ptr<Registration>> registrations;  // in registration order
  uint64_t nextId = 1;

  // The registration is built before the lock is taken. The id is given under it, which keeps ids
  // unique and rising along the list.
  void add(const void* observer, std::string name, const void* object, Handler handler, uint64_t* id) {
    auto registration = std::make_shared<Registration>();
    registration->observer = observer;
    registration->name = std::move(name);
    registration->object = object;
    registration->handler = std::move(handler);
    std::lock_guard lock(mutex);
    registration->id = nextId++;
    // Must come before the push, which moves the pointer away.
    if (id) *id = registration->id;
    registrations.push_back(std::move(registration));
  }

  // `match` runs with the mutex held, so it must not call the centre.
  template <class Match>
  void removeIf(Match match) {
    // Declared before the lock, so it is destroyed after the unlock. Destroying a handler can run
    // destructors of what it captured, and one that calls the centre would otherwise deadlock.
    std::vector<std::shared_ptr<Registration>> removed;  // handlers die outside the lock
    std::lock_guard lock(mutex);
    // The stable partition keeps the remaining registrations in the order that delivery follows.
    auto keep =
        std::stable_partition(registrations.begin(), registrations.end(), [&](const auto& r) { return !match(*r); });
    for (auto it = keep; it != registrations.end(); ++it) {
      (*it)->removed.store(true, std::memory_order_release);
      removed.push_back(std::move(*it));
    }
    registrations.erase(keep, registrations.end());
  }
};

NotificationCenter& NotificationCenter::defaultCenter() {
  static NotificationCenter* const center = new NotificationCenter;  // outlives every static observer
  return *center;
}

NotificationCenter::NotificationCenter() : impl_(std::make_unique<Impl>()) {}

NotificationCenter::~NotificationCenter() = default;

void NotificationCenter::addObserver(const void* observer, Handler handler, std::string name, const void* object) {
  // Calling an empty std::function throws, so an empty handler is not registered at all.
  if (!handler) return;
  impl_->add(observer, std::move(name), object, std::move(handler), nullptr);
}

NotificationCenter::Token NotificationCenter::addObserverForName(std::string name, const void* object,
                                                                 Handler handler) {
  if (!handler) return {};
  uint64_t id = 0;
  impl_->add(nullptr, std::move(name), object, std::move(handler), &id);
  return Token(id);
}

void NotificationCenter::removeObserver(const void* observer) {
  if (!observer) return;  // block registrations have no observer; they go by token
  impl_->removeIf([&](const Impl::Registration& r) { return r.observer == observer; });
}

// A filter must equal what was registered: naming an object does not remove a registration made
// for any object.
void NotificationCenter::removeObserver(const void* observer, std::string_view name, const void* object) {
  if (!observer) return;
  impl_->removeIf([&](const Impl::Registration& r) {
    return r.observer == observer && (name.empty() || r.name == name) && (!object || r.object == object);
  });
}

void NotificationCenter::removeObserver(Token token) {
  // An empty token holds 0, and ids start at 1.
  if (!token) return;
  impl_->removeIf([&](const Impl::Registration& r) { return r.id == token.id_; });
}

// The receivers are fixed before the first handler runs: a registration added by a handler hears
// of the next post, not of this one. A nested post is delivered in full before the outer one goes
// on.
void NotificationCenter::post(const Notification& notification) {
  std::vector<std::shared_ptr<Impl::Registration>> matching;
  {
    std::lock_guard lock(impl_->mutex);
    for (const auto& r : impl_->registrations) {
      // A registration for one object does not match a post without an object.
      if ((r->name.empty() || r->name == notification.name) && (!r->object || r->object == notification.object)) {
        matching.push_back(r);
      }
    }
  }
  // Handlers run without the lock: they may post, register and remove.
  for (const auto& r : matching) {
    if (r->removed.load(std::memory_order_acquire)) continue;
    r->handler(notification);
  }
}

void NotificationCenter::post(std::string name, const void* object, Value userInfo) {
  post(Notification{std::move(name), object, std::move(userInfo)});
}

}  // namespace plat
